// How a scan asks the local link who is there, where this process may: by
// ARP. Chosen once at start; without it, scans sweep by ping and TCP.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "monitor/arp_sweep.h"
#include "platform/clock.h"

namespace brimol {

class LinkSweep {
 public:
  virtual ~LinkSweep() = default;
  // Every device on `net` that answers ARP, each also told to `onFound` as
  // it answers; the error that kept the sweep from running this time.
  virtual Result<ArpSweepResult> sweep(const LocalNet& net, const ArpFoundHandler& onFound) = 0;
};

struct LinkSweepChoice {
  std::unique_ptr<LinkSweep> sweep;  // null: scans sweep by ping and TCP
  std::string logMessage;            // the start-up log line that says which way
};

// The system's own way where this process may use it: a packet socket on
// Linux (root or CAP_NET_RAW), opened for each scan on the watched
// interface and closed at its end; SendARP on Windows, 64 addresses at a
// time, where it is more than a stub.
LinkSweepChoice chooseLinkSweep(const Clock& clock);

}  // namespace brimol
