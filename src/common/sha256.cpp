/*
 * Computes SHA-256 with OpenSSL's one-shot SHA256 call into a stack buffer, returning the digest
 * as raw bytes or, through hexEncode, as hex.
 */
#include "common/sha256.h"

#include <openssl/sha.h>

#include "common/hex.h"

namespace brimol {

std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }

}  // namespace brimol
