/*
 * Writes JSON text. appendJsonString and appendJsonNumber format single strings and numbers, and
 * JsonWriter builds whole documents in out_. Every value goes through beforeValue, which uses
 * afterKey_ and the levelHasItems_ stack to decide on the comma and newline before it; open pushes
 * a level and close pops one. Each key must be followed by exactly one value, and each begin by
 * its matching end.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>

namespace brimol {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  unsigned min;
  unsigned code;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 could only start code
  // points past U+10FFFF, so none of them starts a sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  // Each continuation byte must be 10xxxxxx and adds its low six bits. For E2 86 93 the code goes
  // 0x2, then 0x86, then 0x2193.
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong encodings (E0 80 80 decodes to 0, below 0x800), UTF-16 surrogate halves and
  // values above U+10FFFF.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool needsNoEscape(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Runs of bytes that need no escape are copied whole.
    size_t run = i;
    while (run < s.size() && needsNoEscape(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const size_t length = utf8SequenceLength(s, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; escape them like Go does.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The low bit of the third byte (A8 or A9) selects U+2028 or U+2029.
      appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
    } else {
      out.append(s.substr(i, length));
    }
    i += length;
  }
  out.push_back('"');
}

void appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  const double magnitude = std::fabs(value);
  // Zero is kept out of exponent form so that it prints as "0".
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  // Without a precision, to_chars writes the shortest text that reads back as the same double.
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  const size_t e = text.find("e-0");
  // Scientific form pads the exponent to at least two digits. Only a negative exponent loses its
  // padding zero here, so "1e+21" stays as written.
  if (exponent && e != std::string_view::npos) {
    out.append(text.substr(0, e + 2));  // "e-07" becomes "e-7"
    out.append(text.substr(e + 3));
  } else {
    out.append(text);
  }
}

void JsonWriter::newline() {
  if (indent_ == 0) return;
  out_.push_back('\n');
  // Indents by the number of open levels; for a closing bracket, close has already popped its own
  // level.
  out_.append(levelHasItems_.size() * static_cast<size_t>(indent_), ' ');
}

void JsonWriter::beforeValue() {
  // A value right after its key takes no comma or newline, since the key already wrote its
  // separator.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levelHasItems_.empty()) return;
  if (levelHasItems_.back()) out_.push_back(',');
  levelHasItems_.back() = true;
  newline();
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  levelHasItems_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool hadItems = levelHasItems_.back();
  levelHasItems_.pop_back();
  // An empty object or array closes on the same line, as {} or [].
  if (hadItems) newline();
  out_.push_back(bracket);
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += indent_ == 0 ? ":" : ": ";
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
}

void JsonWriter::integer(int64_t value) {
  beforeValue();
  // 24 bytes hold any int64_t, whose longest text, that of the minimum, is 20 characters.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

void JsonWriter::real(double value) {
  beforeValue();
  appendJsonNumber(out_, value);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::instant(const Instant& t) {
  beforeValue();
  out_.push_back('"');
  t.appendText(out_);
  out_.push_back('"');
}

}  // namespace brimol
