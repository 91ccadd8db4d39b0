#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace brimol {

// GETs a device's description document from `url` (as ssdpDescriptionAddress
// gives it) and answers its body, or nullopt when the transfer failed or
// was cut short. Bounded in every way the device could stretch it:
// - plain HTTP only: any other scheme fails before a connection is made;
//   a redirect is not followed (its status is not 200);
// - no proxy, whatever the environment says;
// - the whole transfer (connection, request, headers and body) ends within
//   `timeout`, which must be at least a millisecond (less is taken as one);
// - a body longer than kMaxUpnpDescriptionBytes ends it at once (before any
//   body when the length is announced), so at most that much is kept;
// - only status 200 gives a body; no compressed body is asked for or
//   decoded.
// Blocks the calling thread for at most about `timeout`; safe to call from
// several threads at once.
std::optional<std::string> fetchUpnpDescription(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace brimol
