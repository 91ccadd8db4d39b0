#include "monitor/device_type.h"

#include <re2/re2.h>

#include <algorithm>

#include "common/ascii_case.h"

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

bool offers(const DeviceAnswers& answers, std::string_view service) {
  const std::vector<std::string>& services = answers.mdns.services;
  return std::find(services.begin(), services.end(), service) != services.end();
}

// Whether the device's UPnP type is the standard `type`, any version.
bool isUpnp(const DeviceAnswers& answers, std::string_view type) {
  if (!answers.upnp) return false;
  const std::string want = "urn:schemas-upnp-org:device:" + std::string(type) + ":";
  return answers.upnp->deviceType.starts_with(want);
}

// The rows a. to h. above.
std::string typeFromAnswers(const DeviceAnswers& a, std::string_view model) {
  const bool sharesFiles = offers(a, "_smb._tcp") || !a.netbiosName.empty();
  if (isUpnp(a, "InternetGatewayDevice")) return "router";
  if (offers(a, "_ipp._tcp") || offers(a, "_printer._tcp") || offers(a, "_pdl-datastream._tcp") ||
      isUpnp(a, "Printer")) {
    return "printer";
  }
  if (offers(a, "_adisk._tcp") || (isUpnp(a, "MediaServer") && sharesFiles)) return "nas";
  if (model.starts_with("iPhone")) return "phone";
  if (sharesFiles) return "computer";
  if (offers(a, "_googlecast._tcp") || offers(a, "_airplay._tcp") || isUpnp(a, "MediaRenderer")) return "tv";
  if (offers(a, "_companion-link._tcp")) return "phone";
  return "unknown";
}

}  // namespace

std::string guessType(const Device& device, std::string_view gateway, const DeviceAnswers& answers) {
  if (device.ip == gateway) return "router";

  const std::string text = asciiLowered(device.vendor) + " " + asciiLowered(device.hostname);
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
  return typeFromAnswers(answers, device.model);
}

}  // namespace brimol
