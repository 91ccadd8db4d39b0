#include "monitor/device_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>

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
constexpr auto kAskTimeout = 1s;          // mDNS and NetBIOS together, per device
constexpr auto kUpnpListen = 2s;          // the SSDP search's replies
constexpr auto kDescriptionTimeout = 1s;  // one UPnP description
constexpr int kSweepFallbackPorts[] = {80, 443, 554, 22, 445};
const std::vector<int> kPortList = {22,   23,   80,   139,  443,  445,  515,   554,   631,  3389,
                                    5000, 8000, 8008, 8080, 8899, 9100, 34567, 37777, 62078};

// Two addresses with one MAC are one device: the one later in address text
// order is kept (and learnt about once); the others go.
std::vector<ScannedDevice> onePerDevice(std::vector<ScannedDevice> found) {
  std::sort(found.begin(), found.end(), [](const ScannedDevice& a, const ScannedDevice& b) { return a.ip < b.ip; });
  std::map<std::string, size_t> lastOfKey;
  for (size_t i = 0; i < found.size(); ++i) lastOfKey[found[i].key()] = i;
  std::vector<ScannedDevice> devices;
  devices.reserve(lastOfKey.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (lastOfKey[found[i].key()] == i) devices.push_back(std::move(found[i]));
  }
  return devices;
}

}  // namespace

std::optional<std::vector<ScannedDevice>> DeviceScan::sweepAndLearnByArp(
    const LocalNet& net, const std::map<std::string, Device>& before, const std::shared_future<UpnpLocations>& upnp) {
  // Devices in the order they answered, the agent's own first; a deque, so
  // that a device being learnt stays where it is while others arrive.
  std::mutex mu;
  std::condition_variable arrived;
  std::deque<ScannedDevice> found(1);
  found[0].ip = net.ip;
  found[0].mac = net.mac;
  found[0].latencyMs = 0;
  size_t next = 0;
  bool swept = false;
  std::set<std::string> macsLearnt;
  std::set<std::string> ipsLearnt;
  // Pinged while it is learnt; one that drops pings keeps its ARP round
  // trip.
  auto learnAndPing = [&](ScannedDevice& d) {
    std::future<double> pinged;
    if (d.ip != net.ip) {
      pinged = std::async(std::launch::async, [&] { return seams_.probes.ping(d.ip, kSweepPingTimeout); });
    }
    learn(d, net, before, upnp);
    if (pinged.valid()) {
      if (const double ms = pinged.get(); ms >= 0) d.latencyMs = ms;
    }
  };
  auto learnAsTheyArrive = [&] {
    std::unique_lock lock(mu);
    for (;;) {
      arrived.wait(lock, [&] { return next < found.size() || swept; });
      if (next == found.size()) return;
      ScannedDevice& d = found[next++];
      // A MAC at a second address is learnt at the end, if that address is
      // the one kept.
      if (!macsLearnt.insert(d.mac).second) continue;
      ipsLearnt.insert(d.ip);
      lock.unlock();
      learnAndPing(d);
      lock.lock();
    }
  };
  std::future<void> learning = std::async(std::launch::async, [&] {
    parallelFor(kEnrichmentInFlight, kEnrichmentInFlight, [&](size_t) { learnAsTheyArrive(); });
  });
  Result<ArpSweepResult> result = seams_.link->sweep(net, [&](const ArpFound& arp) {
    std::lock_guard lock(mu);
    ScannedDevice d;
    d.ip = arp.ip;
    d.mac = arp.mac;
    d.latencyMs = arp.latencyMs;
    found.push_back(std::move(d));
    arrived.notify_one();
  });
  {
    std::lock_guard lock(mu);
    swept = true;
  }
  arrived.notify_all();
  learning.get();
  if (!result) {
    logf("scan: ARP sweep failed ({}); sweeping by ping and TCP", result.error().message());
    return std::nullopt;
  }
  for (const std::string& conflict : result->conflicts) logf("scan: ARP conflict: {}", conflict);
  std::vector<ScannedDevice> devices =
      onePerDevice({std::make_move_iterator(found.begin()), std::make_move_iterator(found.end())});
  std::vector<ScannedDevice*> unlearnt;
  for (ScannedDevice& d : devices) {
    if (!ipsLearnt.contains(d.ip)) unlearnt.push_back(&d);
  }
  parallelFor(unlearnt.size(), kEnrichmentInFlight, [&](size_t i) { learnAndPing(*unlearnt[i]); });
  return devices;
}

