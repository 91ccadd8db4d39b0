// The device scan: finds every device on the watched network and keeps the
// device table of the state up to date.
#pragma once

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "monitor/device_asking.h"
#include "monitor/link_sweep.h"
#include "monitor/network_tables.h"
#include "monitor/probes.h"
#include "platform/clock.h"
#include "platform/interfaces.h"

namespace brimol {

// Everything through which a scan reaches the world.
struct DeviceScanSeams {
  const Clock& clock;
  Probes& probes;
  DeviceAsking& asking;
  const Interfaces& interfaces;
  const NetworkTables& tables;
  LinkSweep* link = nullptr;  // null: this process may not sweep by ARP
};

class DeviceScan {
 public:
  DeviceScan(Agent& agent, DeviceScanSeams seams) : agent_(agent), seams_(seams) {}

  // One scan; returns at once when another one is running. Detects the
  // network afresh (a failure logs "scan: <why>" and ends the scan), sweeps
  // it while one SSDP search listens for UPnP devices, and learns each
  // device found (vendor, host name, open ports, type; 16 at a time, their
  // ports side by side, 256 connection attempts in flight at most). The
  // sweep asks the link by ARP where the process may, and learns and pings
  // each device as it answers; where it may not, or the ARP sweep fails
  // (logged), it pings every address and tries a few TCP ports on the
  // silent ones (64 probes in flight), then reads the ARP table once. A
  // device that reverse DNS does not name (other than the agent's own
  // computer) is asked who it is (mDNS, NetBIOS, its UPnP description)
  // while its ports are probed, and named by the first name it tells. All
  // of it without touching the state; then applies the whole result at
  // once (State::applyScan, under the alert rules of that moment), so that
  // readers see the devices as they were before the scan or after it,
  // never between. Raises the events that returns, saves the
  // state and logs "scan: <n> devices online on <subnet>".
  void run();

 private:
  // Every device on `net` by ARP, one per MAC, each learnt and pinged as
  // soon as it answers, while the sweep goes on; none when the sweep could
  // not run (logged).
  std::optional<std::vector<ScannedDevice>> sweepAndLearnByArp(const LocalNet& net,
                                                               const std::map<std::string, Device>& before,
                                                               const std::shared_future<UpnpLocations>& upnp);
  // Every device on `net` that answers ping or a TCP port, with the MAC
  // the system's ARP table holds for it.
  std::vector<ScannedDevice> sweepByProbes(const LocalNet& net);
  // The open ports of the port list at `ip`, in the list's order, probed
  // all at once.
  std::vector<int> openPorts(const std::string& ip);
  // Fills in what the scan learns of `found`; `before` is the stored
  // devices as the scan began, for the host name a failed lookup keeps;
  // `upnp` is the scan's SSDP search, waited for only by a device that
  // asks.
  void learn(ScannedDevice& found, const LocalNet& net, const std::map<std::string, Device>& before,
             const std::shared_future<UpnpLocations>& upnp);
  // What the device at `ip` tells of itself: its mDNS and NetBIOS answers,
  // and its UPnP description where the search found one.
  DeviceAnswers ask(const std::string& ip, const std::shared_future<UpnpLocations>& upnp);

  Agent& agent_;
  DeviceScanSeams seams_;
  std::mutex running_;  // held for the whole of a scan; only ever tried
  // A device's ports are one round of 19 attempts at once; 13 rounds side
  // by side keep the scan within 256 attempts in flight.
  std::counting_semaphore<> portRounds_{256 / 19};
};

}  // namespace brimol
