// The server side of TLS for one certificate: what a TLS listener presents
// and how it negotiates. It knows nothing of where the certificate came
// from.
#pragma once

#include <memory>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/result.h"

namespace brimol {

class TlsContext {
 public:
  // A context that offers TLS 1.2 and newer (1.2 with ECDHE and AES-GCM or
  // ChaCha20-Poly1305 only), asks for no client
  // certificate and keeps no server-side session cache (each connection's
  // session would be kept for minutes; clients resume with session tickets,
  // which the server does not store). It presents the first certificate of
  // `chain` with the others after it and proves it with `key`. Copies what
  // it needs: the arguments may go once it returns. The error names the
  // part OpenSSL refused ("TLS certificate", "TLS certificate chain", "TLS
  // key") with OpenSSL's reason.
  // REQUIRES: `chain` holds at least one certificate.
  static Result<TlsContext> forCertificate(STACK_OF(X509) * chain, EVP_PKEY* key);

  // OpenSSL's context, shared by every copy of this value.
  SSL_CTX* native() const { return ctx_.get(); }

 private:
  struct Free {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx, Free()) {}

  std::shared_ptr<SSL_CTX> ctx_;
};

}  // namespace brimol
