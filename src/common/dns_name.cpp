#include "common/dns_name.h"

namespace brimol {

namespace {

// A name with this many pointers is a loop (or built to look like one); a
// real packet needs one or two per name.
constexpr int kMaxPointers = 20;

// A length byte with both top bits set starts a two-byte pointer.
constexpr uint8_t kPointerBits = 0xC0;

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
  bool followed = false;
  size_t afterFirstPointer = 0;
  int pointers = 0;
  while (position < packet.size() && pointers < kMaxPointers) {
    const uint8_t length = packet[position];
    if (length == 0) {
      ++position;
      break;
    }
    if ((length & kPointerBits) == kPointerBits && position + 1 < packet.size()) {
      if (!followed) afterFirstPointer = position + 2;
      followed = true;
      ++pointers;
      position = (static_cast<size_t>(length & ~kPointerBits) << 8) | packet[position + 1];
      continue;
    }
    if (length > packet.size() - position - 1) break;
    name.append(reinterpret_cast<const char*>(packet.data() + position + 1), length);
    name += '.';
    position += 1 + length;
  }
  const size_t next = followed ? afterFirstPointer : position;
  if (name.empty()) return {".", next};
  return {std::move(name), next};
}

}  // namespace brimol
