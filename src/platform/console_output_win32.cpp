#include "platform/console_output.h"

#include <windows.h>

namespace brimol {

// Without a console (output to a file or a pipe) this fails harmlessly.
void useUtf8ConsoleOutput() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace brimol
