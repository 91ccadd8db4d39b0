// Test support: host name lookups answered only by what the test controls,
// for tests that resolve names. Linux only, like the namespaces it needs.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace brimol::test {

// Call on a thread inside a network namespace of the test's own
// (inOwnNetworkNamespace). Moves the calling thread into a mount namespace
// of its own, private, so that nothing mounted there reaches the machine's,
// and in it:
// - hides /run (and /var/run) under an empty tmpfs, so that no daemon that resolves names
//   for others (nscd, systemd-resolved, avahi, D-Bus) can be reached
//   through its socket: a lookup can't leave the network namespace;
// - puts `hosts` at /etc/hosts, `resolvConf` at /etc/resolv.conf (where
//   /etc/resolv.conf leads into /run, at its target there), and
//   "hosts: files dns" at /etc/nsswitch.conf.
// A resolver named in `resolvConf` must be an address inside the network
// namespace. Threads that the calling thread starts afterwards share all of
// it. Returns why it refused, when any step failed or a file does not read
// back as written; the caller then ends the test as for a namespace that
// could not be made (BRIMOL_NO_NETWORK_NAMESPACE).
inline std::optional<std::string> useOwnNameLookups(const std::string& hosts, const std::string& resolvConf) {
  namespace fs = std::filesystem;
  const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  if (::unshare(CLONE_NEWNS) != 0) return failed("cannot make a mount namespace");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("cannot make mounts private");
  if (::mount("brimol-test", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return failed("cannot hide /run");
  }
  // nscd's socket is under /var/run, which is mostly a link to /run.
  std::error_code ec;
  if (!fs::is_symlink("/var/run", ec) && fs::is_directory("/var/run", ec) &&
      ::mount("brimol-test", "/var/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return failed("cannot hide /var/run");
  }
  const fs::path own = "/run/brimol-test";
  fs::create_directories(own, ec);
  if (ec) return "cannot make " + own.string() + ": " + ec.message();

  const struct {
    const char* path;
    std::string text;
  } files[] = {
      {"/etc/hosts", hosts},
      {"/etc/resolv.conf", resolvConf},
      {"/etc/nsswitch.conf", "hosts: files dns\n"},
  };
  for (const auto& file : files) {
    // A link into /run (resolv.conf of systemd-resolved) now leads into the
    // empty tmpfs: the file is written there. Anything else is covered by a
    // bind mount of a copy.
    const fs::path target = fs::weakly_canonical(file.path, ec);
    if (ec) return std::string("cannot follow ") + file.path + ": " + ec.message();
    const bool inRun = target.string().starts_with("/run/");
    const fs::path source = inRun ? target : own / target.filename();
    fs::create_directories(source.parent_path(), ec);
    std::ofstream(source) << file.text;
    if (!inRun && ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return failed(std::string("cannot cover ") + file.path);
    }
    std::ifstream back(file.path);
    const std::string read((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    if (read != file.text) return std::string(file.path) + " does not read back as written";
  }
  return std::nullopt;
}

}  // namespace brimol::test
