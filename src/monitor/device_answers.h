// What a device tells of itself when asked (by mDNS, NetBIOS and UPnP),
// and the name and model a person knows it by that the scan takes from it.
#pragma once

#include <optional>
#include <string>

#include "monitor/mdns_device_query.h"
#include "monitor/upnp_description.h"

namespace brimol {

struct DeviceAnswers {
  MdnsDeviceAnswers mdns;
  std::string netbiosName;              // its workstation name, as told; empty: none
  std::optional<UpnpDescription> upnp;  // its description, when it offered and gave one
};

// The first name told, in the order mDNS host name, NetBIOS name, UPnP
// friendlyName, made fit to keep (learntText); empty when none.
std::string answeredName(const DeviceAnswers& answers);

// Its model: the UPnP modelName, else the mDNS model=, made fit to keep;
// empty when none.
std::string answeredModel(const DeviceAnswers& answers);

}  // namespace brimol
