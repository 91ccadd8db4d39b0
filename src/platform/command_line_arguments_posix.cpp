/*
 * Copies argv past the program name unchanged; argc of zero gives none.
 */
#include "platform/command_line_arguments.h"

namespace brimol {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace brimol
