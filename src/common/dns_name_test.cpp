/*
 * Table tests for DNS wire-form names: the bytes encodeName writes, where readName and nameEnd
 * stop on good and malformed packets, which candidate matchName picks and what it takes from the
 * pointer budget, and a round trip. Packets are written as wire text, hex bytes with quoted
 * labels, and kQuestions supplies a pointer layout that several tests share.
 */
#include "common/dns_name.h"

#include <fmt/core.h>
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
  // 63 bytes is the longest label here, since 0x3F leaves both top bits clear. Both "" and "."
  // give the lone zero byte, because the one trailing "." is dropped and no label is left.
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

// A label of `n` bytes of `c` in wire text.
std::string labelText(size_t n, char c) { return fmt::format("{:02X} '{}' ", n, std::string(n, c)); }

TEST(DnsNameTest, ReadNameStopsAtTheEndOfEveryMalformedNameAndRefusesIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    size_t position;
    std::string name;
    size_t next;
    bool complete;
  };
  const std::string a63(63, 'a'), b63(63, 'b'), c63(63, 'c');
  // In "01 'a' C0 00" the pointer at 2 leads back to 0, so "a" is read once and again after each
  // of 20 pointers, 21 times in all, and the 21st pointer stops the read; next is 2 + 2 = 4. A
  // lone C0 as the last byte is no pointer, since its second byte is missing, and read as a length
  // of 192 it runs past the end. For "05 'ab'" nothing is read, so next stays 0 and the name is
  // ".".
  const Case cases[] = {
      {"a plain name", wire("03 'www' 07 'example' 03 'com' 00 0001"), 0, "www.example.com.", 17, true},
      {"a name that starts inside the packet", wire("AA BB 01 'a' 00"), 2, "a.", 5, true},
      {"the root", wire("00"), 0, ".", 1, true},
      {"a question's name", kQuestions, 12, "_brimol._tcp.local.", 32, true},
      {"a pointer into an earlier question: read whole, next after the pointer", kQuestions, 36,
       "_services._dns-sd._udp.local.", 61, true},
      {"a name that is a pointer alone", kQuestions, 65, "_brimol._tcp.local.", 67, true},
      // Every pass reads "a" and follows the pointer back to it; the 21st
      // pointer ends the name.
      {"a pointer to itself after a label", wire("01 'a' C0 00"), 0, "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.", 4,
       false},
      {"a pointer to itself alone", wire("C0 00"), 0, ".", 2, false},
      {"two pointers to each other", wire("01 'x' C0 04 01 'y' C0 00"), 0, "x.y.x.y.x.y.x.y.x.y.x.y.x.y.x.y.x.y.x.y.x.",
       4, false},
      {"a label that runs past the end", wire("02 'ab' 05 'cd'"), 0, "ab.", 3, false},
      {"a truncated first label", wire("05 'ab'"), 0, ".", 0, false},
      {"a pointer's first byte as the last byte", wire("02 'ab' C0"), 0, "ab.", 3, false},
      {"a pointer past the end of the packet", wire("01 'a' C0 FF"), 0, "a.", 4, false},
      {"no zero byte before the end", wire("01 'a' 01 'b'"), 0, "a.b.", 4, false},
      {"the position past the end", wire("01 'a' 00"), 7, ".", 7, false},
      {"an empty packet", {}, 0, ".", 0, false},
      // Only both top bits make a pointer: 0x40 is a 64-byte label here.
      {"a length byte of 0x40", wire("40 '" + std::string(64, 'z') + "' 00"), 0, std::string(64, 'z') + ".", 66, true},
      // 3 * 64 + 62 length and label bytes and the zero byte: 255.
      {"a name of 255 bytes",
       wire(labelText(63, 'a') + labelText(63, 'b') + labelText(63, 'c') + labelText(61, 'd') + "00"), 0,
       a63 + "." + b63 + "." + c63 + "." + std::string(61, 'd') + ".", 255, true},
      {"a name of 256 bytes",
       wire(labelText(63, 'a') + labelText(63, 'b') + labelText(63, 'c') + labelText(62, 'd') + "00"), 0,
       a63 + "." + b63 + "." + c63 + ".", 192, false},
      // Each pass adds 64 bytes: the fourth would make 257.
      {"a pointer back to a long label, as a loop", wire(labelText(63, 'a') + "C0 00"), 0,
       a63 + "." + a63 + "." + a63 + ".", 66, false},
      {"pointers that chain long names past 255 bytes",
       wire(labelText(63, 'a') + "00" + labelText(63, 'b') + "C0 00" + labelText(63, 'c') + "C0 41" +
            labelText(63, 'd') + "C0 83"),
       0xC5, std::string(63, 'd') + "." + c63 + "." + b63 + ".", 0xC5 + 66, false},
  };
  for (const Case& c : cases) {
    // In the 256-byte name the count starts at 1 for the zero byte and each label adds 64. Three
    // labels make 193, and the fourth, 1 + 62, would make 256, so next is 192, just past the
    // third. In the chain from 0xC5, "d", "c" and "b" are read through two pointers, and the
    // pointer to "a" would pass 255; next is 0xC5 + 66, past the pointer after "d".
    const ReadName got = readName(c.packet, c.position);
    EXPECT_EQ(got.name, c.name) << c.what;
    EXPECT_EQ(got.next, c.next) << c.what;
    // A refused name keeps the labels read before the refusal, as "ab." does for the cut packets.
    EXPECT_EQ(got.complete, c.complete) << c.what;
  }
}

