/*
 * Finds which addresses of a local network answer ARP, in one of two ways. arpSweep sends paced
 * requests on a raw link and reads the replies. arpSweepByAsking hands each address to a caller's
 * question function across threads. Both feed one Answers object. It keeps a reply only for a
 * target other than the agent's own address and only from a real station MAC. It keeps the first
 * MAC per address and reports it through the handler, and records a later, different MAC once as a
 * conflict.
 */
#include "monitor/arp_sweep.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fmt/core.h>

#include "agent/local_net.h"
#include "common/ipv4.h"
#include "common/parallel_for.h"

namespace brimol {

namespace {

using namespace std::chrono_literals;

constexpr auto kRequestGap = 1ms;  // at most 1,000 requests a second
constexpr auto kReplyTail = 500ms;
constexpr size_t kQuestionsInFlight = 64;

// An all-zero or all-FF MAC belongs to no device; replies from either are dropped.
bool isNoStation(const MacAddress& mac) {
  const bool zero = std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0x00; });
  const bool broadcast = std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0xFF; });
  return zero || broadcast;
}

// The answers of one sweep, under its rules: which address a reply may
// speak for, which MAC it may come from, and that the first MAC stays.
class Answers {
 public:
  Answers(const ArpSweepPlan& plan, const ArpFoundHandler& onFound) : plan_(plan), onFound_(onFound) {}

  void take(uint32_t ip, const MacAddress& mac, double latencyMs) {
    if (ip == plan_.ownIp || isNoStation(mac)) return;
    // Requires plan_.targets sorted ascending. Addresses outside the list, such as the block's
    // network and broadcast addresses, are dropped.
    if (!std::binary_search(plan_.targets.begin(), plan_.targets.end(), ip)) return;
    const auto [it, isNew] = found_.try_emplace(ip, Found{mac, latencyMs});
    if (isNew) {
      if (onFound_) onFound_({dottedQuad(ip), macText(mac), latencyMs});
      return;
    }
    // The same MAC again is ignored; only the first different MAC is told, naming it with the kept
    // one. Replies from 61, 62, 62 and 63 for one address leave a single line: 61 and 62.
    if (it->second.mac == mac || !conflicted_.insert(ip).second) return;
    conflicts_.push_back(fmt::format("{} claimed by {} and {}", dottedQuad(ip), macText(it->second.mac), macText(mac)));
  }

  bool answered(uint32_t ip) const { return found_.contains(ip); }

  ArpSweepResult result() const {
    ArpSweepResult result;
    result.found.reserve(found_.size());
    for (const auto& [ip, f] : found_) result.found.push_back({dottedQuad(ip), macText(f.mac), f.latencyMs});
    result.conflicts = conflicts_;
    return result;
  }

 private:
  struct Found {
    MacAddress mac;
    double latencyMs;
  };
  const ArpSweepPlan& plan_;
  const ArpFoundHandler& onFound_;
  std::map<uint32_t, Found> found_;  // ascending by address
  std::set<uint32_t> conflicted_;
  std::vector<std::string> conflicts_;
};

double millisecondsBetween(SteadyTime from, SteadyTime to) {
  // Truncated to whole microseconds before dividing, so 2300 µs gives 2.3.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count()) / 1000.0;
}

}  // namespace

Result<ArpSweepPlan> arpSweepPlan(const LocalNet& net) {
  const std::optional<MacAddress> mac = parseMacText(net.mac);
  if (!mac) return Error(fmt::format("{} has no MAC address", net.iface));
  ArpSweepPlan plan;
  plan.ownMac = *mac;
  plan.ownIp = net.address;
  for (const std::string& host : net.hosts()) {
    const std::optional<uint32_t> ip = parseIpv4(host);
    if (ip && *ip != net.address) plan.targets.push_back(*ip);
  }
  return plan;
}

Result<ArpSweepResult> arpSweep(ArpLink& link, const Clock& clock, const ArpSweepPlan& plan,
                                const ArpFoundHandler& onFound) {
  Answers answers(plan, onFound);
  std::map<uint32_t, SteadyTime> askedAt;
  // Reads what arrives until `until`; a link that keeps delivering frames
  // past it does not hold the requests back: at most one more is read.
  auto collectUntil = [&](SteadyTime until) {
    // A do-while, so when the clock is already past `until` the body still runs once. That reads
    // at most one waiting frame before the next request.
    do {
      const std::optional<std::string> frame = link.receive(until);
      if (!frame) return;
      const std::optional<ArpReply> reply = parseArpReply(*frame);
      if (!reply) continue;
      const auto asked = askedAt.find(reply->ip);
      // Replies for a target not yet asked in this sweep are dropped too.
      if (asked == askedAt.end()) continue;  // no request of this sweep went there
      answers.take(reply->ip, reply->mac, millisecondsBetween(asked->second, clock.steadyNow()));
    } while (clock.steadyNow() < until);
  };
  SteadyTime nextRequest = clock.steadyNow();
  // Starts at the first slot, so an empty target list still waits the 500 ms tail.
  SteadyTime lastRequest = nextRequest;
  for (int round = 0; round < 2; ++round) {
    for (uint32_t target : plan.targets) {
      // With 253 silent targets the requests go out at 0 to 505 ms and the sweep ends at 1005 ms.
      if (round > 0 && answers.answered(target)) continue;
      collectUntil(nextRequest);
      // A failed send ends the sweep at once, and the replies taken so far are dropped with it.
      if (Status sent = link.send(arpRequestFrame(plan.ownMac, plan.ownIp, target)); !sent) return sent.error();
      lastRequest = clock.steadyNow();
      // Overwritten on the repeat, so latency counts from the last request to that address.
      askedAt[target] = lastRequest;
      nextRequest = lastRequest + kRequestGap;
    }
  }
  collectUntil(lastRequest + kReplyTail);
  return answers.result();
}

ArpSweepResult arpSweepByAsking(const ArpSweepPlan& plan, const ArpQuestion& ask, const ArpFoundHandler& onFound) {
  Answers answers(plan, onFound);
  std::mutex mu;
  parallelFor(plan.targets.size(), kQuestionsInFlight, [&](size_t i) {
    const uint32_t target = plan.targets[i];
    const std::optional<ArpAnswer> answer = ask(target, plan.ownIp);
    if (!answer) return;
    // Serialises take, so the handler runs one call at a time and Answers' containers are never
    // touched side by side.
    std::lock_guard lock(mu);
    answers.take(target, answer->mac, answer->latencyMs);
  });
  return answers.result();
}

}  // namespace brimol
