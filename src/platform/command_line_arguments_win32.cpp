/*
 * Converts each wide command-line argument to UTF-8, falling back to argv when splitting fails.
 */
#include "platform/command_line_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/wide_text.h"

namespace brimol {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  // Index 0 is the program name, skipped as on POSIX.
  for (int i = 1; i < count; ++i) args.push_back(utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace brimol
