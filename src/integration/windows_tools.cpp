/*
 * cmdOut puts the tool name in front of the arguments, runs it with a hidden window and returns
 * the collected output with the status; ps runs a script in PowerShell through cmdOut, and psQuote
 * makes literal strings for such scripts.
 */
#include "integration/windows_tools.h"

namespace brimol {

namespace {

// The UTF-8 form of a typographic single quote (U+2018 to U+201B) starting at
// `at`, or 0 when there is none.
size_t typographicQuoteLength(std::string_view text, size_t at) {
  const std::string_view rest = text.substr(at);
  // U+2018 to U+201B all encode as E2 80 followed by one byte from 98 to 9B, e.g. U+2019 as E2 80
  // 99; a tail shorter than three bytes gives 0.
  if (rest.size() < 3 || rest[0] != '\xE2' || rest[1] != '\x80') return 0;
  return rest[2] >= '\x98' && rest[2] <= '\x9B' ? 3 : 0;
}

}  // namespace

CommandOutput cmdOut(Tools& tools, const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(), name);
  ToolRun run = tools.run(args, {.hideWindow = true});
  Status status = run.status();
  return {std::move(run.output), std::move(status)};
}

bool isAdmin(Tools& tools) { return tools.run({"net", "session"}).status().ok(); }

std::string psQuote(std::string_view text) {
  std::string quoted = "'";
  for (size_t i = 0; i < text.size();) {
    size_t length = typographicQuoteLength(text, i);
    const bool quote = length > 0 || text[i] == '\'';
    // Any other byte, including the bytes of other multibyte characters, is copied one at a time
    // and unchanged.
    if (length == 0) length = 1;
    const std::string_view character = text.substr(i, length);
    quoted += character;
    if (quote) quoted += character;
    i += length;
  }
  return quoted + "'";
}

CommandOutput ps(Tools& tools, const std::string& script) {
  return cmdOut(tools, "powershell",
                {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script});
}

}  // namespace brimol
