#include "monitor/device_type.h"

#include <re2/re2.h>

#include <algorithm>

namespace brimol {
namespace {

// Makers of IP cameras and video recorders, as they appear in vendor names
// and in the host names their devices give themselves.
const RE2& cameraMakers() {
  // Compiled once, by the first caller; RE2 matching is thread-safe.
  static const RE2 pattern(
      "(?i)hikvision|dahua|uniview|cp plus|xiongmai|reolink|ezviz|imou|axis|hanwha|vivotek|"
      "tvt|tiandy|milesight");
  return pattern;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string guessType(const Device& device, std::string_view gateway) {
  if (device.ip == gateway) return "router";

  const std::string text = lowerAscii(device.vendor) + " " + lowerAscii(device.hostname);
  auto has = [&](int port) {
    return std::find(device.openPorts.begin(), device.openPorts.end(), port) != device.openPorts.end();
  };
  auto contains = [&](std::string_view word) { return text.find(word) != std::string::npos; };

  if (RE2::PartialMatch(text, cameraMakers()) || has(37777) || has(34567) || (has(554) && has(8000)) || has(8899)) {
    return contains("nvr") || contains("dvr") ? "nvr" : "camera";
  }
  if (has(9100) || has(631) || has(515)) return "printer";
  if (has(8008)) return "tv";
  if (has(62078)) return "phone";
  if (has(3389) || has(445)) return "computer";
  if (has(5000) && contains("synology")) return "nas";
  return "unknown";
}

}  // namespace brimol
