// The sign-in page of a browser on the LAN, built into the program from
// signin.html: a template whose "{{name}}", "{{securityCode}}" and
// "{{message}}" each stand once for a text of the agent's.
#pragma once

#include <string_view>

namespace brimol {

std::string_view embeddedSignInPage();

}  // namespace brimol
