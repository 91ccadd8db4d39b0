#include "http/tls_context.h"

#include "http/openssl_error.h"

namespace brimol {

Result<TlsContext> TlsContext::forCertificate(STACK_OF(X509) * chain, EVP_PKEY* key) {
  SSL_CTX* made = SSL_CTX_new(TLS_server_method());
  if (made == nullptr) return openSslError("TLS context");
  TlsContext tls(made);
  SSL_CTX* ctx = tls.native();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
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
