#include "monitor/device_type.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

constexpr const char* kGateway = "192.168.1.1";

struct Case {
  const char* what;
  const char* ip;
  const char* vendor;
  const char* hostname;
  std::vector<int> ports;
  const char* type;
};

Device deviceOf(const Case& c) {
  Device d;
  d.ip = c.ip;
  d.vendor = c.vendor;
  d.hostname = c.hostname;
  d.openPorts = c.ports;
  return d;
}

TEST(GuessType, RulesInOrder) {
  const Case cases[] = {
      // 1: the gateway
      {"the gateway", "192.168.1.1", "", "", {}, "router"},
      {"the gateway with camera ports", "192.168.1.1", "Hangzhou Hikvision", "nvr", {554, 8000}, "router"},
      {"an address that merely starts like the gateway", "192.168.1.10", "", "", {}, "unknown"},
      // 2: camera makers and camera ports
      {"a camera maker's vendor name", "192.168.1.20", "Hangzhou Hikvision", "", {}, "camera"},
      {"a maker in the host name", "192.168.1.20", "", "reolink-e1", {80}, "camera"},
      {"a maker in capitals", "192.168.1.20", "ZHEJIANG DAHUA", "", {}, "camera"},
      {"a maker whose name holds a space", "192.168.1.20", "CP PLUS", "", {}, "camera"},
      {"a maker's name inside another word", "192.168.1.20", "Stereotaxis", "", {}, "camera"},
      {"uniview", "192.168.1.20", "Zhejiang Uniview", "", {}, "camera"},
      {"xiongmai", "192.168.1.20", "Hangzhou Xiongmai", "", {}, "camera"},
      {"ezviz", "192.168.1.20", "Hangzhou Ezviz Software", "", {}, "camera"},
      {"imou", "192.168.1.20", "", "imou-ranger", {}, "camera"},
      {"hanwha", "192.168.1.20", "Hanwha Vision", "", {}, "camera"},
      {"vivotek", "192.168.1.20", "VIVOTEK", "", {}, "camera"},
      {"tvt", "192.168.1.20", "Shenzhen TVT", "", {}, "camera"},
      {"tiandy", "192.168.1.20", "Tiandy", "", {}, "camera"},
      {"milesight", "192.168.1.20", "", "Milesight-cam", {}, "camera"},
      {"port 37777", "192.168.1.20", "", "", {37777}, "camera"},
      {"port 34567", "192.168.1.20", "", "", {34567}, "camera"},
      {"port 8899", "192.168.1.20", "", "", {8899}, "camera"},
      {"ports 554 and 8000", "192.168.1.20", "", "", {8000, 80, 554}, "camera"},
      {"554 without 8000", "192.168.1.20", "", "", {554}, "unknown"},
      {"8000 without 554", "192.168.1.20", "", "", {8000}, "unknown"},
      {"an nvr host with 37777", "192.168.1.21", "", "nvr-hall", {37777}, "nvr"},
      {"the same host with only 80", "192.168.1.21", "", "nvr-hall", {80}, "unknown"},
      {"dvr in the host name of a maker's device", "192.168.1.21", "Zhejiang Dahua", "DVR-Garage", {}, "nvr"},
      {"nvr in the vendor name", "192.168.1.21", "Hikvision NVR", "", {}, "nvr"},
      {"a camera beats a printer", "192.168.1.20", "Axis Communications AB", "", {9100}, "camera"},
      // 3 to 7
      {"port 9100", "192.168.1.30", "", "", {9100}, "printer"},
      {"port 631", "192.168.1.30", "", "", {631}, "printer"},
      {"port 515", "192.168.1.30", "", "", {515}, "printer"},
      {"an nvr name with a printer port", "192.168.1.30", "", "nvr-hall", {9100}, "printer"},
      {"port 8008", "192.168.1.31", "", "", {8008}, "tv"},
      {"a printer beats a tv", "192.168.1.31", "", "", {8008, 631}, "printer"},
      {"port 62078", "192.168.1.50", "Apple", "", {62078}, "phone"},
      {"a tv beats a phone", "192.168.1.50", "", "", {62078, 8008}, "tv"},
      {"port 3389", "192.168.1.40", "", "", {3389}, "computer"},
      {"port 445", "192.168.1.40", "", "", {445}, "computer"},
      {"a phone beats a computer", "192.168.1.40", "", "", {445, 62078}, "phone"},
      {"Synology with 445 and 5000", "192.168.1.60", "Synology", "", {445, 5000}, "computer"},
      {"Synology with 5000 alone", "192.168.1.60", "Synology", "", {5000}, "nas"},
      {"synology in the host name", "192.168.1.60", "", "SYNOLOGY-DS220", {5000}, "nas"},
      {"Synology without 5000", "192.168.1.60", "Synology", "", {5001}, "unknown"},
      {"5000 without synology", "192.168.1.60", "", "", {5000}, "unknown"},
      // 8
      {"nothing known", "192.168.1.70", "", "", {}, "unknown"},
      {"a vendor and ports that say nothing", "192.168.1.70", "Intel Corporate", "laptop", {22, 80}, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guessType(deviceOf(c), kGateway), c.type) << c.what;
  }
}

