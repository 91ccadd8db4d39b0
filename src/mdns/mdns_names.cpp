#include "mdns/mdns_names.h"

#include "common/ascii_case.h"
#include "common/utf8_prefix.h"
#include "common/version.h"

namespace brimol {

namespace {

// `label` cut to kMaxLabelBytes before the character that would cross that
// bound, or `ifEmpty` when it is empty. Bytes that are not UTF-8 are cut at
// the bound itself.
std::string usableLabel(std::string_view label, std::string_view ifEmpty) {
  if (label.empty()) return std::string(ifEmpty);
  return std::string(utf8Prefix(label, kMaxLabelBytes));
}

}  // namespace

std::string mdnsInstanceName(std::string_view agentName) {
  std::string label(agentName);
  for (char& c : label) {
    if (c == '.') c = ' ';
  }
  return usableLabel(label, kProductName) + "." + std::string(kBrimolServiceType);
}

std::string mdnsHostName(std::string_view agentName) {
  std::string host(agentName);
  for (char& c : host) {
    c = c == ' ' ? '-' : asciiLower(c);
  }
  host += "-brimol";
  std::string name;
  std::string_view rest = host;
  for (;;) {
    const size_t dot = rest.find('.');
    name += usableLabel(rest.substr(0, dot), "-");
    name += '.';
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return name + "local.";
}

}  // namespace brimol
