// The cost of one device scan on a real network, and the two references it
// is compared with. bench/scan_bench.sh runs each mode inside a namespace of
// its test LAN and reads the one line of figures each prints:
//
//   scan_bench agent --in-netns NAME
//       one DeviceScan::run() with the agent's real probes, network tables and
//       interfaces, on a fresh state in a temporary data directory. It sweeps
//       the way BRIMOL_BENCH_SWEEP says: "probes" (the default) pings every
//       address and tries TCP ports on the silent ones, as a process without
//       a packet socket does; "arp" asks the link by ARP through the sweep
//       chooseLinkSweep() picks, and fails when it picks none.
//   scan_bench plain --in-netns NAME
//       the plain sweep: the same addresses, 64 threads, each running one
//       `ping -c 1 -W 0.8 -n` and, when that gets no reply, connection
//       attempts to 80, 443, 554, 22 and 445 with 300 ms each, stopping at
//       the first that is accepted or refused.
//   scan_bench run CMD ARGS...
//       runs one command (nmap) and measures it from outside.
//
// Figures: wall_ms, cpu_ms (user + system of the process and of every child
// it waited for: the ping processes, or the command; split into self_ms and
// children_ms for the sweeps), peak_kb (VmHWM of the
// process; for `run`, the largest child's maxrss), base_kb (VmRSS before the
// work starts), found (the addresses that answered); for the ARP way also
// sweep_ms (the wall time of LinkSweep::sweep, while which the scan learns
// and pings each device as it answers), after_ms (from the sweep's end to
// the scan's end: the learning still going on, the save) and arp_found
// (the devices the sweep found).
//
// The sweep modes send packets, so they refuse to start unless this process
// is in the network namespace NAME (/run/netns/NAME is the namespace of
// /proc/self/ns/net) and that namespace holds no interface but lo and eth0.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <fmt/core.h>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent/local_net.h"
#include "agent/state.h"
#include "monitor/device_scan.h"
#include "monitor/link_sweep.h"
#include "monitor/network_detection.h"
#include "monitor/network_tables.h"
#include "monitor/probes.h"
#include "platform/clock.h"
#include "platform/flavour.h"
#include "platform/icmp_socket.h"
#include "platform/interfaces.h"
#include "testing/temp_dir.h"
#include "platform/tools.h"

extern char** environ;

namespace brimol {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPlainThreads = 64;
constexpr auto kPlainPingWait = "0.8";  // seconds, as the agent's sweep waits
constexpr int kPlainPortTimeoutMs = 300;
constexpr int kPlainPorts[] = {80, 443, 554, 22, 445};

// CPU time in ms of this process (user + system) and of the children it
// waited for.
struct Cpu {
  double self = 0, children = 0;
  Cpu operator-(const Cpu& o) const { return {self - o.self, children - o.children}; }
};

Cpu cpuNow() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms(self.ru_utime) + ms(self.ru_stime), ms(children.ru_utime) + ms(children.ru_stime)};
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 when missing.
long statusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kb = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

// Asks no device anything: the scan as it was before devices were asked
// their names.
class NoAsking final : public DeviceAsking {
 public:
  DeviceAnswers ask(const std::string&, std::chrono::milliseconds) override { return {}; }
  UpnpLocations searchUpnp(const std::string&, std::chrono::milliseconds) override { return {}; }
  std::optional<UpnpDescription> describe(const std::string&, std::chrono::milliseconds) override {
    return std::nullopt;
  }
};

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The agent's own link sweep, timed: how much of a scan the ARP sweep
// takes, measured around the very call the scan makes.
class TimedLinkSweep final : public LinkSweep {
 public:
  explicit TimedLinkSweep(LinkSweep& inner) : inner_(inner) {}

  Result<ArpSweepResult> sweep(const LocalNet& net, const ArpFoundHandler& onFound) override {
    const auto t0 = Clock::now();
    Result<ArpSweepResult> result = inner_.sweep(net, onFound);
    end_ = Clock::now();
    wallMs_ = msBetween(t0, end_);
    found_ = result ? result->found.size() : 0;
    ok_ = static_cast<bool>(result);
    return result;
  }

  // The last sweep: its wall time, when it ended, the devices it found,
  // whether it ran.
  double wallMs() const { return wallMs_; }
  Clock::time_point end() const { return end_; }
  size_t found() const { return found_; }
  bool ok() const { return ok_; }

 private:
  LinkSweep& inner_;
  double wallMs_ = 0;
  Clock::time_point end_{};
  size_t found_ = 0;
  bool ok_ = false;
};

