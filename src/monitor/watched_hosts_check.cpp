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
  for (const WatchHost& host : agent_.cfg.watchList()) {
    bool up = false;
    for (int port : {host.Port, 80, 554}) {
      if (port == 0) continue;
      if (probes_.tcpAlive(host.IP, port, kWatchedPortTimeout).alive) {
        up = true;
        break;
      }
    }
    if (!up) up = probes_.ping(host.IP, kWatchedPingTimeout) >= 0;
    if (!agent_.st.markHost(host.IP, up)) continue;
    if (!agent_.cfg.rules().DeviceOffline) continue;
    if (up) {
      agent_.emit("info", host.Name + " is back online", host.IP, "info");
    } else {
      agent_.emit(offlineKind(host.Kind), host.Name + " is offline",
                  host.IP + " · check power / PoE port and cable", "critical");
    }
  }
}

}  // namespace brimol
