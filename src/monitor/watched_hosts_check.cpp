#include "monitor/watched_hosts_check.h"

#include "common/parallel_for.h"

namespace brimol {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchedPortTimeout = 2s;
constexpr auto kWatchedPingTimeout = 1500ms;
constexpr size_t kHostsInFlight = 16;  // hosts probed side by side

const char* offlineKind(const std::string& kind) {
  if (kind == "camera") return "cameraOffline";
  if (kind == "nvr") return "nvrDisk";
  return "deviceOffline";
}

}  // namespace

bool WatchedHostsCheck::answers(const WatchHost& host) {
  for (int port : {host.port, 80, 554}) {
    if (port == 0) continue;
    if (probes_.tcpAlive(host.ip, port, kWatchedPortTimeout).alive) return true;
  }
  return probes_.ping(host.ip, kWatchedPingTimeout) >= 0;
}

void WatchedHostsCheck::run() {
  const std::vector<WatchHost> hosts = agent_.config().watchList();
  // Probed side by side: a round takes as long as its slowest host, and the
  // hosts that went down together are reported together.
  std::vector<char> up(hosts.size(), 0);
  parallelFor(hosts.size(), kHostsInFlight, [&](size_t i) { up[i] = answers(hosts[i]); });
  for (size_t i = 0; i < hosts.size(); ++i) {
    const WatchHost& host = hosts[i];
    if (!agent_.state().markHost(host.ip, up[i] != 0)) continue;
    if (!agent_.config().rules().deviceOffline) continue;
    if (up[i] != 0) {
      agent_.emit("info", host.name + " is back online", host.ip, "info");
    } else {
      agent_.emit(offlineKind(host.kind), host.name + " is offline", host.ip + " · check power / PoE port and cable",
                  "critical");
    }
  }
}

}  // namespace brimol
