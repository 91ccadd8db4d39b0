/*
 * Creates owner-only directories and files on Windows. They get a security descriptor built from
 * the process account's SID through ownerOnlySddl, converted by the system and freed with its
 * holder object. A file is replaced by deleting any leftover temporary, creating it anew, writing
 * it in pieces, flushing, closing, and moving it over the target with write-through. Both kinds of
 * slash count as separators, and errors combine GetLastError with the action and path.
 */
#include "platform/owner_only_files.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <windows.h>
#include <sddl.h>

#include "platform/owner_only_access.h"
#include "platform/wide_text.h"
#include "platform/windows_error.h"

namespace brimol {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The directory holding `path`; a drive's root ("C:\") is its own parent.
std::string parentOf(const std::string& path) {
  // "C:\a\b" gives "C:\a", "C:\a" gives "C:\", "\a" gives "\", and "a" gives ".".
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

// Closes the handle on every path out.
struct OwnedFile {
  HANDLE handle;
  explicit OwnedFile(HANDLE h) : handle(h) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  // Marks the handle invalid, so that the destructor does not close it a second time, and reports
  // a failed close to the caller.
  bool close() {
    const bool ok = CloseHandle(handle) != 0;
    handle = INVALID_HANDLE_VALUE;
    return ok;
  }
};

// The SID of the account this process runs as, as "S-1-5-…".
Result<std::string> processAccountSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return errorFromWindows(GetLastError(), "read the process account");
  }
  DWORD size = 0;
  // This call only asks for the buffer size, so its result is ignored. If it fails for another
  // reason, size stays 0 and the read below is skipped.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool read = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  // The error is saved before CloseHandle, which can change the last error.
  const DWORD readError = GetLastError();
  CloseHandle(token);
  if (!read) return errorFromWindows(readError, "read the process account");
  wchar_t* text = nullptr;
  // The SID pointer lies inside `user`, so the buffer must still be alive here.
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text)) {
    return errorFromWindows(GetLastError(), "read the process account");
  }
  std::string sid = utf8FromWide(text);
  LocalFree(text);
  return sid;
}

// An owner-only security descriptor for CreateFileW or CreateDirectoryW,
// freed with the object.
class OwnerOnlyDescriptor {
 public:
  static Result<OwnerOnlyDescriptor> make(bool directory) {
    auto sid = processAccountSid();
    if (!sid) return sid.error();
    auto sddl = ownerOnlySddl(*sid, directory);
    if (!sddl) return sddl.error();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wideFromUtf8(*sddl).c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
      return errorFromWindows(GetLastError(), "owner-only access");
    }
    return OwnerOnlyDescriptor(descriptor);
  }
  // The source's pointer is cleared so that only one object frees the descriptor. Move assignment
  // is deleted, so no held descriptor is ever overwritten.
  OwnerOnlyDescriptor(OwnerOnlyDescriptor&& other) noexcept : attributes_(other.attributes_) {
    other.attributes_.lpSecurityDescriptor = nullptr;
  }
  OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(OwnerOnlyDescriptor&&) = delete;
  ~OwnerOnlyDescriptor() {
    if (attributes_.lpSecurityDescriptor != nullptr) LocalFree(attributes_.lpSecurityDescriptor);
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor)
      : attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE} {}
  SECURITY_ATTRIBUTES attributes_;
};

Status moveOver(const std::string& from, const std::string& to) {
  // Write-through: MoveFileExW returns once the new name is on disk, as
  // the directory's fsync makes it on POSIX.
  if (!MoveFileExW(wideFromUtf8(from).c_str(), wideFromUtf8(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return errorFromWindows(GetLastError(), "rename " + from);
  }
  return {};
}

}  // namespace

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (isSeparator(dir.back())) return dir + std::string(name);
  return dir + "\\" + std::string(name);
}

Status makeOwnerOnlyDirectory(const std::string& dir) {
  if (dir.empty()) return Error("mkdir: empty directory name");
  const std::wstring wideDir = wideFromUtf8(dir);
  // An existing path, directory or not, ends the call before any descriptor is built, so existing
  // directories keep their access.
  if (const DWORD attributes = GetFileAttributesW(wideDir.c_str()); attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return Error("mkdir " + dir + ": not a directory");
  }
  const std::string parent = parentOf(dir);
  // The recursion stops at a drive root, "\" or ".", because each is its own parent.
  if (parent != dir) {
    if (Status s = makeOwnerOnlyDirectory(parent); !s) return s;
  }
  auto descriptor = OwnerOnlyDescriptor::make(true);
  if (!descriptor) return descriptor.error();
  // ERROR_ALREADY_EXISTS is accepted for a directory that appeared after the attribute check.
  if (!CreateDirectoryW(wideDir.c_str(), descriptor->attributes()) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return errorFromWindows(GetLastError(), "mkdir " + dir);
  }
  return {};
}

Status writeFileAtomically(const std::string& path, std::string_view contents) {
  return replaceFileThrough(path, path + ".tmp", contents, 0600);
}

// `mode` only tells whether the file is private: with no rights for group
// or others it gets the owner-only descriptor; otherwise it takes the access
// its directory passes on, as program files do.
Status replaceFileThrough(const std::string& path, const std::string& temp, std::string_view contents, unsigned mode) {
  std::optional<OwnerOnlyDescriptor> descriptor;
  // 0600 has no group or other bits, so it gets the private descriptor. 0644 has 044 set, so it
  // gets none and the file takes its directory's access.
  if ((mode & 077) == 0) {
    auto made = OwnerOnlyDescriptor::make(false);
    if (!made) return made.error();
    descriptor.emplace(std::move(*made));
  }
  const std::wstring wideTemp = wideFromUtf8(temp);
  // A temporary file left by an older program may carry other access, which
  // CreateFileW keeps on a file it overwrites: it goes first.
  if (!DeleteFileW(wideTemp.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return errorFromWindows(GetLastError(), "open " + temp);
  }
  // CREATE_NEW fails if the name still exists, so the file is always newly created with the
  // descriptor. Share mode 0 keeps others from opening it while it is written.
  OwnedFile file(CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, descriptor ? descriptor->attributes() : nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.handle == INVALID_HANDLE_VALUE) return errorFromWindows(GetLastError(), "open " + temp);
  size_t written = 0;
  while (written < contents.size()) {
    // WriteFile takes a 32-bit count: the contents go in pieces of 1 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(contents.size() - written, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file.handle, contents.data() + written, piece, &n, nullptr)) {
      return errorFromWindows(GetLastError(), "write " + temp);
    }
    written += n;
  }
  if (!FlushFileBuffers(file.handle)) return errorFromWindows(GetLastError(), "sync " + temp);
  // The handle, opened without sharing, is closed before the move.
  if (!file.close()) return errorFromWindows(GetLastError(), "close " + temp);
  return moveOver(temp, path);
}

Status renameFile(const std::string& from, const std::string& to) { return moveOver(from, to); }

Result<std::string> readWholeFile(const std::string& path) {
  // The sharing flags let other processes write, delete or rename the file while this read holds
  // it open.
  OwnedFile file(CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.handle == INVALID_HANDLE_VALUE) return errorFromWindows(GetLastError(), "open " + path);
  std::string contents;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    // A read of zero bytes means end of file. On a read error the call returns, and OwnedFile
    // closes the handle.
    if (!ReadFile(file.handle, buf, sizeof buf, &n, nullptr)) return errorFromWindows(GetLastError(), "read " + path);
    if (n == 0) break;
    contents.append(buf, n);
  }
  return contents;
}

}  // namespace brimol
