// The kind of a found device, guessed from what a scan learnt about it.
#pragma once

#include <string>
#include <string_view>

#include "agent/state.h"
#include "monitor/device_answers.h"

namespace brimol {

// Puts a device into one of "router", "camera", "nvr", "printer", "tv",
// "phone", "computer", "nas" or "unknown" from its IP, Vendor, Hostname and
// OpenPorts. The names are read as one text, the lower-cased Vendor, a space
// and the lower-cased Hostname. The first rule that holds decides:
//  1. its IP is `gateway`: router;
//  2. a camera maker's name anywhere in the text (inside words too), or port
//     37777, 34567 or 8899 open, or both 554 and 8000: nvr when the text
//     holds "nvr" or "dvr", else camera;
//  3. port 9100, 631 or 515: printer;
//  4. port 8008: tv;
//  5. port 62078: phone;
//  6. port 3389 or 445: computer;
//  7. port 5000 and "synology" in the vendor or host name: nas;
//  8. otherwise unknown.
// Where these say unknown, what the device told when asked decides, the
// first row that holds:
//  a. UPnP InternetGatewayDevice: router;
//  b. mDNS _ipp._tcp, _printer._tcp or _pdl-datastream._tcp, or UPnP
//     Printer: printer;
//  c. mDNS _adisk._tcp, or UPnP MediaServer from a device that also offers
//     file sharing (mDNS _smb._tcp or a NetBIOS name): nas;
//  d. a model (the stored one, Device::model) that is an iPhone: phone;
//  e. a NetBIOS workstation name, or mDNS _smb._tcp: computer;
//  f. mDNS _googlecast._tcp or _airplay._tcp, or UPnP MediaRenderer: tv;
//  g. mDNS _companion-link._tcp: phone;
//  h. otherwise unknown.
// (A Mac offers _smb, _airplay and _companion-link at once, an Apple TV
// _airplay and _companion-link: hence file sharing before the screens, and
// the screens before the phones' companion link.) UPnP device types are
// matched as "urn:schemas-upnp-org:device:<type>:<version>".
// Takes no lock; safe to call from many threads at once.
std::string guessType(const Device& device, std::string_view gateway, const DeviceAnswers& answers = {});

}  // namespace brimol
