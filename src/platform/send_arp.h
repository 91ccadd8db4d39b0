// Windows' own ARP question, SendARP: it needs no administrator rights, and
// answers from the system's ARP cache or by asking the link (which takes a
// few seconds for an address where no device is). Built on Windows only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace brimol {

struct SendArpAnswer {
  std::array<uint8_t, 6> mac{};
  std::chrono::microseconds took{};
};

// Asks for `target` from `source` (host byte order); none when no device
// answered or the call failed.
std::optional<SendArpAnswer> sendArp(uint32_t target, uint32_t source);

// Whether SendARP does its work here: Wine, for one, has it only as a stub
// that refuses every call.
bool sendArpWorks();

}  // namespace brimol
