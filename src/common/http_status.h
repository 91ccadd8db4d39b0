// HTTP status codes as people read them: the server's status line and the
// notification channels' failure texts share one table.
#pragma once

#include <string>
#include <string_view>

namespace brimol {

// The reason phrase of a status as RFC 9110 names it ("OK", "Not Found");
// "" for one not in the table.
std::string_view reasonPhrase(int status);

// The status and its reason phrase, "404 Not Found"; the number alone for a
// status without one.
std::string statusText(int status);

}  // namespace brimol
