// Test support: a network namespace of the test's own, for tests that send
// real packets. Linux only, like the tests that use it.
#pragma once

#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tools.h"

namespace brimol::test {

// Runs `body` on a thread of its own that first moves into a new network
// namespace (unshare) holding only lo and one veth pair, brn0 (10.99.0.1/24)
// and brn1, both ends inside it. Network namespaces are per thread: the
// sockets this thread opens, and the programs it starts, live in there and
// can reach nothing outside. Returns why it refused instead, when it could
// not make the namespace or could not prove that it is in it; `body` then
// does not run, and the caller ends the test with
// BRIMOL_NO_NETWORK_NAMESPACE (platform/network_namespace_skip.h).
inline std::optional<std::string> inOwnNetworkNamespace(const std::function<void()>& body) {
  std::optional<std::string> refusal;
  std::thread worker([&] {
    const auto link = [](const char* path) {
      char target[PATH_MAX] = {};
      const ssize_t n = readlink(path, target, sizeof target - 1);
      return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    };
    const std::string before = link("/proc/thread-self/ns/net");
    if (unshare(CLONE_NEWNET) != 0) {
      refusal = "cannot make a network namespace (needs root): " + std::string(strerror(errno));
      return;
    }
    const std::string inside = link("/proc/thread-self/ns/net");
    if (before.empty() || inside.empty() || inside == before || inside == link("/proc/self/ns/net")) {
      refusal = "not in a namespace of its own (" + before + " -> " + inside + ")";
      return;
    }
    RealTools tools;
    for (const std::vector<std::string>& argv :
         std::vector<std::vector<std::string>>{{"ip", "link", "set", "lo", "up"},
                                               {"ip", "link", "add", "brn0", "type", "veth", "peer", "name", "brn1"},
                                               {"ip", "addr", "add", "10.99.0.1/24", "dev", "brn0"},
                                               {"ip", "link", "set", "brn0", "up"},
                                               {"ip", "link", "set", "brn1", "up"}}) {
      const ToolRun r = tools.run(argv);
      if (r.startError || r.exitStatus != 0) {
        refusal = "setting up the namespace failed: " + r.output;
        return;
      }
    }
    const ToolRun links = tools.run({"ip", "-o", "link", "show"});
    if (links.startError || links.exitStatus != 0) {
      refusal = "ip -o link failed";
      return;
    }
    std::istringstream lines(links.output);
    std::string line, names;
    while (std::getline(lines, line)) {
      // "2: brn1@brn0: <BROADCAST,..." names brn1.
      const size_t start = line.find(": ");
      if (start == std::string::npos) {
        names = "(unreadable: " + line + ")";
        break;
      }
      const size_t end = line.find_first_of(":@", start + 2);
      names += (names.empty() ? "" : " ") + line.substr(start + 2, end - start - 2);
    }
    if (names != "lo brn1 brn0" && names != "lo brn0 brn1") {
      refusal = "the namespace holds other links: " + names;
      return;
    }
    body();
  });
  worker.join();
  return refusal;
}

// Sets the sysctl net/`path` of the calling thread's network namespace.
inline bool setNetSysctl(const std::string& path, const std::string& value) {
  std::ofstream file("/proc/sys/net/" + path);
  file << value;
  file.close();
  return file.good();
}

// Lets every group of the calling thread's namespace open ICMP datagram
// sockets, or none.
inline bool openPingGroups(bool open) { return setNetSysctl("ipv4/ping_group_range", open ? "0 2147483647" : "1 0"); }

}  // namespace brimol::test
