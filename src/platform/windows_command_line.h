// The one command line that Windows hands a new process, which the program's
// C runtime splits back into arguments.
#pragma once

#include <string>
#include <vector>

namespace brimol {

// `argv` joined by spaces, each argument quoted and escaped so that the
// standard splitting (CommandLineToArgvW, the Microsoft C runtime) gives it
// back unchanged: an empty argument or one holding a space or tab goes
// between double quotes, a double quote inside becomes \", and the
// backslashes before a double quote (or before the closing one) are doubled.
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace brimol
