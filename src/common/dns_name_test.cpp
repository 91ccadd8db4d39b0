#include "common/dns_name.h"

#include <gtest/gtest.h>

#include "testing/wire_text.h"

namespace brimol {
namespace {

using test::hexText;
using test::wire;

TEST(DnsNameTest, EncodeNameWritesEachLabelWithItsLength) {
  struct Case {
    std::string name;
    std::string want;  // wire text
  };
  const Case cases[] = {
      {"_brimol._tcp.local.", "07 '_brimol' 04 '_tcp' 05 'local' 00"},
      {"_brimol._tcp.local", "07 '_brimol' 04 '_tcp' 05 'local' 00"},  // the trailing "." is optional
      {"Office PC._brimol._tcp.local.", "09 'Office PC' 07 '_brimol' 04 '_tcp' 05 'local' 00"},
      {"a", "01 'a' 00"},
      {std::string(63, 'x') + ".y", "3F '" + std::string(63, 'x') + "' 01 'y' 00"},
      {"", "00"},
      {".", "00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexText(encodeName(c.name)), hexText(wire(c.want))) << c.name;
  }
}

// Two questions as a browser sends them: the second one's name ends in a
// pointer to "local" in the first (offset 25 = 0x19).
//   offset 12: 07 _brimol 04 _tcp 05 local 00, type and class to 35
//   offset 36: 09 _services 07 _dns-sd 04 _udp, the pointer at 59, then
//              type and class to 64
//   offset 65: a name that is only a pointer, to the first question
const std::vector<uint8_t> kQuestions = wire(
    "0000 0000 0002 0000 0000 0000"
    "07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001"
    "09 '_services' 07 '_dns-sd' 04 '_udp' C0 19 000C 0001"
    "C0 0C 000C 0001");

TEST(DnsNameTest, ReadNameStopsAtTheEndOfEveryMalformedName) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    size_t position;
    std::string name;
    size_t next;
  };
  const Case cases[] = {
      {"a plain name", wire("03 'www' 07 'example' 03 'com' 00 0001"), 0, "www.example.com.", 17},
      {"a name that starts inside the packet", wire("AA BB 01 'a' 00"), 2, "a.", 5},
      {"the root", wire("00"), 0, ".", 1},
      {"a question's name", kQuestions, 12, "_brimol._tcp.local.", 32},
      {"a pointer into an earlier question: read whole, next after the pointer", kQuestions, 36,
       "_services._dns-sd._udp.local.", 61},
      {"a name that is a pointer alone", kQuestions, 65, "_brimol._tcp.local.", 67},
      // Every pass reads "a" and follows the pointer back to it; the 20th
      // pointer ends the name.
      {"a pointer to itself after a label", wire("01 'a' C0 00"), 0, "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.", 4},
      {"a pointer to itself alone", wire("C0 00"), 0, ".", 2},
      {"two pointers to each other", wire("01 'x' C0 04 01 'y' C0 00"), 0, "x.y.x.y.x.y.x.y.x.y.x.y.x.y.x.y.x.y.x.y.",
       4},
      {"a label that runs past the end", wire("02 'ab' 05 'cd'"), 0, "ab.", 3},
      {"a truncated first label", wire("05 'ab'"), 0, ".", 0},
      {"a pointer's first byte as the last byte", wire("02 'ab' C0"), 0, "ab.", 3},
      {"a pointer past the end of the packet", wire("01 'a' C0 FF"), 0, "a.", 4},
      {"no zero byte before the end", wire("01 'a' 01 'b'"), 0, "a.b.", 4},
      {"the position past the end", wire("01 'a' 00"), 7, ".", 7},
      {"an empty packet", {}, 0, ".", 0},
      // Only both top bits make a pointer: 0x40 is a 64-byte label here.
      {"a length byte of 0x40", wire("40 '" + std::string(64, 'z') + "' 00"), 0, std::string(64, 'z') + ".", 66},
  };
  for (const Case& c : cases) {
    const ReadName got = readName(c.packet, c.position);
    EXPECT_EQ(got.name, c.name) << c.what;
    EXPECT_EQ(got.next, c.next) << c.what;
  }
}

TEST(DnsNameTest, ReadNameGivesBackWhatEncodeNameWrote) {
  for (const std::string name : {"_brimol._tcp.local.", "my.box-two-brimol.local.", "."}) {
    const std::vector<uint8_t> encoded = encodeName(name);
    const ReadName got = readName(encoded, 0);
    EXPECT_EQ(got.name, name);
    EXPECT_EQ(got.next, encoded.size()) << name;
  }
}

}  // namespace
}  // namespace brimol
