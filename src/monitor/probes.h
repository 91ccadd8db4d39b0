// How the agent asks whether a host answers. The scan and the checks depend
// on this interface only; every failure is folded into the result.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/flavour.h"
#include "platform/ping_way.h"
#include "platform/tools.h"

namespace brimol {

struct TcpProbe {
  bool alive = false;  // the host answered the connection attempt at all
  bool open = false;   // the port accepted it
};

class Probes {
 public:
  virtual ~Probes() = default;
  // The round-trip time of one echo request in milliseconds, or -1.
  virtual double ping(const std::string& host, std::chrono::milliseconds timeout) = 0;
  // One TCP connection attempt; a refusal means alive but not open.
  virtual TcpProbe tcpAlive(const std::string& host, int port, std::chrono::milliseconds timeout) = 0;
  // One attempt to each of `ports` (at most 64) at the address `ip`, all at
  // once: the results in the order of `ports`.
  virtual std::vector<TcpProbe> tcpAliveEach(const std::string& ip, const std::vector<int>& ports,
                                             std::chrono::milliseconds timeout) = 0;
  // The host name of an address, without control characters; empty when
  // there is none.
  virtual std::string reverseLookup(const std::string& ip) = 0;
  // How long one TCP connection took to be accepted; none when it was not
  // (refused, silent, unreachable) within `timeout`.
  virtual std::optional<std::chrono::microseconds> connectTime(const std::string& host, int port,
                                                               std::chrono::milliseconds timeout) = 0;
};

// Pings over an ICMP socket of `pingWay`, or with the flavour's ping tool
// when that way is the tool or its socket can't be opened for a host.
class RealProbes final : public Probes {
 public:
  RealProbes(Tools& tools, const Flavour& flavour, PingWay pingWay)
      : tools_(tools), flavour_(flavour), pingWay_(pingWay) {}
  double ping(const std::string& host, std::chrono::milliseconds timeout) override;
  TcpProbe tcpAlive(const std::string& host, int port, std::chrono::milliseconds timeout) override;
  std::vector<TcpProbe> tcpAliveEach(const std::string& ip, const std::vector<int>& ports,
                                     std::chrono::milliseconds timeout) override;
  std::string reverseLookup(const std::string& ip) override;
  std::optional<std::chrono::microseconds> connectTime(const std::string& host, int port,
                                                       std::chrono::milliseconds timeout) override;

 private:
  Tools& tools_;
  const Flavour& flavour_;
  const PingWay pingWay_;
};

// The reply time in an echo tool's output, in the system's language
// ("time=23ms", "time<1ms", "Zeit=0,045 ms", "время=3мс"), or -1 when it
// shows none.
double pingReplyTime(const std::string& output);

// Whether `host` may be handed to a child process as one argument: not
// empty, not read as an option (a leading "-"), no white space or control
// characters.
bool isSafeHostArgument(const std::string& host);

}  // namespace brimol
