/*
 * Decides whether a text may name a host by trying it as IPv4, then as IPv6, then as a DNS name.
 * The name check cuts the text at dots, checks each label in turn, and then refuses a name whose
 * last label reads as a number.
 */
#include "common/host_address.h"

#include <algorithm>

#include "common/ip_address.h"
#include "common/ipv4.h"

namespace brimol {

namespace {

constexpr size_t kMaxHostNameBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return isLetterOrDigit(c) || c == '-'; });
}

// A label the system's resolver reads as a number ("1", "0x7f"): a name
// ending in one is taken for an IPv4 address ("0x7f.1" is 127.0.0.1).
bool isNumber(std::string_view label) {
  // "0x" on its own (two bytes) falls through to the decimal check and fails on the 'x', so it is
  // a name label; "0x7f" is a number.
  if (label.size() > 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    return std::all_of(label.begin() + 2, label.end(), isHexDigit);
  }
  return std::all_of(label.begin(), label.end(), isDigit);
}

bool isHostName(std::string_view text) {
  // A single trailing dot is dropped before the 253-byte limit applies. A second dot leaves an
  // empty last label, which fails isLabel.
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxHostNameBytes) return false;
  std::string_view last;
  // Each round takes the text up to the next dot as a label. "a..b" yields an empty label and
  // fails; after the loop, `last` holds the final label for the number test.
  for (std::string_view rest = text;;) {
    const size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!isLabel(last)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return !isNumber(last);
}

}  // namespace

bool isHostAddress(std::string_view text) {
  return parseIpv4(text).has_value() || parseIpv6(text).has_value() || isHostName(text);
}

}  // namespace brimol
