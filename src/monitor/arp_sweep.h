// The ARP sweep: which addresses of the watched network a device answers
// for, asked on the link itself. Every device on a local network must answer
// ARP to talk at all, so it finds the ones that drop every ping and every
// connection too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "monitor/arp_frame.h"
#include "platform/arp_link.h"
#include "platform/clock.h"

namespace brimol {

// agent/local_net.h; not included, so that the Windows files that use
// these headers compile without the JSON library the record brings.
struct LocalNet;

// What a sweep asks and from where.
struct ArpSweepPlan {
  MacAddress ownMac{};
  uint32_t ownIp = 0;             // host byte order, as every address here
  std::vector<uint32_t> targets;  // ascending; the agent's own address is not among them
};

// The plan for `net`: its hosts but the agent's own address; an error when
// the interface has no MAC to ask from.
Result<ArpSweepPlan> arpSweepPlan(const LocalNet& net);

struct ArpFound {
  std::string ip;  // dotted
  std::string mac;
  double latencyMs = 0;  // from the last request to the address to its reply
};

// Told of each address's first reply as it is taken, one at a time, on the
// sweep's own thread or threads; it must not hold the sweep up.
using ArpFoundHandler = std::function<void(const ArpFound&)>;

struct ArpSweepResult {
  std::vector<ArpFound> found;         // ascending by address
  std::vector<std::string> conflicts;  // "<ip> claimed by <first MAC> and <other MAC>", once per address
};

// Asks on `link` for every target, one request per millisecond at most, then
// once more for each that did not answer, and takes replies until 500 ms
// after the last request. A reply counts only for a target address, never
// from a MAC of all zeros or the broadcast address; an address that answers
// from a second MAC keeps its first, and the conflict is told once (it is
// what ARP spoofing looks like). The error of a request that could not be
// sent.
Result<ArpSweepResult> arpSweep(ArpLink& link, const Clock& clock, const ArpSweepPlan& plan,
                                const ArpFoundHandler& onFound);

// One question for one address the way the system asks it (Windows'
// SendARP): the MAC that answered and how long it took; none when none did.
struct ArpAnswer {
  MacAddress mac{};
  double latencyMs = 0;
};
using ArpQuestion = std::function<std::optional<ArpAnswer>(uint32_t target, uint32_t source)>;

// Asks `ask` for every target, 64 at a time, under the same rules for which
// answers count. `ask` must be safe to call side by side.
ArpSweepResult arpSweepByAsking(const ArpSweepPlan& plan, const ArpQuestion& ask, const ArpFoundHandler& onFound);

}  // namespace brimol