bool refuse(const std::string& why) {
  std::fprintf(stderr, "scan_bench: REFUSED: %s\n", why.c_str());
  return false;
}

// The namespace check in front of every mode that sends packets.
bool inOwnNamespace(const std::string& name, const Interfaces& interfaces) {
  if (name.empty() || name.find('/') != std::string::npos) return refuse("no namespace name");
  struct stat mine {
  }, named{};
  if (::stat("/proc/self/ns/net", &mine) != 0) return refuse("cannot read this process's namespace");
  if (::stat(("/run/netns/" + name).c_str(), &named) != 0) return refuse("no namespace " + name);
  if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    return refuse("this process is not in namespace " + name);
  }
  auto listed = interfaces.list();
  if (!listed) return refuse("cannot list interfaces: " + listed.error().message());
  for (const NetInterface& i : *listed) {
    if (i.name != "lo" && i.name != "eth0") return refuse("unexpected interface " + i.name);
  }
  return true;
}

// `extra`: more "key=value" fields for the line, each after a space.
void report(double wallMs, Cpu cpu, long peakKb, long baseKb, std::vector<std::string> found, size_t named = 0,
            const std::string& extra = "") {
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    in_addr x{}, y{};
    inet_pton(AF_INET, a.c_str(), &x);
    inet_pton(AF_INET, b.c_str(), &y);
    return ntohl(x.s_addr) < ntohl(y.s_addr);
  });
  std::string list;
  for (const std::string& ip : found) list += (list.empty() ? "" : ",") + ip;
  fmt::print(
      "wall_ms={:.1f} cpu_ms={:.1f} self_ms={:.1f} children_ms={:.1f} peak_kb={} base_kb={} found={} named={}{}\n",
      wallMs, cpu.self + cpu.children, cpu.self, cpu.children, peakKb, baseKb, list.empty() ? "-" : list, named, extra);
}

int agentScan(const std::string& netns) {
  RealInterfaces interfaces;
  if (!inOwnNamespace(netns, interfaces)) return 3;
  RealTools tools;
  SystemClock clock;
  TempDir dir;
  auto config = loadConfig(dir.path(), "scan-bench");
  if (!config) {
    std::fprintf(stderr, "scan_bench: %s\n", config.error().message().c_str());
    return 1;
  }
  std::unique_ptr<State> state = loadState(dir.path(), clock);
  Agent agent(**config, *state, dir.path(), clock.now());
  const std::unique_ptr<NetworkTables> tables = hostNetworkTables(tools);
  const char* forcedWay = std::getenv("BRIMOL_PING_WAY");
  const PingWayChoice ping = choosePingWay(forcedWay == nullptr ? "" : forcedWay, icmpSocketAllowed);
  std::fprintf(stderr, "scan_bench: %s\n", ping.logMessage.c_str());
  RealProbes probes(tools, hostFlavour(), ping.way);
  // BRIMOL_BENCH_NAMING=off: devices are not asked their names, as before
  // the scan asked them (names from reverse DNS alone).
  const char* naming = std::getenv("BRIMOL_BENCH_NAMING");
  RealDeviceAsking realAsking;
  NoAsking noAsking;
  DeviceAsking& asking =
      naming != nullptr && std::string(naming) == "off" ? static_cast<DeviceAsking&>(noAsking) : realAsking;
  // BRIMOL_BENCH_SWEEP=arp: the link is swept by ARP, as an agent with a
  // packet socket does; otherwise by ping and TCP, as one without.
  const char* sweepVar = std::getenv("BRIMOL_BENCH_SWEEP");
  const std::string sweepWay = sweepVar == nullptr ? "" : sweepVar;
  if (sweepWay != "" && sweepWay != "probes" && sweepWay != "arp") {
    std::fprintf(stderr, "scan_bench: BRIMOL_BENCH_SWEEP is arp or probes, not %s\n", sweepWay.c_str());
    return 2;
  }
  const bool byArp = sweepWay == "arp";
  LinkSweepChoice linkChoice;
  std::optional<TimedLinkSweep> timedLink;
  if (byArp) {
    linkChoice = chooseLinkSweep(clock);
    std::fprintf(stderr, "scan_bench: %s\n", linkChoice.logMessage.c_str());
    if (!linkChoice.sweep) {
      std::fprintf(stderr, "scan_bench: this process may not sweep by ARP\n");
      return 1;
    }
    timedLink.emplace(*linkChoice.sweep);
  }
  DeviceScan scan(agent, {clock, probes, asking, interfaces, *tables, timedLink ? &*timedLink : nullptr});

  const long baseKb = statusKb("VmRSS");
  const Cpu cpu0 = cpuNow();
  const auto t0 = Clock::now();
  scan.run();
  const auto t1 = Clock::now();
  const double wallMs = msBetween(t0, t1);
  const Cpu cpu = cpuNow() - cpu0;
  const long peakKb = statusKb("VmHWM");

  std::vector<std::string> found;
  size_t named = 0;
  for (const Device& device : state->devices()) {
    if (device.online) found.push_back(device.ip);
    if (device.online && !device.hostname.empty()) ++named;
  }
  std::string extra;
  if (timedLink) {
    // A sweep that failed left the scan to ping and TCP: not the ARP way.
    if (!timedLink->ok()) {
      std::fprintf(stderr, "scan_bench: the ARP sweep did not run\n");
      return 1;
    }
    extra = fmt::format(" sweep_ms={:.1f} after_ms={:.1f} arp_found={}", timedLink->wallMs(),
                        msBetween(timedLink->end(), t1), timedLink->found());
  }
  report(wallMs, cpu, peakKb, baseKb, found, named, extra);
  return found.empty() ? 1 : 0;
}

