// The Date header's text (RFC 9110 IMF-fixdate), "Sun, 06 Nov 1994 08:49:37 GMT".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brimol {

// The text for `secondsSinceEpoch` (UTC).
std::string httpDate(int64_t secondsSinceEpoch);

// The text for now, made at most once a second per thread.
std::string_view httpDateNow();

}  // namespace brimol
