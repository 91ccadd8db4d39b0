#pragma once

#include <string>

namespace brimol {

// This computer's host name; empty when it can't be read.
std::string currentHostName();

}  // namespace brimol
