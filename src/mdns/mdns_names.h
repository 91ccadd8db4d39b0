// The names under which the agent is found by multicast DNS, made from its
// display name each time an answer is built, so that a rename shows in the
// next answer.
#pragma once

#include <string>
#include <string_view>

namespace brimol {

// The service type the phone app browses for.
inline constexpr std::string_view kBrimolServiceType = "_brimol._tcp.local.";

// The longest label a DNS name may hold, in bytes (RFC 1035).
inline constexpr size_t kMaxLabelBytes = 63;

// The service instance: `agentName` with every "." replaced by a space, as
// one label, then "._brimol._tcp.local.": "Office PC" gives
// "Office PC._brimol._tcp.local.". A label over 63 bytes is cut to at most
// 63 without splitting a UTF-8 character; an empty one is "Brimol Agent".
std::string mdnsInstanceName(std::string_view agentName);

// The host: `agentName` with ASCII letters in lower case and every space
// replaced by "-", then "-brimol.local."; no other byte changes, so a "."
// in the name starts a new label: "My.Box Two" gives
// "my.box-two-brimol.local.". Each label before "local" over 63 bytes is cut
// as above, and an empty one (from a leading, trailing or doubled ".")
// becomes "-", so that every label of the result is 1 to 63 bytes.
std::string mdnsHostName(std::string_view agentName);

}  // namespace brimol
