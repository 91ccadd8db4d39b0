#include <algorithm>
#include <mutex>
#include <set>

#include "common/parallel_for.h"
#include "monitor/device_type.h"
#include "monitor/monitor.h"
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

std::vector<Monitor::Hit> Monitor::sweep(const LocalNet& net) {
  const std::vector<std::string> hosts = net.Hosts();
  std::mutex mu;
  std::vector<Hit> hits;
  hits.reserve(hosts.size());
  auto deliver = [&](const std::string& ip, double ms) {
    std::lock_guard lock(mu);
    hits.push_back({ip, ms});
  };
  parallelFor(hosts.size(), kSweepInFlight, [&](size_t i) {
    const std::string& ip = hosts[i];
    if (ip == net.IP) return deliver(ip, 0);
    const auto started = std::chrono::steady_clock::now();
    if (const double ms = seams_.probes.ping(ip, kSweepPingTimeout); ms >= 0) return deliver(ip, ms);
    for (int port : kSweepFallbackPorts) {
      if (seams_.probes.tcpAlive(ip, port, kSweepPortTimeout).alive) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        return deliver(ip, static_cast<double>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
      }
    }
  });
  return hits;
}

void Monitor::scan() {
  std::unique_lock scanning(agent_.scanning, std::try_to_lock);
  if (!scanning.owns_lock()) return;

  auto detected = localNet(agent_.cfg.Iface, seams_.interfaces, seams_.tables);
  if (!detected) {
    logf("scan: {}", detected.error().message());
    return;
  }
  const LocalNet net = std::move(*detected);
  agent_.setNet(net);

  std::vector<Hit> hits = sweep(net);
  const std::map<std::string, std::string> arp = seams_.tables.arpTable();
  const Instant stamp = seams_.clock.now().utc();
  State& st = agent_.st;
  bool firstScan;
  {
    std::shared_lock reading(st.mu);
    firstScan = st.LastScan.isZero();
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.ip < b.ip; });

  std::set<std::string> seen;
  std::vector<std::string> newDevices;  // keys, in merge order
  for (const Hit& hit : hits) {
    std::string mac;
    if (hit.ip == net.IP) {
      mac = net.MAC;
    } else if (auto it = arp.find(hit.ip); it != arp.end()) {
      mac = it->second;
    }
    Device fresh;
    fresh.IP = hit.ip;
    fresh.MAC = mac;
    fresh.LatencyMs = hit.ms;
    fresh.Online = true;
    fresh.FirstSeen = fresh.LastSeen = stamp;

    std::unique_lock writing(st.mu);
    auto found = st.Devices.find(fresh.key());
    if (found == st.Devices.end() && !mac.empty()) {
      found = st.Devices.find("ip:" + hit.ip);
    }
    Device device;
    if (found != st.Devices.end()) {
      device = std::move(found->second);
      st.Devices.erase(found);
      device.IP = hit.ip;
      device.Online = true;
      device.LastSeen = stamp;
      device.LatencyMs = hit.ms;
      if (!mac.empty()) device.MAC = mac;
    } else {
      device = std::move(fresh);
      if (!firstScan) newDevices.push_back(device.key());
    }
    std::string key = device.key();
    st.Devices[key] = std::move(device);
    writing.unlock();
    seen.insert(std::move(key));
  }

  bool newDeviceRule, newOpenPortRule;
  {
    std::lock_guard lock(agent_.cfg.mu);
    newDeviceRule = agent_.cfg.Rules.NewDevice;
    newOpenPortRule = agent_.cfg.Rules.NewOpenPort;
  }
  const std::vector<std::string> keys(seen.begin(), seen.end());
  parallelFor(keys.size(), kEnrichmentInFlight, [&](size_t i) { enrich(keys[i], net, newOpenPortRule); });

  std::vector<Device> announced;
  {
    std::unique_lock writing(st.mu);
    for (auto& [key, device] : st.Devices) {
      if (!seen.contains(key)) device.Online = false;
    }
    st.LastScan = stamp;
    for (const std::string& key : newDevices) {
      if (auto it = st.Devices.find(key); it != st.Devices.end()) announced.push_back(it->second);
    }
  }
  if (newDeviceRule) {
    for (const Device& d : announced) {
      agent_.emit("newDevice", "New device: " + deviceName(d), d.IP + " · " + d.MAC, "warn");
    }
  }
  st.Save();
  logf("scan: {} devices online on {}", seen.size(), net.Subnet);
}

void Monitor::enrich(const std::string& key, const LocalNet& net, bool newOpenPortRule) {
  State& st = agent_.st;
  Device device;
  {
    std::shared_lock reading(st.mu);
    auto it = st.Devices.find(key);
    if (it == st.Devices.end()) return;
    device = it->second;
  }
  const std::string vendor = vendorOf(device.MAC);
  const std::string hostname = seams_.probes.reverseLookup(device.IP);
  std::vector<int> open;
  for (int port : kPortList) {
    if (seams_.probes.tcpAlive(device.IP, port, kPortListTimeout).open) open.push_back(port);
  }

  std::vector<int> newOnRouter;
  {
    std::unique_lock writing(st.mu);
    auto it = st.Devices.find(key);
    if (it == st.Devices.end()) return;
    Device& d = it->second;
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
  }
  // Raised only now that the state lock is released: emit takes it.
  for (int port : newOnRouter) {
    agent_.emit("openPort", "New open port on the router",
                "Port " + std::to_string(port) + " · " + device.IP, "warn");
  }
}

}  // namespace brimol
