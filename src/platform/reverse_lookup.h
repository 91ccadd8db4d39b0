#pragma once

#include <string>

namespace brimol {

// The first name the system's resolver gives for the IP address, with one
// trailing "." removed; empty when the lookup fails or finds no name. The
// resolver's own time is not bounded here.
std::string reverseLookup(const std::string& ip);

}  // namespace brimol
