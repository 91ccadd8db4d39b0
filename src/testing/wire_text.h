// Test support: DNS messages written out by hand, readable as the RFCs draw
// them.
#pragma once

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brimol::test {

// The bytes that `text` spells: pairs of hex digits are one byte each,
// text in single quotes its ASCII bytes; spaces and line breaks only
// separate. wire("03 'www' 00 0001") is {3, 'w', 'w', 'w', 0, 0, 1}.
// Throws std::invalid_argument on anything else, so that a typing error in
// a test's table fails the test instead of changing its bytes.
inline std::vector<uint8_t> wire(std::string_view text) {
  auto hexDigit = [&](char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      throw std::invalid_argument("not hex in wire text: " + std::string(text));
    }
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text[i] == '\'') {
      const size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) throw std::invalid_argument("unclosed quote in wire text");
      out.insert(out.end(), text.begin() + i + 1, text.begin() + end);
      i = end + 1;
    } else {
      if (i + 1 >= text.size()) throw std::invalid_argument("odd hex digit in wire text");
      out.push_back(static_cast<uint8_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
      i += 2;
    }
  }
  return out;
}

// `bytes` as spaced hex pairs, for failure messages that show where two
// messages differ.
inline std::string hexText(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += (i % 16 == 0) ? '\n' : ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace brimol::test