bool plainPing(const std::string& ip) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const char* argv[] = {"ping", "-c", "1", "-W", kPlainPingWait, "-n", ip.c_str(), nullptr};
  pid_t pid;
  const int err = posix_spawnp(&pid, "ping", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Accepted or refused within the time-out.
bool plainAnswers(const std::string& ip, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    answered = true;
  } else if (errno == ECONNREFUSED) {
    answered = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kPlainPortTimeoutMs) == 1) {
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      answered = soErr == 0 || soErr == ECONNREFUSED;
    }
  }
  ::close(fd);
  return answered;
}

int plainSweep(const std::string& netns) {
  RealInterfaces interfaces;
  if (!inOwnNamespace(netns, interfaces)) return 3;
  // The same address list as the agent's: the block of the address on eth0,
  // without the sweeper's own address.
  RealTools tools;
  const std::unique_ptr<NetworkTables> tables = hostNetworkTables(tools);
  auto net = localNet("", interfaces, *tables);
  if (!net) {
    std::fprintf(stderr, "scan_bench: %s\n", net.error().message().c_str());
    return 1;
  }
  std::vector<std::string> hosts = net->hosts();
  std::erase(hosts, net->ip);

  const long baseKb = statusKb("VmRSS");
  const Cpu cpu0 = cpuNow();
  const auto t0 = Clock::now();
  std::vector<char> answered(hosts.size(), 0);
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kPlainThreads; ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < hosts.size(); i = next++) {
        if (plainPing(hosts[i])) {
          answered[i] = 1;
          continue;
        }
        for (int port : kPlainPorts) {
          if (plainAnswers(hosts[i], port)) {
            answered[i] = 1;
            break;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const Cpu cpu = cpuNow() - cpu0;

  std::vector<std::string> found{net->ip};
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (answered[i]) found.push_back(hosts[i]);
  }
  report(wallMs, cpu, statusKb("VmHWM"), baseKb, found);
  return 0;
}

int runCommand(char** argv) {
  const Cpu cpu0 = cpuNow();
  const auto t0 = Clock::now();
  pid_t pid;
  if (const int err = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ); err != 0) {
    std::fprintf(stderr, "scan_bench: cannot start %s: %s\n", argv[0], std::strerror(err));
    return 1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  // Printed on standard error: the command's own output is on standard out.
  const Cpu cpu = cpuNow() - cpu0;
  std::fprintf(stderr, "wall_ms=%.1f cpu_ms=%.1f peak_kb=%ld\n", wallMs, cpu.self + cpu.children, children.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace
}  // namespace brimol

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool netnsGiven = argc == 4 && std::string(argv[2]) == "--in-netns";
  if (mode == "agent" && netnsGiven) return brimol::agentScan(argv[3]);
  if (mode == "plain" && netnsGiven) return brimol::plainSweep(argv[3]);
  if (mode == "run" && argc > 2) return brimol::runCommand(argv + 2);
  std::fprintf(stderr,
               "usage: scan_bench agent --in-netns NAME | plain --in-netns NAME | run CMD [ARGS...]\n"
               "(run by bench/scan_bench.sh inside its test LAN)\n");
  return 2;
}
