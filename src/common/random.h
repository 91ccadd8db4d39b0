#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brimol {

// `n` bytes from the cryptographic random source.
std::string randomBytes(size_t n);

// `n` random bytes as 2n lowercase hexadecimal digits: identifiers and tokens.
std::string randHex(size_t n);

// A random 16-bit number from the same source: the identifiers of requests
// that a peer must echo and no other host may guess.
uint16_t random16();

}  // namespace brimol
