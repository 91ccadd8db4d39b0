#include "common/utf8_prefix.h"

namespace brimol {

namespace {

// A UTF-8 character takes at most four bytes: its first byte and up to three
// continuation bytes.
constexpr size_t kMaxContinuationBytes = 3;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[cut] is the first byte left out: when it continues a character,
  // that character's first byte is at most three bytes back.
  size_t cut = maxBytes;
  for (size_t back = 0; back < kMaxContinuationBytes && cut > 0 && isContinuationByte(text[cut]); ++back) --cut;
  if (isContinuationByte(text[cut])) cut = maxBytes;
  return text.substr(0, cut);
}

}  // namespace brimol
