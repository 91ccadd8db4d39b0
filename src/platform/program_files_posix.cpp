#include "platform/program_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/owner_only_files.h"

namespace brimol {

namespace {

Error systemError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// Closes the descriptor on every path out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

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
  if (contents->missing) return Error("open " + source + ": No such file or directory");
  const std::string temporary = target + ".new";
  FileDescriptor out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755)};
  if (out.fd < 0) return systemError("open", temporary);
  // The mode of a file that was there already, or one narrowed by the umask.
  if (::fchmod(out.fd, 0755) != 0) return systemError("chmod", temporary);
  std::string_view rest = contents->contents;
  while (!rest.empty()) {
    const ssize_t n = ::write(out.fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", temporary);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(out.fd) != 0) return systemError("sync", temporary);
  return renameFile(temporary, target);
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace brimol
