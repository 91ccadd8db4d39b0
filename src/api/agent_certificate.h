// The agent's own TLS certificate: a self-signed ECDSA P-256 certificate and
// its key, made on the first start and kept in the data directory for good.
// Phones learn its SHA-256 fingerprint from the pairing QR code and see its
// first digits as the security code, so the pair is never renewed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "common/result.h"
#include "platform/clock.h"

namespace brimol {

struct X509ChainFree {
  void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
struct PrivateKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509ChainPtr = std::unique_ptr<STACK_OF(X509), X509ChainFree>;
using PrivateKeyPtr = std::unique_ptr<EVP_PKEY, PrivateKeyFree>;

// A loaded certificate pair, ready for a TLS server.
// Invariants: `chain` holds at least one certificate, the first being the
// agent's own, whose public key matches `key`; `fingerprint` is 64 lowercase
// hex digits, the SHA-256 of that first certificate's DER.
struct AgentCertificate {
  X509ChainPtr chain;  // owns every certificate in it
  PrivateKeyPtr key;
  std::string fingerprint;

  // The agent's own certificate, owned by `chain`.
  X509* certificate() const { return sk_X509_value(chain.get(), 0); }
};

// The files in the data directory.
inline constexpr std::string_view kCertificateFileName = "agent.crt";
inline constexpr std::string_view kPrivateKeyFileName = "agent.key";

// Loads the pair from `dir`/agent.crt and `dir`/agent.key, first making a new
// one when agent.crt can't be found (a key file alone is replaced). A new pair
// has the subject common name "Brimol Agent " + `name`, is valid from an hour
// before `clock.now()` to 30 calendar years after it (in UTC; 29 February
// becomes 1 March), and is written owner-only through writeFileAtomically; it
// is then loaded like an old one, so a write failure shows as a load error.
// agent.crt may hold a chain (the agent's certificate first); agent.key's
// first private key, in SEC 1, PKCS #8 or PKCS #1 form and not encrypted,
// must match it.
// Returns the error of key generation, certificate creation or loading, with
// OpenSSL's message; an existing agent.crt is never changed. No other side
// effects than the two files.
Result<AgentCertificate> loadOrCreateCert(const std::string& dir, const std::string& name, const Clock& clock);

// The security code shown to the user: the first 16 digits of `fingerprint`,
// uppercase.
std::string securityCode(std::string_view fingerprint);

// The short form for the mDNS TXT record (after "fp="): the first 16 digits of
// `fingerprint`, lowercase.
std::string mdnsFingerprint(std::string_view fingerprint);

}  // namespace brimol
