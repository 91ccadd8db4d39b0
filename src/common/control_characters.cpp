/*
 * Finds or drops bytes below 0x20 and the byte 0x7F, one byte at a time; bytes from 0x80 up, as in
 * UTF-8, are kept.
 */
#include "common/control_characters.h"

#include <algorithm>

namespace brimol {

namespace {

bool isControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string withoutControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!isControlCharacter(c)) out.push_back(c);
  }
  return out;
}

bool hasControlCharacter(std::string_view text) { return std::any_of(text.begin(), text.end(), isControlCharacter); }

}  // namespace brimol
