#include "platform/console_output.h"

namespace brimol {

// The terminal's own locale decides; the program writes UTF-8 either way.
void useUtf8ConsoleOutput() {}

}  // namespace brimol
