#include "monitor/watched_hosts_check.h"

namespace brimol {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchedPortTimeout = 2s;
constexpr auto kWatchedPingTimeout = 1500ms;

const char* offlineKind(const std::string& kind) {
  if (kind == "camera") return "cameraOffline";
  if (kind == "nvr") return "nvrDisk";
  return "deviceOffline";
}

}  // namespace

void WatchedHostsCheck::run() {
  for (const WatchHost& host : agent_.config().watchList()) {
    bool up = false;
    for (int port : {host.port, 80, 554}) {
      if (port == 0) continue;
      if (probes_.tcpAlive(host.ip, port, kWatchedPortTimeout).alive) {
        up = true;
        break;
      }
    }
    if (!up) up = probes_.ping(host.ip, kWatchedPingTimeout) >= 0;
    if (!agent_.state().markHost(host.ip, up)) continue;
    if (!agent_.config().rules().deviceOffline) continue;
    if (up) {
      agent_.emit("info", host.name + " is back online", host.ip, "info");
    } else {
      agent_.emit(offlineKind(host.kind), host.name + " is offline", host.ip + " · check power / PoE port and cable",
                  "critical");
    }
  }
}

}  // namespace brimol
