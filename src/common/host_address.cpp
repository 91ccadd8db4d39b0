#include "common/host_address.h"

#include "common/ip_address.h"
#include "common/ipv4.h"

namespace brimol {

namespace {

bool isHostName(std::string_view text) {
  if (text.empty() || text.size() > 253 || text.front() == '-') return false;
  for (char c : text) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

bool isHostAddress(std::string_view text) {
  return parseIpv4(text).has_value() || parseIpv6(text).has_value() || isHostName(text);
}

}  // namespace brimol
