#include "api/pair_code.h"

#include "common/random.h"
#include "common/white_space.h"

namespace brimol {

static_assert(kPairCodeAlphabet.size() == 32, "one character per 5 random bits");

std::string drawPairCode() {
  // 256 is a multiple of 32, so the low 5 bits of a uniform byte are a
  // uniform index: no character is more likely than another.
  std::string code = randomBytes(kPairCodeLength);
  for (char& c : code) c = kPairCodeAlphabet[static_cast<unsigned char>(c) & 0x1F];
  return code;
}

std::string prettyCode(std::string_view code) {
  if (code.size() != 6) return std::string(code);
  std::string pretty(code.substr(0, 3));
  pretty += '-';
  pretty += code.substr(3);
  return pretty;
}

std::string normalizedPairCode(std::string_view typed) {
  std::string code;
  for (char c : trimmedWhiteSpace(typed)) {
    if (c == '-') continue;
    code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return code;
}

}  // namespace brimol
