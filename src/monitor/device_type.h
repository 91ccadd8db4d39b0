// The kind of a found device, guessed from what a scan learnt about it.
#pragma once

#include <string>
#include <string_view>

#include "agent/state.h"

namespace brimol {

// Puts a device into one of "router", "camera", "nvr", "printer", "tv",
// "phone", "computer", "nas" or "unknown" from its IP, Vendor, Hostname and
// OpenPorts. The names are read as one text, the lower-cased Vendor, a space
// and the lower-cased Hostname. The first rule that holds decides:
//  1. its IP is `gateway`: router;
//  2. a camera maker's name anywhere in the text (inside words too), or port
//     37777, 34567 or 8899 open, or both 554 and 8000: nvr when the text
//     holds "nvr" or "dvr", else camera;
//  3. port 9100, 631 or 515: printer;
//  4. port 8008: tv;
//  5. port 62078: phone;
//  6. port 3389 or 445: computer;
//  7. port 5000 and "synology" in the vendor or host name: nas;
//  8. otherwise unknown.
// Takes no lock; safe to call from many threads at once.
std::string guessType(const Device& device, std::string_view gateway);

}  // namespace brimol
