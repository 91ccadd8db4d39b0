// A stored file that no longer reads is kept for its owner to look at,
// rather than overwritten by the next save.
#pragma once

#include <string>
#include <string_view>

namespace brimol {

// Moves `path` aside to `path`.bad and logs
// "<tag>: <file name> is damaged (<why>); kept it as <path>.bad and <then>",
// or, when it can't be moved, "<tag>: <file name> is damaged (<why>); <then>".
void keepDamagedFileAside(const std::string& path, std::string_view tag, const std::string& why, std::string_view then);

}  // namespace brimol
