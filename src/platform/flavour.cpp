/*
 * Builds the command lines the agent runs to open a URL in a browser and to ping a host, with one
 * concrete Flavour per platform. Each Flavour is a function-local static, built on first use and
 * shared after that. hostFlavour picks one by the compile target. buildTarget names the build's OS
 * and CPU from the compiler's predefined macros.
 */
#include "platform/flavour.h"

#include <fmt/core.h>

namespace brimol {

namespace {

class LinuxFlavour final : public Flavour {
 public:
  std::vector<std::string> openUrlCommand(const std::string& url) const override { return {"xdg-open", url}; }
  // iputils ping: -W takes seconds, fractions allowed; -n keeps it from
  // looking up the address's name.
  ToolLine pingCommand(const std::string& host, std::chrono::milliseconds timeout) const override {
    // The timeout becomes seconds in the shortest form fmt prints: 800 ms gives "0.8" and 2000 ms
    // gives "2".
    return {{"ping", "-c", "1", "-W", fmt::format("{}", static_cast<double>(timeout.count()) / 1000), "-n", host}, {}};
  }
};

class WindowsFlavour final : public Flavour {
 public:
  std::vector<std::string> openUrlCommand(const std::string& url) const override {
    return {"rundll32", "url.dll,FileProtocolHandler", url};
  }
  ToolLine pingCommand(const std::string& host, std::chrono::milliseconds timeout) const override {
    // Windows ping's -w takes milliseconds, so the count is passed unchanged, and the console
    // window is hidden.
    return {{"ping", "-n", "1", "-w", std::to_string(timeout.count()), host}, {.hideWindow = true}};
  }
};

}  // namespace

const Flavour& linuxFlavour() {
  static const LinuxFlavour flavour;
  return flavour;
}

const Flavour& windowsFlavour() {
  static const WindowsFlavour flavour;
  return flavour;
}

const Flavour& hostFlavour() {
#ifdef _WIN32
  return windowsFlavour();
#else
  return linuxFlavour();
#endif
}

std::string buildTarget() {
#if defined(_WIN32)
  const std::string os = "windows";
#elif defined(__APPLE__)
  const std::string os = "darwin";
#else
  const std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "/amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "/arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return os + "/386";
#elif defined(__arm__)
  return os + "/arm";
#else
  return os + "/unknown";
#endif
}

}  // namespace brimol
