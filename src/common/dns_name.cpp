#include "common/dns_name.h"

#include <algorithm>
#include <array>

#include "common/ascii_case.h"

namespace brimol {

namespace {

// A name with this many pointers is a loop (or built to look like one); a
// real packet needs one or two per name.
constexpr int kMaxPointers = 20;

// A length byte with both top bits set starts a two-byte pointer.
constexpr uint8_t kPointerBits = 0xC0;

bool isPointer(std::span<const uint8_t> packet, size_t position) {
  return (packet[position] & kPointerBits) == kPointerBits && position + 1 < packet.size();
}

size_t pointerTarget(std::span<const uint8_t> packet, size_t position) {
  return (static_cast<size_t>(packet[position] & ~kPointerBits) << 8) | packet[position + 1];
}

struct Walked {
  size_t next = 0;
  bool complete = false;
  int pointers = 0;  // followed
};

// Hands each label of the name at `position` to `onLabel` in order,
// following at most `maxPointers` pointers, until the zero byte
// (complete), a refusal (see readName), or `onLabel` returning false (not
// complete).
template <class OnLabel>
Walked walkName(std::span<const uint8_t> packet, size_t position, int maxPointers, OnLabel onLabel) {
  bool followed = false;
  size_t afterFirstPointer = 0;
  int pointers = 0;
  size_t bytes = 1;  // the zero byte at the end
  bool complete = false;
  while (position < packet.size()) {
    const uint8_t length = packet[position];
    if (length == 0) {
      ++position;
      complete = true;
      break;
    }
    if (isPointer(packet, position)) {
      if (!followed) afterFirstPointer = position + 2;
      followed = true;
      if (pointers == maxPointers) break;
      ++pointers;
      position = pointerTarget(packet, position);
      continue;
    }
    if (length > packet.size() - position - 1) break;
    bytes += 1 + length;
    if (bytes > kMaxDnsNameBytes) break;
    const std::string_view label(reinterpret_cast<const char*>(packet.data() + position + 1), length);
    position += 1 + length;
    if (!onLabel(label)) break;
  }
  return {followed ? afterFirstPointer : position, complete, pointers};
}

}  // namespace

std::vector<uint8_t> encodeName(std::string_view name) {
  std::vector<uint8_t> out;
  if (name.ends_with('.')) name.remove_suffix(1);
  while (!name.empty()) {
    const size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  out.push_back(0);
  return out;
}

ReadName readName(std::span<const uint8_t> packet, size_t position) {
  std::string name;
  const Walked walked = walkName(packet, position, kMaxPointers, [&name](std::string_view label) {
    name.append(label);
    name += '.';
    return true;
  });
  if (name.empty()) return {".", walked.next, walked.complete};
  return {std::move(name), walked.next, walked.complete};
}

std::optional<size_t> matchName(std::span<const uint8_t> packet, size_t position,
                                std::span<const std::string_view> candidates, int& pointersLeft) {
  // What each candidate has left to match, or none once a label differed.
  std::array<std::optional<std::string_view>, kMaxNameCandidates> left;
  const size_t count = std::min(candidates.size(), left.size());
  for (size_t i = 0; i < count; ++i) {
    left[i] = candidates[i].ends_with('.') ? candidates[i].substr(0, candidates[i].size() - 1) : candidates[i];
  }
  const Walked walked =
      walkName(packet, position, std::min(kMaxPointers, pointersLeft), [&left](std::string_view label) {
        bool any = false;
        for (std::optional<std::string_view>& rest : left) {
          if (!rest) continue;
          const size_t dot = rest->find('.');
          if (rest->empty() || !equalsIgnoringAsciiCase(label, rest->substr(0, dot))) {
            rest.reset();
            continue;
          }
          *rest = dot == std::string_view::npos ? std::string_view() : rest->substr(dot + 1);
          any = true;
        }
        return any;
      });
  pointersLeft -= walked.pointers;
  if (!walked.complete) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    if (left[i] && left[i]->empty()) return i;
  }
  return std::nullopt;
}

std::optional<size_t> nameEnd(std::span<const uint8_t> packet, size_t position) {
  while (position < packet.size()) {
    const uint8_t length = packet[position];
    if (length == 0) return position + 1;
    if (isPointer(packet, position)) return position + 2;
    if (length > packet.size() - position - 1) return std::nullopt;
    position += 1 + length;
  }
  return std::nullopt;
}

}  // namespace brimol
