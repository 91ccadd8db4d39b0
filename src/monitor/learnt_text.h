// Text that a device tells of itself (a name, a model), made fit to store
// and show: every such text comes from the LAN and is untrusted.
#pragma once

#include <string>
#include <string_view>

namespace brimol {

// The most bytes a learnt name or model keeps: a DNS label's bound, and
// plenty for any name a person gives a device.
inline constexpr size_t kMaxLearntTextBytes = 63;

// `told` without control characters, without white space at either end,
// cut to kMaxLearntTextBytes without splitting a UTF-8 character.
std::string learntText(std::string_view told);

}  // namespace brimol
