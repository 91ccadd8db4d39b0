// A network for tests of the scan and the checks: hosts that answer ping or
// not, listen on some ports, reset or drop the others, and have names; and
// the gateway and ARP table a system would report for them. Every probe is
// recorded.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "monitor/network_tables.h"
#include "monitor/probes.h"

namespace brimol {

struct FakeHost {
  FakeHost() = default;
  explicit FakeHost(double ping, std::set<int> openPorts = {}, bool resets = false, std::string hostName = {})
      : pingMs(ping), open(std::move(openPorts)), resetsClosed(resets), name(std::move(hostName)) {}

  double pingMs = -1;                                    // -1: does not answer ping
  std::set<int> open;                                    // ports that accept
  bool resetsClosed = false;                             // closed ports answer with a reset (else silence)
  std::string name;                                      // for reverse lookups
  std::optional<std::chrono::microseconds> connectTime;  // for connectTime on any port
};

class FakeProbes final : public Probes {
 public:
  void set(const std::string& ip, FakeHost host) {
    std::lock_guard lock(mu_);
    hosts_[ip] = std::move(host);
  }
  void remove(const std::string& ip) {
    std::lock_guard lock(mu_);
    hosts_.erase(ip);
  }

  double ping(const std::string& host, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mu_);
    pings_.push_back({host, timeout});
    auto it = hosts_.find(host);
    return it == hosts_.end() ? -1 : it->second.pingMs;
  }

  TcpProbe tcpAlive(const std::string& host, int port, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mu_);
    connects_.push_back({host, port, timeout});
    auto it = hosts_.find(host);
    if (it == hosts_.end()) return {};
    if (it->second.open.contains(port)) return {true, true};
    return {it->second.resetsClosed, false};
  }

  std::string reverseLookup(const std::string& ip) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = lookupHook_;
    }
    if (hook) hook(ip);
    std::lock_guard lock(mu_);
    auto it = hosts_.find(ip);
    return it == hosts_.end() ? std::string() : it->second.name;
  }

  // Called with the address at the start of every reverse lookup, outside
  // the fake's lock: a test may hold a scan there, in the middle.
  void onReverseLookup(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mu_);
    lookupHook_ = std::move(hook);
  }

  // All at once as far as the test can see: one call of the hook for all
  // of them.
  std::vector<TcpProbe> tcpAliveEach(const std::string& ip, const std::vector<int>& ports,
                                     std::chrono::milliseconds timeout) override {
    std::function<void(const std::string&, const std::vector<int>&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = connectEachHook_;
      connectEachCalls_.push_back({ip, ports, timeout});
    }
    if (hook) hook(ip, ports);
    std::vector<TcpProbe> probes;
    for (int port : ports) probes.push_back(tcpAlive(ip, port, timeout));
    return probes;
  }

  // Called with the address and ports at the start of every tcpAliveEach,
  // outside the fake's lock: a test may hold attempts there.
  void onConnectEach(std::function<void(const std::string&, const std::vector<int>&)> hook) {
    std::lock_guard lock(mu_);
    connectEachHook_ = std::move(hook);
  }
  struct ConnectEach {
    std::string ip;
    std::vector<int> ports;
    std::chrono::milliseconds timeout;
  };
  std::vector<ConnectEach> connectEachCalls() const {
    std::lock_guard lock(mu_);
    return connectEachCalls_;
  }

  std::optional<std::chrono::microseconds> connectTime(const std::string& host, int,
                                                       std::chrono::milliseconds) override {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(host);
    return it == hosts_.end() ? std::nullopt : it->second.connectTime;
  }

  struct Ping {
    std::string host;
    std::chrono::milliseconds timeout;
  };
  struct Connect {
    std::string host;
    int port;
    std::chrono::milliseconds timeout;
  };
  std::vector<Ping> pings() const {
    std::lock_guard lock(mu_);
    return pings_;
  }
  std::vector<Connect> connects() const {
    std::lock_guard lock(mu_);
    return connects_;
  }
  void forgetProbes() {
    std::lock_guard lock(mu_);
    pings_.clear();
    connects_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, FakeHost> hosts_;
  std::function<void(const std::string&)> lookupHook_;
  std::function<void(const std::string&, const std::vector<int>&)> connectEachHook_;
  std::vector<ConnectEach> connectEachCalls_;
  std::vector<Ping> pings_;
  std::vector<Connect> connects_;
};

class FakeNetworkTables final : public NetworkTables {
 public:
  void setGateway(std::string gateway) {
    std::lock_guard lock(mu_);
    gateway_ = std::move(gateway);
  }
  void setArp(std::map<std::string, std::string> arp) {
    std::lock_guard lock(mu_);
    arp_ = std::move(arp);
  }
  std::string defaultGateway() const override {
    std::lock_guard lock(mu_);
    return gateway_;
  }
  std::map<std::string, std::string> arpTable() const override {
    std::lock_guard lock(mu_);
    return arp_;
  }

 private:
  mutable std::mutex mu_;
  std::string gateway_;
  std::map<std::string, std::string> arp_;
};

}  // namespace brimol
