// A TLS server context for tests of the transport: a fresh self-signed
// certificate made as the agent makes its own, in a folder that is gone
// once the context is made.
#pragma once

#include "api/agent_certificate.h"
#include "http/tls_context.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {

inline Result<TlsContext> testTlsContext() {
  const TempDir dir;
  const ManualClock clock(*Instant::parse("2026-12-16T10:00:00Z"));
  auto certificate = loadOrCreateCert(dir.path(), "Test", clock);
  if (!certificate) return certificate.error();
  return TlsContext::forCertificate(certificate->chain.get(), certificate->key.get());
}

}  // namespace brimol
