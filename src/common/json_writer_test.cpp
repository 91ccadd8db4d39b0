/*
 * Tests the JSON writer: string escaping and number formatting row by row, then one sample
 * document written both compact and with an indent of two.
 */
#include "common/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(JsonWriterTest, EscapesMarkupControlsAndInvalidUtf8) {
  struct Row {
    std::string in;
    const char* out;
  } rows[] = {
      {"plain", R"("plain")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"line\nfeed\rtab\t", R"("line\nfeed\rtab\t")"},
      {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
      {"caf\xc3\xa9 \xe2\x86\x93", "\"caf\xc3\xa9 \xe2\x86\x93\""},  // UTF-8 kept as is
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"cut\xe2\x86", R"("cut\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
  };
  for (const Row& r : rows) {
    std::string out;
    appendJsonString(out, r.in);
    EXPECT_EQ(out, r.out) << r.in;
  }
}

// The rows straddle both exponent thresholds: 1e20 and 1e-6 stay plain, while 1e21 and 1e-7 switch
// to exponent form. NaN and infinity become null.
TEST(JsonWriterTest, NumbersInShortestExactForm) {
  struct Row {
    double in;
    const char* out;
  } rows[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {27.96, "27.96"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-8, "-2.5e-8"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Row& r : rows) {
    std::string out;
    appendJsonNumber(out, r.in);
    EXPECT_EQ(out, r.out) << r.in;
  }
}

// Covers null, an empty array and object, a nested object holding a list, and a default Instant,
// so commas, key spacing and empty brackets are all exercised in both forms.
void writeSample(JsonWriter& w) {
  w.beginObject();
  // The comma operator keeps each key and its value on one line.
  w.key("id"), w.string("a");
  w.key("port"), w.integer(7621);
  w.key("paired"), w.null();
  w.key("watch");
  w.beginArray();
  w.endArray();
  w.key("smtp");
  w.beginObject();
  w.endObject();
  w.key("rules");
  w.beginObject();
  w.key("on"), w.boolean(true);
  w.key("list");
  w.beginArray();
  w.integer(1);
  w.real(2.5);
  w.endArray();
  w.endObject();
  w.key("at"), w.instant(Instant());
  w.endObject();
}

TEST(JsonWriterTest, CompactAndIndentedForms) {
  JsonWriter compact;
  writeSample(compact);
  EXPECT_EQ(compact.text(), R"({"id":"a","port":7621,"paired":null,"watch":[],"smtp":{},)"
                            R"("rules":{"on":true,"list":[1,2.5]},"at":"0001-01-01T00:00:00Z"})");

  JsonWriter indented(2);
  writeSample(indented);
  // Empty brackets stay on one line even when the output is indented.
  EXPECT_EQ(indented.text(), R"({
  "id": "a",
  "port": 7621,
  "paired": null,
  "watch": [],
  "smtp": {},
  "rules": {
    "on": true,
    "list": [
      1,
      2.5
    ]
  },
  "at": "0001-01-01T00:00:00Z"
})");
}

}  // namespace
}  // namespace brimol
