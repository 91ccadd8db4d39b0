/*
 * Creates owner-only directories on POSIX, parents first, each with mode 0700. It replaces a file
 * by writing a temporary, forcing its mode, syncing it, renaming it over the target and syncing
 * the directory. Errors read as "<action> <path>: <reason>", taken from errno.
 */
#include "platform/owner_only_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errno_error.h"

namespace brimol {

namespace {

// `err` defaults to the current errno. Callers that run close() first save errno beforehand,
// because close can change it.
Error errnoError(std::string_view action, const std::string& path, int err = errno) {
  return errorFromErrno(err, std::string(action) + " " + path);
}

// "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A rename is only durable once the directory holding the name is on disk.
void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that can't be opened is left unsynced, and the write still counts as done: the
  // rename has already succeeded.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

Status makeOwnerOnlyDirectory(const std::string& dir) {
  if (dir.empty()) return Error("mkdir: empty directory name");
  struct stat st {};
  // An existing directory returns at once, whatever its mode, and is not changed.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + dir + ": not a directory");
  }
  const std::string parent = parentOf(dir);
  // The recursion stops at "/" and ".", because each is its own parent.
  if (parent != dir) {
    if (Status s = makeOwnerOnlyDirectory(parent); !s) return s;
  }
  // EEXIST is accepted for a directory that appeared between the stat and the mkdir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errnoError("mkdir", dir);
  return {};
}

Status writeFileAtomically(const std::string& path, std::string_view contents) {
  return replaceFileThrough(path, path + ".tmp", contents, 0600);
}

Status replaceFileThrough(const std::string& path, const std::string& temp, std::string_view contents, unsigned mode) {
  // O_TRUNC empties a leftover temporary. The 0600 here applies only when the file is created,
  // which is why the mode is forced below.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("open", temp);
  // A temporary file left by an older program may carry other permissions,
  // and the umask may have narrowed these.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    ::close(fd);
    return errnoError("chmod", temp, err);
  }
  size_t written = 0;
  // write may take fewer bytes than asked. The loop resumes from `written` and retries on EINTR.
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return errnoError("write", temp, err);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return errnoError("sync", temp, err);
  }
  if (::close(fd) != 0) return errnoError("close", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return errnoError("rename", temp);
  syncDirectory(parentOf(path));
  return {};
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename", from);
  return {};
}

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open", path);
  std::string contents;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return errnoError("read", path, err);
    }
    if (n == 0) break;
    contents.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return contents;
}

}  // namespace brimol
