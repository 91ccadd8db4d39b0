#pragma once

#include <string>
#include <vector>

namespace brimol {

// The program's arguments after its own name, as UTF-8. On POSIX that is
// argv as given. On Windows argv holds them in the ANSI code page, which
// loses letters outside it (a user folder's name), so they are read from the
// wide command line (GetCommandLineW split by CommandLineToArgvW); argv is
// the answer only if that fails.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace brimol
