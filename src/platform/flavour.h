// What differs between the platforms in the programs the agent starts and in
// how it reads them. Both flavours are compiled everywhere, so that each is
// tested on the build machine; hostFlavour() is the one for this build.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/tools.h"

namespace brimol {

struct ToolLine {
  std::vector<std::string> argv;
  ToolOptions options;
};

class Flavour {
 public:
  virtual ~Flavour() = default;
  // The command that shows `url` in the user's browser.
  virtual std::vector<std::string> openUrlCommand(const std::string& url) const = 0;

  // One echo request to `host`, waiting at most `timeout` for the reply.
  // REQUIRES: `host` is a plain host argument (see isSafeHostArgument).
  virtual ToolLine pingCommand(const std::string& host, std::chrono::milliseconds timeout) const = 0;
};

const Flavour& linuxFlavour();
const Flavour& windowsFlavour();
const Flavour& hostFlavour();

// The build target as "os/arch": "linux/amd64", "linux/arm64", "windows/386".
std::string buildTarget();

}  // namespace brimol
