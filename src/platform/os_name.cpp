#include "platform/os_name.h"

#include <filesystem>
#include <system_error>

#include "platform/flavour.h"

namespace brimol {

std::string osName(bool inDocker) {
  const std::string target = buildTarget();  // "linux/amd64"
  const size_t slash = target.find('/');
  std::string system = target.substr(0, slash);
  if (inDocker) {
    system = "Docker";
  } else if (system == "windows") {
    system = "Windows";
  } else if (system == "linux") {
    system = "Linux";
  } else if (system == "darwin") {
    system = "macOS";
  }
  return system + " \u00b7 " + target.substr(slash + 1);
}

bool dockerMarkerExists() {
  // A Linux container's marker. On Windows "/.dockerenv" names a file at the
  // root of the current drive, which says nothing about a container (under
  // Wine that drive is the Linux host's root, marker and all).
  if (buildTarget().starts_with("windows/")) return false;
  std::error_code ignored;
  return std::filesystem::exists("/.dockerenv", ignored);
}

const std::string& runningOsName() {
  static const std::string name = osName(dockerMarkerExists());
  return name;
}

}  // namespace brimol
