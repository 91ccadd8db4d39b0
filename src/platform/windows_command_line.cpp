#include "platform/windows_command_line.h"

namespace brimol {

namespace {

void appendQuoted(std::string& line, const std::string& argument) {
  const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
  if (quoted) line += '"';
  size_t backslashes = 0;  // pending: they only need doubling before a quote
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2, '\\');
      line += "\\\"";
    } else {
      line.append(backslashes, '\\');
      line += c;
    }
    backslashes = 0;
  }
  line.append(backslashes, '\\');
  if (quoted) {
    line.append(backslashes, '\\');  // so that the closing quote stays a quote
    line += '"';
  }
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += ' ';
    appendQuoted(line, argument);
  }
  return line;
}

}  // namespace brimol
