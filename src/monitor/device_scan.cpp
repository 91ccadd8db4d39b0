#include "monitor/device_scan.h"

#include <algorithm>
#include <mutex>

#include "common/parallel_for.h"
#include "monitor/device_type.h"
#include "monitor/network_detection.h"
#include "monitor/vendor_table.h"
#include "platform/log.h"

namespace brimol {

namespace {

using namespace std::chrono_literals;

constexpr size_t kSweepInFlight = 64;       // probes in flight during a sweep
constexpr size_t kEnrichmentInFlight = 16;  // devices enriched side by side
constexpr auto kSweepPingTimeout = 800ms;
constexpr auto kSweepPortTimeout = 300ms;
constexpr auto kPortListTimeout = 400ms;
constexpr int kSweepFallbackPorts[] = {80, 443, 554, 22, 445};
constexpr int kPortList[] = {22,   23,   80,   139,  443,  445,  515,  554,   631,  3389,
                             5000, 8000, 8008, 8080, 8899, 9100, 34567, 37777, 62078};

std::string deviceName(const Device& d) {
  if (!d.Hostname.empty()) return d.Hostname;
  if (!d.Vendor.empty()) return d.Vendor;
  return "Unknown device";
}

}  // namespace

std::vector<Sighting> DeviceScan::sweep(const LocalNet& net) {
  const std::vector<std::string> hosts = net.Hosts();
  std::mutex mu;
  std::vector<Sighting> hits;
  hits.reserve(hosts.size());
  auto deliver = [&](const std::string& ip, double ms) {
    std::lock_guard lock(mu);
    hits.push_back({ip, "", ms});
  };
  parallelFor(hosts.size(), kSweepInFlight, [&](size_t i) {
    const std::string& ip = hosts[i];
    if (ip == net.IP) return deliver(ip, 0);
    const SteadyTime started = seams_.clock.steadyNow();
    if (const double ms = seams_.probes.ping(ip, kSweepPingTimeout); ms >= 0) return deliver(ip, ms);
    for (int port : kSweepFallbackPorts) {
      if (seams_.probes.tcpAlive(ip, port, kSweepPortTimeout).alive) {
        const auto elapsed = seams_.clock.steadyNow() - started;
        return deliver(ip, static_cast<double>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
      }
    }
  });
  return hits;
}

void DeviceScan::run() {
  std::unique_lock scanning(agent_.scanning, std::try_to_lock);
  if (!scanning.owns_lock()) return;

  auto detected = localNet(agent_.cfg.Iface, seams_.interfaces, seams_.tables);
  if (!detected) {
    logf("scan: {}", detected.error().message());
    return;
  }
  const LocalNet net = std::move(*detected);
  agent_.setNet(net);

  std::vector<Sighting> sightings = sweep(net);
  const std::map<std::string, std::string> arp = seams_.tables.arpTable();
  for (Sighting& s : sightings) {
    if (s.IP == net.IP) {
      s.MAC = net.MAC;
    } else if (auto it = arp.find(s.IP); it != arp.end()) {
      s.MAC = it->second;
    }
  }
  std::sort(sightings.begin(), sightings.end(),
            [](const Sighting& a, const Sighting& b) { return a.IP < b.IP; });
  const Instant stamp = seams_.clock.now().utc();
  State& st = agent_.st;
  const ScanMerge merge = st.mergeSightings(sightings, stamp);

  const Rules rules = agent_.cfg.rules();
  parallelFor(merge.seen.size(), kEnrichmentInFlight,
              [&](size_t i) { enrich(merge.seen[i], net, rules.NewOpenPort); });

  const std::vector<Device> announced = st.finishScan(merge.seen, merge.added, stamp);
  if (rules.NewDevice) {
    for (const Device& d : announced) {
      agent_.emit("newDevice", "New device: " + deviceName(d), d.IP + " · " + d.MAC, "warn");
    }
  }
  st.Save();
  logf("scan: {} devices online on {}", merge.seen.size(), net.Subnet);
}

void DeviceScan::enrich(const std::string& key, const LocalNet& net, bool newOpenPortRule) {
  State& st = agent_.st;
  const std::optional<Device> found = st.device(key);
  if (!found) return;
  const Device& device = *found;
  const std::string vendor = vendorOf(device.MAC);
  const std::string hostname = seams_.probes.reverseLookup(device.IP);
  std::vector<int> open;
  for (int port : kPortList) {
    if (seams_.probes.tcpAlive(device.IP, port, kPortListTimeout).open) open.push_back(port);
  }

  std::vector<int> newOnRouter;
  st.updateDevice(key, [&](Device& d) {
    if (!vendor.empty()) d.Vendor = vendor;
    if (!hostname.empty()) d.Hostname = hostname;
    if (newOpenPortRule && !d.OpenPorts.empty() && d.IP == net.Gateway) {
      for (int port : open) {
        if (std::find(d.OpenPorts.begin(), d.OpenPorts.end(), port) == d.OpenPorts.end()) {
          newOnRouter.push_back(port);
        }
      }
    }
    d.OpenPorts = open;
    d.Type = guessType(d, net.Gateway);
  });
  // Raised only now that the state lock is released: emit takes it.
  for (int port : newOnRouter) {
    agent_.emit("openPort", "New open port on the router",
                "Port " + std::to_string(port) + " · " + device.IP, "warn");
  }
}

}  // namespace brimol
