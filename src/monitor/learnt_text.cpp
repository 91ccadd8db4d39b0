/*
 * Removes control characters and trims white space, then cuts at a character boundary and trims
 * again, since the cut can leave trailing space.
 */
#include "monitor/learnt_text.h"

#include "common/control_characters.h"
#include "common/utf8_prefix.h"
#include "common/white_space.h"

namespace brimol {

std::string learntText(std::string_view told) {
  const std::string printable = withoutControlCharacters(told);
  return std::string(trimmedWhiteSpace(utf8Prefix(trimmedWhiteSpace(printable), kMaxLearntTextBytes)));
}

}  // namespace brimol
