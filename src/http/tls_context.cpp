#include "http/tls_context.h"

#include "http/openssl_error.h"

namespace brimol {

namespace {

// The TLS 1.2 suites offered: forward secrecy (ECDHE) with an AEAD cipher
// only, as Mozilla's "intermediate" server profile has them (less its
// finite-field DHE ones). No CBC suite, with its padding-oracle history, and
// no static key exchange. The agent's key is ECDSA; the RSA ones serve a
// certificate of that kind. TLS 1.3 has its own list, all AEAD, left as it is.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

Result<TlsContext> TlsContext::forCertificate(STACK_OF(X509) * chain, EVP_PKEY* key) {
  SSL_CTX* made = SSL_CTX_new(TLS_server_method());
  if (made == nullptr) return openSslError("TLS context");
  TlsContext tls(made);
  SSL_CTX* ctx = tls.native();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) return openSslError("TLS ciphers");
  // Idle connections give their TLS record buffers back.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate(ctx, sk_X509_value(chain, 0)) != 1) return openSslError("TLS certificate");
  for (int i = 1; i < sk_X509_num(chain); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain, i)) != 1) return openSslError("TLS certificate chain");
  }
  if (SSL_CTX_use_PrivateKey(ctx, key) != 1) return openSslError("TLS key");
  return tls;
}

}  // namespace brimol
