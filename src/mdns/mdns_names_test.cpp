#include "mdns/mdns_names.h"

#include <gtest/gtest.h>

#include "common/dns_name.h"

namespace brimol {
namespace {

std::string times(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

TEST(MdnsNamesTest, InstanceAndHostNamesOfAnAgentName) {
  struct Case {
    std::string agentName;
    std::string instance;
    std::string host;
  };
  const std::string a60 = times(60, "a");
  const Case cases[] = {
      {"Office PC", "Office PC._brimol._tcp.local.", "office-pc-brimol.local."},
      // A "." divides the host name, not the instance name.
      {"My.Box Two", "My Box Two._brimol._tcp.local.", "my.box-two-brimol.local."},
      // Only ASCII letters are lowered and only spaces replaced.
      {"Caf\xC3\xA9 \xC3\x9C"
       "ber_2+x",
       "Caf\xC3\xA9 \xC3\x9C"
       "ber_2+x._brimol._tcp.local.",
       "caf\xC3\xA9-\xC3\x9C"
       "ber_2+x-brimol.local."},
      {"  Two  spaces", "  Two  spaces._brimol._tcp.local.", "--two--spaces-brimol.local."},
      // Empty labels: the instance gets the product's name, a host label "-".
      {"", "Brimol Agent._brimol._tcp.local.", "-brimol.local."},
      {".Box", " Box._brimol._tcp.local.", "-.box-brimol.local."},
      {"a..b", "a  b._brimol._tcp.local.", "a.-.b-brimol.local."},
      {"a..", "a  ._brimol._tcp.local.", "a.-.-brimol.local."},
      {".", " ._brimol._tcp.local.", "-.-brimol.local."},
      // Labels over 63 bytes are cut to 63; "-brimol" goes with the rest.
      {times(70, "A"), times(63, "A") + "._brimol._tcp.local.", times(63, "a") + ".local."},
      {times(70, "b") + ".x", times(70, "b").substr(0, 63) + "._brimol._tcp.local.",
       times(63, "b") + ".x-brimol.local."},
      {times(56, "c"), times(56, "c") + "._brimol._tcp.local.", times(56, "c") + "-brimol.local."},
      {times(57, "c"), times(57, "c") + "._brimol._tcp.local.", times(56, "c") + "c-brimo.local."},
      // ... never inside a UTF-8 character: é is two bytes, € three, the
      // emoji four; each straddles byte 63 and is left out whole.
      {a60 + "aa\xC3\xA9", a60 + "aa._brimol._tcp.local.", a60 + "aa.local."},
      {a60 + "a\xE2\x82\xAC", a60 + "a._brimol._tcp.local.", a60 + "a.local."},
      {a60 + "\xF0\x9F\x98\x80", a60 + "._brimol._tcp.local.", a60 + ".local."},
      // A character that ends at byte 63 stays.
      {a60 + "a\xC3\xA9z", a60 + "a\xC3\xA9._brimol._tcp.local.", a60 + "a\xC3\xA9.local."},
      {a60 + "\xE2\x82\xAC"
             "z",
       a60 + "\xE2\x82\xAC._brimol._tcp.local.", a60 + "\xE2\x82\xAC.local."},
      // Bytes that are not UTF-8 are cut at the bound itself.
      {times(70, "\x80"), times(63, "\x80") + "._brimol._tcp.local.", times(63, "\x80") + ".local."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mdnsInstanceName(c.agentName), c.instance) << c.agentName;
    EXPECT_EQ(mdnsHostName(c.agentName), c.host) << c.agentName;
  }
}

// Whatever the agent's name, both names encode with every label 1 to 63
// bytes, and read back as they were.
TEST(MdnsNamesTest, EveryLabelOfEitherNameIsOneToSixtyThreeBytes) {
  const std::string names[] = {"",
                               ".",
                               "..",
                               "a.",
                               ".a",
                               times(200, "x"),
                               times(100, "\xC3\xA9"),
                               times(40, "ab.") + times(30, "\xE2\x82\xAC") + ". "};
  for (const std::string& agentName : names) {
    for (const std::string& name : {mdnsInstanceName(agentName), mdnsHostName(agentName)}) {
      const std::vector<uint8_t> encoded = encodeName(name);
      for (size_t i = 0; encoded[i] != 0; i += 1 + encoded[i]) {
        EXPECT_LE(encoded[i], kMaxLabelBytes) << name;
      }
      EXPECT_EQ(readName(encoded, 0).name, name);
    }
  }
}

}  // namespace
}  // namespace brimol
