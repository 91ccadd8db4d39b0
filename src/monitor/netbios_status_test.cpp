#include "monitor/netbios_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string_view>

#include "monitor/testdata/nmbd_node_status.h"

namespace brimol {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kCapturedId = 0xABCD;  // the id nmbd's captured reply answers
// Where the captured reply's parts lie: the answer's owner name (34 bytes),
// then its type, class, TTL and data length; the data is the count of
// names, then 18 bytes a name (15 of name, the suffix, two of flags).
constexpr size_t kOwnerName = 12;
constexpr size_t kRecordType = 46;
constexpr size_t kDataLength = 54;
constexpr size_t kNameCount = 56;
constexpr size_t kFirstEntry = 57;
constexpr size_t kEntryBytes = 18;
constexpr size_t kEntryCount = 5;
constexpr size_t kFirstEntryEnd = kFirstEntry + kEntryBytes;  // the shortest cut that holds OFFICE-PC

Bytes capturedReply() { return Bytes(std::begin(test::kNmbdStatusReply), std::end(test::kNmbdStatusReply)); }

void set16(Bytes& m, size_t at, uint16_t value) {
  m[at] = static_cast<uint8_t>(value >> 8);
  m[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

// Writes entry `index` of the captured reply's name table: `name` padded
// with spaces to 15 bytes, then the suffix and the flags.
void setEntry(Bytes& m, size_t index, std::string_view name, uint8_t suffix, uint16_t flags) {
  const size_t at = kFirstEntry + index * kEntryBytes;
  for (size_t i = 0; i < 15; ++i) m[at + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
  m[at + 15] = suffix;
  set16(m, at + 16, flags);
}

// Replaces the answer's owner name (34 bytes at offset 12) with `owner`.
void setOwner(Bytes& m, const Bytes& owner) {
  m.erase(m.begin() + kOwnerName, m.begin() + kRecordType);
  m.insert(m.begin() + kOwnerName, owner.begin(), owner.end());
}

// The wildcard name as the request spells it, in its one label.
Bytes wildcardLabel() {
  Bytes label = {32, 'C', 'K'};
  label.insert(label.end(), 30, 'A');
  return label;
}

TEST(NetbiosStatusTest, RequestIsWhatNmblookupSends) {
  Bytes want(std::begin(test::kNmblookupStatusRequest), std::end(test::kNmblookupStatusRequest));
  EXPECT_EQ(netbiosStatusRequest(0x489A), want);
  want[0] = 0x01;
  want[1] = 0xFE;
  EXPECT_EQ(netbiosStatusRequest(0x01FE), want) << "the id goes first, high byte first";
}

TEST(NetbiosStatusTest, WorkstationNameOfReplies) {
  constexpr uint16_t kUnique = 0x0400;  // active, B node, as nmbd sends
  constexpr uint16_t kGroup = 0x8400;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;  // applied to the captured reply
    std::string want;
  };
  const Case cases[] = {
      {"nmbd's reply as captured", [](Bytes&) {}, "OFFICE-PC"},
      // Not an answer to this request.
      {"another transaction id", [](Bytes& m) { set16(m, 0, 0xABCE); }, ""},
      {"a query (response bit clear)", [](Bytes& m) { set16(m, 2, 0x0400); }, ""},
      {"a negative response (error code 3)", [](Bytes& m) { set16(m, 2, 0x8403); }, ""},
      {"a registration response (opcode 5)", [](Bytes& m) { set16(m, 2, 0xAC00); }, ""},
      {"no answer counted", [](Bytes& m) { set16(m, 6, 0); }, ""},
      {"an NB record (type 0x20), not NBSTAT", [](Bytes& m) { set16(m, kRecordType, 0x0020); }, ""},
      {"class 2, not IN", [](Bytes& m) { set16(m, kRecordType + 2, 0x0002); }, ""},
      // Which entry names the workstation.
      {"group names only",
       [](Bytes& m) {
         for (size_t i = 0; i < 3; ++i) setEntry(m, i, "OFFICE-PC", i, kGroup);
       },
       ""},
      {"no workstation suffix",
       [](Bytes& m) {
         setEntry(m, 0, "OFFICE-PC", 0x20, kUnique);
         setEntry(m, 3, "BRIMOLTEST", 0x1D, kGroup);
       },
       ""},
      {"the workstation name after the group's",
       [](Bytes& m) {
         setEntry(m, 0, "BRIMOLTEST", 0x00, kGroup);
         setEntry(m, 1, "LAB-PC", 0x03, kUnique);
         setEntry(m, 2, "LAB-PC", 0x00, kUnique);
       },
       "LAB-PC"},
      {"the first of two workstation names",
       [](Bytes& m) {
         setEntry(m, 0, "EARLIER", 0x00, kUnique);
         setEntry(m, 2, "LATER", 0x00, kUnique);
       },
       "EARLIER"},
      {"a name of spaces passed over",
       [](Bytes& m) {
         setEntry(m, 0, "", 0x00, kUnique);
         setEntry(m, 1, "NEXT", 0x00, kUnique);
       },
       "NEXT"},
      {"every flag but the group bit (node type, deregistering, conflict, active, permanent)",
       [](Bytes& m) { setEntry(m, 0, "OFFICE-PC", 0x00, 0x7E00); }, "OFFICE-PC"},
      // The name's bytes.
      {"a full 15 bytes", [](Bytes& m) { setEntry(m, 0, "ABCDEFGHIJKLMNO", 0x00, kUnique); }, "ABCDEFGHIJKLMNO"},
      {"spaces inside kept", [](Bytes& m) { setEntry(m, 0, "  OFFICE PC", 0x00, kUnique); }, "  OFFICE PC"},
      {"NUL padding",
       [](Bytes& m) { setEntry(m, 0, std::string_view("PC\0\0\0\0\0\0\0\0\0\0\0\0\0", 15), 0, kUnique); }, "PC"},
      {"control characters dropped, then the spaces they hid",
       [](Bytes& m) { setEntry(m, 0, std::string_view("A\tB\r\nC \x1b \x7f", 11), 0x00, kUnique); }, "ABC"},
      {"bytes of a code page kept", [](Bytes& m) { setEntry(m, 0, "CAF\xC9", 0x00, kUnique); }, "CAF\xC9"},
      {"a name of control characters passed over",
       [](Bytes& m) {
         setEntry(m, 0, "\x01\x02\x03", 0x00, kUnique);
         setEntry(m, 2, "LATER", 0x00, kUnique);
       },
       "LATER"},
      // What the count and the data length claim.
      {"a count of 255 over five names", [](Bytes& m) { m[kNameCount] = 255; }, "OFFICE-PC"},
      {"a count of 255 over group names, then the statistics",
       [](Bytes& m) {
         m[kNameCount] = 255;
         setEntry(m, 0, "OFFICE-PC", 0x00, kGroup);
       },
       ""},
      {"a count of 0", [](Bytes& m) { m[kNameCount] = 0; }, ""},
      {"a count of 4 over a fifth name that would qualify",
       [](Bytes& m) {
         m[kNameCount] = 4;
         setEntry(m, 0, "OFFICE-PC", 0x00, kGroup);
         setEntry(m, 4, "FIFTH", 0x00, kUnique);
       },
       ""},
      {"a data length that ends inside the first entry", [](Bytes& m) { set16(m, kDataLength, kEntryBytes); }, ""},
      {"a data length that ends after the first entry", [](Bytes& m) { set16(m, kDataLength, 1 + kEntryBytes); },
       "OFFICE-PC"},
      {"a data length of 0", [](Bytes& m) { set16(m, kDataLength, 0); }, ""},
      {"a data length past the reply's end", [](Bytes& m) { set16(m, kDataLength, 0xFFFF); }, "OFFICE-PC"},
      {"a data length past the reply's end, the last entry cut",
       [](Bytes& m) {
         set16(m, kDataLength, 0xFFFF);
         for (size_t i = 0; i < 4; ++i) setEntry(m, i, "GROUP", 0x00, kGroup);
         setEntry(m, 4, "FIFTH", 0x00, kUnique);
         m.resize(kFirstEntry + kEntryCount * kEntryBytes - 1);
       },
       ""},
      // The owner name as RFC 1002 lets it be written.
      {"the owner compressed to a pointer",
       [](Bytes& m) {
         setOwner(m, {0xC0, 0x0C});
       },
       "OFFICE-PC"},
      {"the owner with a scope",
       [](Bytes& m) {
         Bytes owner = wildcardLabel();
         owner.insert(owner.end(), {4, 'c', 'o', 'r', 'p', 3, 'l', 'a', 'n', 0});
         setOwner(m, owner);
       },
       "OFFICE-PC"},
      {"the owner's label, then a pointer",
       [](Bytes& m) {
         Bytes owner = wildcardLabel();
         owner.insert(owner.end(), {0xC0, 0x0C});
         setOwner(m, owner);
       },
       "OFFICE-PC"},
      {"the root name as the owner", [](Bytes& m) { setOwner(m, {0}); }, "OFFICE-PC"},
      // A length byte of 0x40 is no label of 64 bytes, though one follows.
      {"a reserved label length (0x40)",
       [](Bytes& m) {
         Bytes owner = {0x40};
         owner.insert(owner.end(), 64, 'A');
         owner.push_back(0);
         setOwner(m, owner);
       },
       ""},
      {"a label of 63 bytes that runs past the end",
       [](Bytes& m) {
         m.resize(kOwnerName);
         m.push_back(63);
         m.insert(m.end(), 20, 'A');
       },
       ""},
      {"a pointer cut after its first byte",
       [](Bytes& m) {
         m.resize(kOwnerName);
         m.push_back(0xC0);
       },
       ""},
      // A question repeated before the answer.
      {"a question before the answer",
       [](Bytes& m) {
         Bytes question = wildcardLabel();
         question.insert(question.end(), {0, 0x00, 0x21, 0x00, 0x01});
         m.insert(m.begin() + kOwnerName, question.begin(), question.end());
         set16(m, 4, 1);
       },
       "OFFICE-PC"},
      {"65535 questions counted, none there", [](Bytes& m) { set16(m, 4, 0xFFFF); }, ""},
  };
  for (const Case& c : cases) {
    Bytes reply = capturedReply();
    c.edit(reply);
    EXPECT_EQ(netbiosWorkstationName(reply, kCapturedId), c.want) << c.what;
  }
}

// A reply cut at any length is read only as far as it goes: the name once
// its first entry is whole, nothing before.
TEST(NetbiosStatusTest, CapturedReplyCutAtEveryLength) {
  const Bytes reply = capturedReply();
  for (size_t length = 0; length <= reply.size(); ++length) {
    // A copy of exactly `length` bytes, so that AddressSanitizer sees any
    // read past it.
    const Bytes cut(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(netbiosWorkstationName(cut, kCapturedId), length >= kFirstEntryEnd ? "OFFICE-PC" : "")
        << "cut to " << length << " bytes";
  }
}

}  // namespace
}  // namespace brimol
