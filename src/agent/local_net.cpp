/*
 * Turns the record's address and mask into the list of addresses a sweep probes. A prefix narrower
 * than /22 is raised to /22: for a /16 that gives a block of 1,024 addresses, of which 1,022 are
 * hosts.
 */
#include "agent/local_net.h"

#include "common/ipv4.h"

namespace brimol {

namespace {

constexpr int kWidestSweepPrefix = 22;  // a sweep covers at most 1,024 addresses

}  // namespace

std::vector<std::string> LocalNet::hosts() const {
  int prefix = prefixLength(mask);
  if (prefix < kWidestSweepPrefix) prefix = kWidestSweepPrefix;
  const uint64_t size = uint64_t{1} << (32 - prefix);
  const uint32_t blockMask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  const uint32_t first = address & blockMask;
  std::vector<std::string> hosts;
  // A /31 block (size 2) or /32 block (size 1) has no address left between its network and
  // broadcast addresses, so the list is empty.
  if (size < 3) return hosts;
  hosts.reserve(size - 2);
  for (uint64_t i = 1; i + 1 < size; ++i) hosts.push_back(dottedQuad(first + static_cast<uint32_t>(i)));
  return hosts;
}

}  // namespace brimol