std::vector<ScannedDevice> DeviceScan::sweepByProbes(const LocalNet& net) {
  const std::vector<std::string> hosts = net.hosts();
  std::mutex mu;
  std::vector<ScannedDevice> hits;
  hits.reserve(hosts.size());
  auto deliver = [&](const std::string& ip, double ms) {
    std::lock_guard lock(mu);
    ScannedDevice hit;
    hit.ip = ip;
    hit.latencyMs = ms;
    hits.push_back(std::move(hit));
  };
  parallelFor(hosts.size(), kSweepInFlight, [&](size_t i) {
    const std::string& ip = hosts[i];
    if (ip == net.ip) return deliver(ip, 0);
    const SteadyTime started = seams_.clock.steadyNow();
    if (const double ms = seams_.probes.ping(ip, kSweepPingTimeout); ms >= 0) return deliver(ip, ms);
    for (int port : kSweepFallbackPorts) {
      if (seams_.probes.tcpAlive(ip, port, kSweepPortTimeout).alive) {
        const auto elapsed = seams_.clock.steadyNow() - started;
        return deliver(ip, static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
      }
    }
  });
  const std::map<std::string, std::string> arp = seams_.tables.arpTable();
  for (ScannedDevice& d : hits) {
    if (d.ip == net.ip) {
      d.mac = net.mac;
    } else if (auto it = arp.find(d.ip); it != arp.end()) {
      d.mac = it->second;
    }
  }
  return hits;
}

std::vector<int> DeviceScan::openPorts(const std::string& ip) {
  portRounds_.acquire();
  const std::vector<TcpProbe> probed = seams_.probes.tcpAliveEach(ip, kPortList, kPortListTimeout);
  portRounds_.release();
  std::vector<int> open;
  for (size_t i = 0; i < probed.size() && i < kPortList.size(); ++i) {
    if (probed[i].open) open.push_back(kPortList[i]);
  }
  return open;
}

void DeviceScan::run() {
  std::unique_lock running(running_, std::try_to_lock);
  if (!running.owns_lock()) return;

  auto detected = localNet(agent_.settings().iface, seams_.interfaces, seams_.tables);
  if (!detected) {
    logf("scan: {}", detected.error().message());
    return;
  }
  const LocalNet net = std::move(*detected);
  agent_.setNet(net);

  const std::shared_future<UpnpLocations> upnp =
      std::async(std::launch::async, [this, &net] { return seams_.asking.searchUpnp(net.ip, kUpnpListen); }).share();
  State& st = agent_.state();
  const std::map<std::string, Device> before = st.devicesByKey();
  std::optional<std::vector<ScannedDevice>> devices;
  if (seams_.link) devices = sweepAndLearnByArp(net, before, upnp);
  if (!devices) {
    devices = onePerDevice(sweepByProbes(net));
    parallelFor(devices->size(), kEnrichmentInFlight, [&](size_t i) { learn((*devices)[i], net, before, upnp); });
  }

  const ScanResult result{seams_.clock.now().utc(), net.gateway, std::move(*devices)};
  const Rules rules = agent_.config().rules();
  const std::vector<ScanEvent> events = st.applyScan(result, {rules.newDevice, rules.newOpenPort});
  for (const ScanEvent& e : events) agent_.emit(e.kind, e.title, e.detail, e.severity);
  st.Save();
  logf("scan: {} devices online on {}", result.devices.size(), net.subnet);
}

DeviceAnswers DeviceScan::ask(const std::string& ip, const std::shared_future<UpnpLocations>& upnp) {
  DeviceAnswers answers = seams_.asking.ask(ip, kAskTimeout);
  const UpnpLocations& locations = upnp.get();
  if (const auto it = locations.find(ip); it != locations.end()) {
    answers.upnp = seams_.asking.describe(it->second, kDescriptionTimeout);
  }
  return answers;
}

void DeviceScan::learn(ScannedDevice& found, const LocalNet& net, const std::map<std::string, Device>& before,
                       const std::shared_future<UpnpLocations>& upnp) {
  found.vendor = vendorOf(found.mac);
  found.hostname = seams_.probes.reverseLookup(found.ip);
  // A name from DNS is the one kept; only a device without one is asked,
  // while its ports are probed. The agent's own address is not asked: its
  // own mDNS responder would answer the question about service types with
  // a multicast answer to the whole LAN at every scan.
  std::future<DeviceAnswers> asked;
  if (found.hostname.empty() && found.ip != net.ip) {
    asked = std::async(std::launch::async, [this, &found, &upnp] { return ask(found.ip, upnp); });
  }
  found.openPorts = openPorts(found.ip);
  DeviceAnswers answers;
  if (asked.valid()) {
    answers = asked.get();
    found.hostname = answeredName(answers);
    found.model = answeredModel(answers);
  }
  // The type is guessed from the device as it will be stored: a name,
  // vendor or model not learnt this time is the one it had.
  Device device;
  if (const Device* stored = storedDeviceOf(before, found)) device = *stored;
  device.ip = found.ip;
  device.mac = found.mac;
  if (!found.vendor.empty()) device.vendor = found.vendor;
  if (!found.hostname.empty()) device.hostname = found.hostname;
  if (!found.model.empty()) device.model = found.model;
  device.openPorts = found.openPorts;
  found.type = guessType(device, net.gateway, answers);
}

}  // namespace brimol
