#include "common/quoted_text.h"

#include <cstdint>

#include <fmt/core.h>

namespace brimol {
namespace {

// The length of the UTF-8 sequence at the start of `s` and its code point,
// or 0 when it is not a well-formed sequence (overlong forms and surrogates
// included).
size_t decodeUtf8(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Characters that show nothing, move text about or end a line in a viewer:
// a log line holding them could pass for two lines or read in another order.
bool invisibleOrBreaking(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F)          // C1 controls
         || cp == 0xAD                       // soft hyphen
         || (cp >= 0x200B && cp <= 0x200F)   // zero-width and direction marks
         || (cp >= 0x2028 && cp <= 0x202E)   // separators, bidirectional embeddings
         || (cp >= 0x2060 && cp <= 0x206F)   // word joiner, bidirectional isolates
         || cp == 0xFEFF                     // byte-order mark
         || (cp >= 0xFFF9 && cp <= 0xFFFB);  // interlinear annotation
}

// Appends `text` to `out` with `\` and every character that could break or
// disguise a line escaped, and `"` too when `quotes` is set.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
  while (!text.empty()) {
    char32_t cp = 0;
    const size_t n = decodeUtf8(text, cp);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"':
        out += quotes ? "\\\"" : "\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<uint32_t>(cp));
        } else if (invisibleOrBreaking(cp)) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
        } else {
          out.append(text.substr(0, n));
        }
    }
    text.remove_prefix(n);
  }
}

}  // namespace

std::string quotedText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  appendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string escapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

}  // namespace brimol
