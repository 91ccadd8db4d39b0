// The failure text of a notification channel, as a delivery outcome carries
// it to the log and to the app: one line, and no secret in it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace brimol {

// `text` without its control characters and without any occurrence of the
// non-empty `secrets` (each also as it reads without its own control
// characters), also those that removing another occurrence brings together:
// "SESECRETCRET" loses both.
std::string failureText(std::string_view text, std::initializer_list<std::string_view> secrets = {});

}  // namespace brimol
