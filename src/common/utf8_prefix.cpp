#include "common/utf8_prefix.h"

namespace brimol {

namespace {

// A UTF-8 character takes at most four bytes, so a cut moves back at most
// three to reach the first byte of one.
constexpr size_t kMaxContinuationBytes = 3;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  while (cut > 0 && cut + kMaxContinuationBytes > maxBytes && isContinuationByte(text[cut])) --cut;
  if (isContinuationByte(text[cut])) cut = maxBytes;
  return text.substr(0, cut);
}

}  // namespace brimol
