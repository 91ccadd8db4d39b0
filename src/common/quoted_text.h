// Text from outside written into a log line as one quoted, unambiguous token.
#pragma once

#include <string>
#include <string_view>

namespace brimol {

// `text` in double quotes, with `"` and `\` escaped by a backslash and every
// character that could break or disguise the line escaped too: ASCII and C1
// control characters (\n, \t, ... by name, others as \xNN or \u00NN), the
// Unicode line and paragraph separators, zero-width and bidirectional format
// characters and the byte-order mark (as \uNNNN), and bytes that are not
// UTF-8 (as \xNN). Other UTF-8 text, accents and scripts included, stays as
// it is.
std::string quotedText(std::string_view text);

// `text` escaped as quotedText escapes it, but for `"`, and without the
// quotes: for a composed text (an event's title) that holds quoted names of
// its own and must stay one line.
std::string escapedText(std::string_view text);

}  // namespace brimol
