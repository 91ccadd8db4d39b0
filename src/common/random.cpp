#include "common/random.h"

#include <cstdlib>

#include <openssl/rand.h>

#include "common/hex.h"

namespace brimol {

std::string randomBytes(size_t n) {
  std::string bytes(n, '\0');
  // Identifiers and tokens guessed by anyone else would open the API, so a
  // random source that cannot deliver is not worked around: the process stops.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    std::abort();
  }
  return bytes;
}

std::string randHex(size_t n) { return hexEncode(randomBytes(n)); }

uint16_t random16() {
  const std::string bytes = randomBytes(2);
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]));
}

}  // namespace brimol
