#include "platform/program_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errno_error.h"
#include "platform/owner_only_files.h"

namespace brimol {

namespace {

Error systemError(const std::string& what, const std::string& path) { return errorFromErrno(errno, what + " " + path); }

}  // namespace

Result<std::string> runningProgramPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return systemError("find the running program:", "/proc/self/exe");
  if (static_cast<size_t>(n) == path.size()) return Error("find the running program: path too long");
  path.resize(static_cast<size_t>(n));
  return path;
}

Status copyProgramFile(const std::string& source, const std::string& target) {
  auto contents = readWholeFile(source);
  if (!contents) return contents.error();
  return replaceFileThrough(target, target + ".new", *contents, 0755);
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace brimol
