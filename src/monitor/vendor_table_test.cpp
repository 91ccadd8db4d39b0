#include "monitor/vendor_table.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

namespace brimol {
namespace {

// One gzip member holding `text`, its header naming the file oui.tsv.
std::string gzipOf(std::string_view text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  char name[] = "oui.tsv";
  header.name = reinterpret_cast<Bytef*>(name);
  EXPECT_EQ(deflateSetHeader(&zs, &header), Z_OK);
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The whole text of gzip data, read independently of the table.
std::string gunzip(std::string_view bytes) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// "0000A7" for 167: the six-digit key of the i-th row of a made-up table.
std::string keyOf(int i) {
  char key[7];
  std::snprintf(key, sizeof key, "%06X", i);
  return key;
}

// A made-up vendor name of `i`, long enough that a cut-off one shows.
std::string nameOf(int i) { return "Vendor number " + std::to_string(i) + " of the test table"; }

// The text of rows 1..count, in the table's format.
std::string madeUpText(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) text += '\n';
    text += keyOf(i) + '\t' + nameOf(i);
  }
  return text;
}

// Every row the table holds of rows 1..count is exact, and the rows it holds
// are the first ones of the text: loading only ever stops early.
void expectLeadingRowsExact(const VendorTable& table, int count, const std::string& what) {
  int held = 0;
  while (held < count && !table.lookup(keyOf(held + 1)).empty()) {
    EXPECT_EQ(table.lookup(keyOf(held + 1)), nameOf(held + 1)) << what;
    ++held;
  }
  for (int i = held + 1; i <= count; ++i) {
    ASSERT_EQ(table.lookup(keyOf(i)), "") << what << ": row " << i << " after a gap";
  }
  EXPECT_EQ(table.size(), static_cast<size_t>(held)) << what;
}

TEST(BuiltInVendorTable, TellingRows) {
  const struct {
    const char* mac;
    const char* vendor;
  } rows[] = {
      {"00:00:00:12:34:56", "XEROX"},
      {"00:00:0C:12:34:56", "Cisco Systems"},
      {"00:0C:29:12:34:56", "VMware"},
      {"00:11:32:12:34:56", "Synology"},
      {"00:15:5D:12:34:56", "Microsoft"},
      {"00:40:8C:12:34:56", "Axis Communications AB"},
      {"3C:5A:B4:12:34:56", "Google"},
      {"4C:11:BF:12:34:56", "Zhejiang Dahua"},
      {"00:03:93:12:34:56", "Apple"},
      {"00:18:82:12:34:56", "HUAWEI"},
      {"00:00:F0:12:34:56", "Samsung"},
      {"00:12:F0:12:34:56", "Intel Corporate"},
      {"00:BC:99:12:34:56", "Hangzhou Hikvision"},
      {"0C:A6:4C:12:34:56", "Hangzhou Ezviz Software"},
      {"00:01:01:12:34:56", "Private"},
      {"00:1B:C5:12:34:56", "IEEE Registration Authority"},
  };
  for (const auto& row : rows) EXPECT_EQ(vendorOf(row.mac), row.vendor) << row.mac;
}

TEST(BuiltInVendorTable, HoldsEveryLineOfTheEmbeddedText) {
  const std::string text = gunzip(builtInVendorTableGzip());
  ASSERT_FALSE(text.empty());
  ASSERT_NE(text.back(), '\n') << "the last line has no line end";
  size_t lines = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ASSERT_GT(line.size(), 7u) << line;
    ASSERT_EQ(line[6], '\t') << line;
    // The registry lists a few prefixes with the locally administered bit
    // set (from before the bit had its meaning); lookups call them private.
    const bool local = std::stoi(line.substr(0, 2), nullptr, 16) & 0x02;
    EXPECT_EQ(builtInVendorTable().lookup(line.substr(0, 6)), local ? "Private (random MAC)" : line.substr(7)) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(builtInVendorTable().size(), lines);  // no two lines share a key
}

TEST(BuiltInVendorTable, EmbeddedDataIsOneGzipMemberNamedOuiTsv) {
  const std::string_view bytes = builtInVendorTableGzip();
  ASSERT_GT(bytes.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
  EXPECT_EQ(bytes[3] & 0x08, 0x08) << "FNAME flag";
  EXPECT_EQ(std::string(bytes.substr(10, 8)), std::string("oui.tsv\0", 8));
}

TEST(VendorOf, Notations) {
  const struct {
    const char* mac;
    const char* vendor;
  } rows[] = {
      {"", ""},
      {"00:15", ""},
      {"00:15:5", ""},      // five digits
      {"zz:yy:xx:ww", ""},  // no digit at all
      {"00-15-5d-01-02-03", "Microsoft"},
      {"00155D010203", "Microsoft"},
      {"00155d", "Microsoft"},          // exactly six digits
      {"0015.5d01.0203", "Microsoft"},  // dotted groups of four
      {" 00:15:5D:01:02:03\n", "Microsoft"},
      {"02:00:00:00:00:01", "Private (random MAC)"},
      {"DA:A1:19:00:00:01", "Private (random MAC)"},
      {"da-a1-19-00-00-01", "Private (random MAC)"},
      {"02:60:8C:00:00:01", "Private (random MAC)"},  // a registered prefix, yet locally administered
      {"00:FF:FF:00:00:01", ""},                      // not in the registry
  };
  for (const auto& row : rows) EXPECT_EQ(vendorOf(row.mac), row.vendor) << '"' << row.mac << '"';
}

TEST(VendorTableFromGzip, ReadsLines) {
  const struct {
    const char* what;
    std::string text;
    std::map<std::string, std::string> expected;  // key -> name; "" for no row
  } cases[] = {
      {"LF lines, the last without a line end",
       "000001\tAlpha\n000002\tBeta",
       {{"000001", "Alpha"}, {"000002", "Beta"}}},
      {"a final line end", "000001\tAlpha\n000002\tBeta\n", {{"000001", "Alpha"}, {"000002", "Beta"}}},
      {"CRLF lines",
       "000001\tAlpha\r\n000002\tBeta\r\n000003\tGamma\r",
       {{"000001", "Alpha"}, {"000002", "Beta"}, {"000003", "Gamma"}}},
      {"rows in no particular order",
       "00000C\tTwelve\n000001\tOne\nFCFFFE\tLast\n000005\tFive",
       {{"00000C", "Twelve"}, {"000001", "One"}, {"FCFFFE", "Last"}, {"000005", "Five"}}},
      {"a duplicate key: the later line wins",
       "000001\tOld\n000002\tBeta\n000001\tNew",
       {{"000001", "New"}, {"000002", "Beta"}}},
      {"short and malformed lines are ignored",
       "000001\t\n0002\tX\n00000\tX\n0000033\tX\n000004 X\n\n\r\n000005\tE\n000006",
       {{"000001", ""}, {"000002", ""}, {"000003", ""}, {"000004", ""}, {"000005", "E"}, {"000006", ""}}},
      {"everything after the first tab is the name",
       "000001\tA\tB  \n000002\t Spaced Name ",
       {{"000001", "A\tB  "}, {"000002", " Spaced Name "}}},
      {"non-ASCII names are kept byte for byte", "000001\tB\xC3\xBCro Technik", {{"000001", "B\xC3\xBCro Technik"}}},
      {"a key in lower case can never be looked up",
       "00000a\tLower\n00000B\tUpper",
       {{"00000A", ""}, {"00000B", "Upper"}}},
      {"a CR inside a line stays", "000001\tA\rB", {{"000001", "A\rB"}}},
      {"an empty text", "", {{"000001", ""}}},
  };
  for (const auto& c : cases) {
    const VendorTable table = VendorTable::fromGzip(gzipOf(c.text));
    size_t rows = 0;
    for (const auto& [key, name] : c.expected) {
      EXPECT_EQ(table.lookup(key), name) << c.what << ": " << key;
      if (!name.empty()) ++rows;
    }
    EXPECT_EQ(table.size(), rows) << c.what;
  }
}

TEST(VendorTableFromGzip, PrivateAddressesWinOverRows) {
  const VendorTable table = VendorTable::fromGzip(gzipOf("020000\tSomeone\n000001\tAlpha"));
  EXPECT_EQ(table.lookup("02:00:00:00:00:01"), "Private (random MAC)");
  EXPECT_EQ(table.lookup("00:00:01:00:00:01"), "Alpha");
}

TEST(VendorTableFromGzip, LinesAcrossManyDecompressedChunks) {
  constexpr int kRows = 20000;  // about 850 KB of text
  const VendorTable table = VendorTable::fromGzip(gzipOf(madeUpText(kRows)));
  expectLeadingRowsExact(table, kRows, "whole text");
  EXPECT_EQ(table.size(), static_cast<size_t>(kRows));
}

TEST(VendorTableFromGzip, ConcatenatedMembersReadAsOneText) {
  // The first member ends inside a line that the second one finishes.
  const VendorTable table = VendorTable::fromGzip(gzipOf("000001\tAlpha\n000002\tBe") + gzipOf("ta\n000003\tGamma"));
  EXPECT_EQ(table.lookup("000001"), "Alpha");
  EXPECT_EQ(table.lookup("000002"), "Beta");
  EXPECT_EQ(table.lookup("000003"), "Gamma");
}

TEST(VendorTableFromGzip, LineLengthLimit) {
  const std::string longest(VendorTable::kMaxLineBytes - 7, 'x');  // a line of exactly 64 KiB
  const VendorTable fits = VendorTable::fromGzip(gzipOf("000001\tA\n000002\t" + longest + "\n000003\tC"));
  EXPECT_EQ(fits.lookup("000002"), longest);
  EXPECT_EQ(fits.lookup("000003"), "C");

  // One byte more is a read error: the rows before it stay, nothing after.
  const VendorTable tooLong = VendorTable::fromGzip(gzipOf("000001\tA\n000002\t" + longest + "x\n000003\tC"));
  EXPECT_EQ(tooLong.lookup("000001"), "A");
  EXPECT_EQ(tooLong.lookup("000002"), "");
  EXPECT_EQ(tooLong.lookup("000003"), "");
  EXPECT_EQ(tooLong.size(), 1u);
}

TEST(VendorTableFromGzip, NotGzipGivesAnEmptyTable) {
  const std::string plain = "000001\tAlpha\n000002\tBeta";
  std::string badMagic = gzipOf(plain);
  badMagic[1] = 'x';
  std::string badMethod = gzipOf(plain);
  badMethod[2] = 7;  // only 8 (deflate) exists
  const std::string_view blobs[] = {
      "", plain, "\x1f", "\x1f\x8b", badMagic, badMethod, std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0", 12)};
  for (const std::string_view blob : blobs) {
    const VendorTable table = VendorTable::fromGzip(blob);
    EXPECT_EQ(table.size(), 0u) << blob.size() << " bytes";
    EXPECT_EQ(table.lookup("000001"), "");
    // Private addresses don't need the table.
    EXPECT_EQ(table.lookup("DA:A1:19:00:00:01"), "Private (random MAC)");
  }
}

TEST(VendorTableFromGzip, TruncatedDataKeepsOnlyCompleteLines) {
  constexpr int kRows = 3000;
  const std::string whole = gzipOf(madeUpText(kRows));
  size_t largestKept = 0;
  // Cuts at many places, so that many of them fall inside a line of text.
  for (size_t cut = 0; cut < whole.size(); cut += 37) {
    const VendorTable table = VendorTable::fromGzip(std::string_view(whole).substr(0, cut));
    expectLeadingRowsExact(table, kRows, "cut at " + std::to_string(cut));
    EXPECT_GE(table.size(), largestKept) << "cut at " << cut;
    largestKept = table.size();
    EXPECT_LT(table.size(), static_cast<size_t>(kRows)) << "cut at " << cut;
  }
  EXPECT_GT(largestKept, static_cast<size_t>(kRows) / 2);
}

TEST(VendorTableFromGzip, ChecksumMismatchDropsTheUnfinishedLastLine) {
  // gzip's trailer is the CRC-32 and the length of the text; with a wrong
  // CRC the text decodes whole but ends in an error, not at a clean end.
  std::string unterminated = gzipOf("000001\tAlpha\n000002\tBeta");
  unterminated[unterminated.size() - 8] ^= 0x01;
  const VendorTable a = VendorTable::fromGzip(unterminated);
  EXPECT_EQ(a.lookup("000001"), "Alpha");
  EXPECT_EQ(a.lookup("000002"), "");
  EXPECT_EQ(a.size(), 1u);

  std::string terminated = gzipOf("000001\tAlpha\n000002\tBeta\n");
  terminated[terminated.size() - 8] ^= 0x01;
  const VendorTable b = VendorTable::fromGzip(terminated);
  EXPECT_EQ(b.lookup("000001"), "Alpha");
  EXPECT_EQ(b.lookup("000002"), "Beta");
}

TEST(VendorTableFromGzip, DamagedDataNeverEndsCleanly) {
  constexpr int kRows = 3000;
  const std::string whole = gzipOf(madeUpText(kRows));
  // Bytes spread over the compressed text and its trailer flipped in turn:
  // each one makes the stream fail somewhere (at the latest at the CRC-32
  // or length check), so the unterminated last line is never taken as
  // complete, and lookups still answer.
  for (size_t at = 18; at < whole.size(); at += 97) {
    std::string damaged = whole;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    const VendorTable table = VendorTable::fromGzip(damaged);
    EXPECT_EQ(table.lookup(keyOf(kRows)), "") << "byte " << at;
    EXPECT_EQ(table.lookup("02:00:00:00:00:01"), "Private (random MAC)") << "byte " << at;
  }
}

TEST(VendorTableFromGzip, DataAfterTheMemberEndsLoadingThere) {
  const VendorTable table =
      VendorTable::fromGzip(gzipOf("000001\tAlpha\n000002\tBeta\n") + "trailing junk\n000003\tGamma");
  EXPECT_EQ(table.lookup("000001"), "Alpha");
  EXPECT_EQ(table.lookup("000002"), "Beta");
  EXPECT_EQ(table.lookup("000003"), "");
}

TEST(VendorTable, EmptyTableAnswersEmpty) {
  const VendorTable table;
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.lookup("00:15:5D:01:02:03"), "");
  EXPECT_EQ(table.lookup("02:15:5D:01:02:03"), "Private (random MAC)");
}

}  // namespace
}  // namespace brimol
