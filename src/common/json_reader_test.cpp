/*
 * Tests JsonDecoder through two record types read with decodeFields: Outer holds one member of
 * each supported kind plus a nested Inner. The decode helper parses text, decodes it into a fresh
 * Outer and hands back the decoder's first error. Members start from non-empty defaults such as
 * "kept" and 7, so the tests can tell a field left alone from one that was set.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

struct Inner {
  std::string name;
  int count = 0;
};

struct Outer {
  std::string text = "kept";
  int number = 7;
  int64_t big = 0;
  bool flag = false;
  double real = 0;
  Instant at;
  Inner inner;
  std::vector<int> ports;
  std::optional<std::vector<Inner>> list;
  std::map<std::string, Inner> byName;
  std::map<int64_t, int> byHour;
};

void decodeFields(JsonFields& in, Inner& r) {
  in.read("name", r.name);
  in.read("count", r.count);
}

void decodeFields(JsonFields& in, Outer& r) {
  in.read("text", r.text);
  in.read("number", r.number);
  in.read("big", r.big);
  in.read("flag", r.flag);
  in.read("real", r.real);
  in.read("at", r.at);
  in.read("inner", r.inner);
  in.read("ports", r.ports);
  in.read("list", r.list);
  in.read("byName", r.byName);
  in.read("byHour", r.byHour);
}

// error may be nullptr, in which case the decoder's error is ignored.
Outer decode(const std::string& text, std::optional<Error>* error = nullptr) {
  auto document = parseJson(text);
  EXPECT_TRUE(document.ok()) << text;
  Outer out;
  JsonDecoder decoder;
  decoder.decode(*document, out);
  if (error != nullptr) *error = decoder.error();
  return out;
}

TEST(JsonReaderTest, ReadsEveryKindOfField) {
  std::optional<Error> error;
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this checks that int64_t fields
  // are read without going through double. "real":2 arrives as an integer and still fills a
  // double.
  Outer o = decode(R"({"text":"t","number":-3,"big":9007199254740993,"flag":true,"real":2,
      "at":"2026-12-15T10:00:00.5+01:00","inner":{"name":"n","count":2},"ports":[22,80],
      "list":[{"name":"a"},{"name":"b"}],"byName":{"x":{"count":1}},"byHour":{"493000":4}})",
                   &error);
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(o.text, "t");
  EXPECT_EQ(o.number, -3);
  EXPECT_EQ(o.big, 9007199254740993);
  EXPECT_TRUE(o.flag);
  EXPECT_EQ(o.real, 2);
  EXPECT_EQ(o.at.text(), "2026-12-15T10:00:00.5+01:00");
  EXPECT_EQ(o.inner.name, "n");
  EXPECT_EQ(o.ports, (std::vector<int>{22, 80}));
  ASSERT_TRUE(o.list.has_value());
  ASSERT_EQ(o.list->size(), 2u);
  EXPECT_EQ((*o.list)[1].name, "b");
  EXPECT_EQ(o.byName["x"].count, 1);
  EXPECT_EQ(o.byHour[493000], 4);
}

TEST(JsonReaderTest, KeysMatchInAnyCaseAndExactSpellingWins) {
  // "unknown" is ignored, and the upper-case key inside the nested object shows that
  // case-insensitive matching applies at every level.
  Outer o = decode(R"({"TEXT":"upper","Number":5,"unknown":1,"INNER":{"NAME":"x"}})");
  EXPECT_EQ(o.text, "upper");
  EXPECT_EQ(o.number, 5);
  EXPECT_EQ(o.inner.name, "x");
  // With both spellings present, the exact key wins whichever comes first.
  Outer both = decode(R"({"Text":"other","text":"exact"})");
  EXPECT_EQ(both.text, "exact");
}

TEST(JsonReaderTest, NullKeepsScalarsAndClearsListsAndMaps) {
  // Null leaves text and number at their defaults, resets the optional list and clears ports.
  Outer o = decode(R"({"text":null,"number":null,"list":null,"ports":null,"byName":null})");
  EXPECT_EQ(o.text, "kept");
  EXPECT_EQ(o.number, 7);
  EXPECT_FALSE(o.list.has_value());
  EXPECT_TRUE(o.ports.empty());
  // An empty list is present but empty, unlike null.
  Outer empty = decode(R"({"list":[]})");
  ASSERT_TRUE(empty.list.has_value());
  EXPECT_TRUE(empty.list->empty());
}

TEST(JsonReaderTest, WrongTypesAreSkippedAndTheFirstIsReported) {
  struct Row {
    const char* json;
    const char* error;  // part of the message
  } rows[] = {
      {R"({"number":"5","text":"read on"})", "\"number\" holds a text where a 32-bit whole number belongs"},
      {R"({"number":1.5,"text":"read on"})", "\"number\" holds the number 1.5"},
      {R"({"number":4294967296,"text":"read on"})", "32-bit"},
      {R"({"big":18446744073709551615,"text":"read on"})", "\"big\""},
      {R"({"flag":1,"text":"read on"})", "true or false"},
      {R"({"at":"yesterday","text":"read on"})", "\"at\": cannot parse \"yesterday\""},
      {R"({"at":5,"text":"read on"})", "\"at\" holds the number 5 where a time belongs"},
      {R"({"inner":[],"text":"read on"})", "\"inner\" holds a list where an object belongs"},
      {R"({"list":{},"text":"read on"})", "\"list\" holds an object where a list belongs"},
      {R"({"byHour":{"x":1},"text":"read on"})", "a number as key"},
  };
  // Each row sets one bad value. The decode must keep the first error, still read text, leave
  // number at 7 and not create list, since a wrong type stops before the list is emplaced.
  for (const Row& r : rows) {
    std::optional<Error> error;
    Outer o = decode(r.json, &error);
    ASSERT_TRUE(error.has_value()) << r.json;
    EXPECT_NE(error->message().find(r.error), std::string::npos) << error->message();
    EXPECT_EQ(o.text, "read on") << r.json;
    EXPECT_EQ(o.number, 7) << r.json;
    EXPECT_FALSE(o.list.has_value()) << r.json;
  }
}

TEST(JsonReaderTest, ParseErrorsSayWhere) {
  auto bad = parseJson("{\"a\": }");
  ASSERT_FALSE(bad.ok());
  // rfind at position 0 checks that the message starts with the expected text.
  EXPECT_EQ(bad.error().message().rfind("invalid JSON: parse error at line 1, column 7", 0), 0u)
      << bad.error().message();
  EXPECT_FALSE(parseJson("").ok());
  EXPECT_FALSE(parseJson("{} trailing").ok());
}

}  // namespace
}  // namespace brimol