TEST(GuessType, NoGatewayKnown) {
  Device d;
  d.ip = "192.168.1.1";
  d.openPorts = {9100};
  EXPECT_EQ(guessType(d, ""), "printer");
}

}  // namespace
}  // namespace brimol

namespace brimol {
namespace {

UpnpDescription upnpOfType(const char* type) {
  UpnpDescription d;
  d.deviceType = std::string("urn:schemas-upnp-org:device:") + type + ":1";
  return d;
}

// Where the rules above say unknown, what the device told decides; where
// they say anything else, they hold.
TEST(GuessType, AnswersDecideWhereTheRulesSayUnknown) {
  struct AnswerCase {
    const char* what;
    std::vector<int> ports;
    DeviceAnswers answers;
    const char* model;
    const char* type;
  };
  const AnswerCase cases[] = {
      {"nothing told", {}, {}, "", "unknown"},
      {"an internet gateway", {}, {.upnp = upnpOfType("InternetGatewayDevice")}, "", "router"},
      {"an IPP printer", {}, {.mdns = {.services = {"_ipp._tcp"}}}, "", "printer"},
      {"an LPD printer", {}, {.mdns = {.services = {"_printer._tcp"}}}, "", "printer"},
      {"a raw-port printer", {}, {.mdns = {.services = {"_pdl-datastream._tcp"}}}, "", "printer"},
      {"a UPnP printer", {}, {.upnp = upnpOfType("Printer")}, "", "printer"},
      {"a Time Machine disk", {}, {.mdns = {.services = {"_adisk._tcp"}}}, "", "nas"},
      {"a media server with a NetBIOS name", {}, {.netbiosName = "NAS", .upnp = upnpOfType("MediaServer")}, "", "nas"},
      {"a media server sharing by SMB",
       {},
       {.mdns = {.services = {"_smb._tcp"}}, .upnp = upnpOfType("MediaServer")},
       "",
       "nas"},
      {"a media server alone", {}, {.upnp = upnpOfType("MediaServer")}, "", "unknown"},
      {"an iPhone by its model",
       {},
       {.mdns = {.services = {"_companion-link._tcp", "_smb._tcp"}}},
       "iPhone14,2",
       "phone"},
      {"a NetBIOS workstation", {}, {.netbiosName = "STUDY-PC"}, "", "computer"},
      {"an SMB share", {}, {.mdns = {.services = {"_smb._tcp"}}}, "", "computer"},
      {"a Mac: file sharing before its screens and companion link",
       {},
       {.mdns = {.services = {"_airplay._tcp", "_companion-link._tcp", "_smb._tcp"}}},
       "MacBookPro18,1",
       "computer"},
      {"a cast target", {}, {.mdns = {.services = {"_googlecast._tcp"}}}, "", "tv"},
      {"an Apple TV: its screen before its companion link",
       {},
       {.mdns = {.services = {"_companion-link._tcp", "_airplay._tcp"}}},
       "AppleTV6,2",
       "tv"},
      {"a media renderer", {}, {.upnp = upnpOfType("MediaRenderer")}, "", "tv"},
      {"a companion link alone", {}, {.mdns = {.services = {"_companion-link._tcp"}}}, "", "phone"},
      {"a UPnP type of another maker's schema",
       {},
       {.upnp = UpnpDescription{.deviceType = "urn:x:device:Printer:1"}},
       "",
       "unknown"},
      {"the rules first: port 3389 on a printer's answers",
       {3389},
       {.mdns = {.services = {"_ipp._tcp"}}},
       "",
       "computer"},
      {"the rules first: port 9100 on a NetBIOS name", {9100}, {.netbiosName = "PRN"}, "", "printer"},
  };
  for (const AnswerCase& c : cases) {
    Device device;
    device.ip = "192.168.1.40";
    device.openPorts = c.ports;
    device.model = c.model;
    EXPECT_EQ(guessType(device, kGateway, c.answers), c.type) << c.what;
  }
}

}  // namespace
}  // namespace brimol