TEST(DnsNameTest, MatchNameComparesCompleteNamesLabelByLabel) {
  const std::string_view kAgent[] = {"_brimol._tcp.local.", "_services._dns-sd._udp.local"};
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    size_t position;
    std::vector<std::string_view> candidates;
    std::optional<size_t> match;
    // Cases that follow no pointer keep the default budget of 20, before and after.
    int pointersLeft = 20;  // before
    int pointersAfter = 20;
  };
  // Labels of 63, 63, 63 and 62 bytes make 256 wire bytes, one past the cap, so the name is
  // refused even though the candidate equals it.
  const std::string long256 =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd');
  // With equal candidates, the index of the first full match, 1, is returned. In the pointer-loop
  // case all three labels match and the pointer is followed once; the next "_brimol" finds every
  // candidate used up, so reading stops there, with one pointer taken and the name not complete.
  // In the chain, 0 reads "_brimol", the pointer at 8 leads to 22, and that one leads to 10; a
  // budget of 1 stops at the second pointer. "." drops to the empty candidate, which the root's
  // zero byte matches.
  const Case cases[] = {
      {"the first candidate", kQuestions, 12, {kAgent[0], kAgent[1]}, 0},
      {"the second, through a pointer", kQuestions, 36, {kAgent[0], kAgent[1]}, 1, 20, 19},
      {"a pointer alone", kQuestions, 65, {kAgent[0], kAgent[1]}, 0, 20, 19},
      {"in other letter case", kQuestions, 12, {"_BRIMOL._Tcp.LOCAL."}, 0},
      {"the first of two equal candidates", kQuestions, 12, {"x.local.", kAgent[0], kAgent[0]}, 1},
      {"a longer name", kQuestions, 12, {"_tcp.local."}, std::nullopt},
      {"a shorter name", kQuestions, 12, {"x._brimol._tcp.local."}, std::nullopt},
      {"another first label", kQuestions, 12, {"_brimox._tcp.local."}, std::nullopt},
      {"no candidates", kQuestions, 12, {}, std::nullopt},
      {"the root", wire("00"), 0, {"."}, 0},
      {"a dot inside a label is no label boundary", wire("03 'a.b' 00"), 0, {"a.b."}, std::nullopt},
      {"the labels, then a pointer loop",
       wire("07 '_brimol' 04 '_tcp' 05 'local' C0 00"),
       0,
       {kAgent[0]},
       std::nullopt,
       20,
       19},
      {"the labels, then the end of the packet",
       wire("07 '_brimol' 04 '_tcp' 05 'local'"),
       0,
       {kAgent[0]},
       std::nullopt},
      {"a name past 255 bytes",
       wire(labelText(63, 'a') + labelText(63, 'b') + labelText(63, 'c') + labelText(62, 'd') + "00"),
       0,
       {long256},
       std::nullopt},
      // "_brimol" at 0, then a pointer to the pointer at 22, and that one
      // to "_tcp.local" at 10.
      {"a chain of two pointers within the budget",
       wire("07 '_brimol' C0 16 04 '_tcp' 05 'local' 00 C0 0A"),
       0,
       {kAgent[0]},
       0,
       3,
       1},
      {"a chain of two pointers past the budget",
       wire("07 '_brimol' C0 16 04 '_tcp' 05 'local' 00 C0 0A"),
       0,
       {kAgent[0]},
       std::nullopt,
       1,
       0},
      {"a pointer with no budget left", kQuestions, 36, {kAgent[1]}, std::nullopt, 0, 0},
      {"the budget caps at 20 pointers a name", wire("C0 00"), 0, {"."}, std::nullopt, 100, 80},
  };
  for (const Case& c : cases) {
    int pointersLeft = c.pointersLeft;
    EXPECT_EQ(matchName(c.packet, c.position, c.candidates, pointersLeft), c.match) << c.what;
    // The budget falls by the pointers followed even when no candidate matches. In the cap case,
    // 100 allows at most 20 and leaves 80.
    EXPECT_EQ(pointersLeft, c.pointersAfter) << c.what;
  }
}

TEST(DnsNameTest, NameEndIsWhereTheNameLiesInThePacket) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    size_t position;
    std::optional<size_t> end;
  };
  // nameEnd follows no pointer, so a pointer to itself still ends at 2, and a lone C0 at the end
  // is a length that runs past the packet.
  const Case cases[] = {
      {"past the zero byte", kQuestions, 12, 32},
      {"past the first pointer, not followed", kQuestions, 36, 61},
      {"a pointer alone", kQuestions, 65, 67},
      {"a pointer to itself", wire("C0 00"), 0, 2},
      {"a label past the end", wire("02 'ab' 05 'cd'"), 0, std::nullopt},
      {"a pointer's first byte as the last byte", wire("02 'ab' C0"), 0, std::nullopt},
      {"no zero byte", wire("01 'a'"), 0, std::nullopt},
      {"the position past the end", wire("00"), 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameEnd(c.packet, c.position), c.end) << c.what;
  }
}

TEST(DnsNameTest, ReadNameGivesBackWhatEncodeNameWrote) {
  // The root encodes as the lone zero byte and reads back as ".". A next equal to the encoded size
  // means the read took exactly what was written.
  for (const std::string name : {"_brimol._tcp.local.", "my.box-two-brimol.local.", "."}) {
    const std::vector<uint8_t> encoded = encodeName(name);
    const ReadName got = readName(encoded, 0);
    EXPECT_EQ(got.name, name);
    EXPECT_EQ(got.next, encoded.size()) << name;
  }
}

}  // namespace
}  // namespace brimol
