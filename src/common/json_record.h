// Records stored as JSON, each described once: one field table drives both
// its encoding and its decoding, so that the two can't drift apart.
//
// A record type R takes part by a function template beside it, found by
// argument-dependent lookup, that names each member with its JSON key in
// the order the keys are written:
//
//   template <RecordOf<R> Self, class Field>
//   void jsonFields(Self& r, Field&& field) {
//     field("ip", r.ip);
//     field("mac", r.mac, Omit::whenEmpty);
//   }
//
// Self is R when decoding and const R when encoding. Encoding writes the
// members in table order (left out, under Omit::whenEmpty, when empty or
// zero); decoding reads them as JsonDecoder reads any record (keys in any
// letter case, unknown keys ignored, a value of the wrong type skipped).
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/instant.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace brimol {

// Whether a member is written when it holds its empty value ("", 0, false,
// an empty list).
enum class Omit { never, whenEmpty };

// Self is the record R, const or not.
template <class Self, class R>
concept RecordOf = std::same_as<std::remove_const_t<Self>, R>;

namespace json_record_detail {

// A field visitor that only accepts its arguments, for the concept below.
struct AnyField {
  template <class T>
  void operator()(std::string_view, T&, Omit = Omit::never) const {}
};

}  // namespace json_record_detail

template <class R>
concept JsonRecord = requires(const R& encoded, R& decoded) {
  jsonFields(encoded, json_record_detail::AnyField{});
  jsonFields(decoded, json_record_detail::AnyField{});
};

template <JsonRecord R>
void encodeJson(JsonWriter& out, const R& record);

inline void writeJsonValue(JsonWriter& out, const std::string& v) { out.string(v); }
inline void writeJsonValue(JsonWriter& out, bool v) { out.boolean(v); }
inline void writeJsonValue(JsonWriter& out, int v) { out.integer(v); }
inline void writeJsonValue(JsonWriter& out, int64_t v) { out.integer(v); }
inline void writeJsonValue(JsonWriter& out, double v) { out.real(v); }
inline void writeJsonValue(JsonWriter& out, const Instant& v) { out.instant(v); }

template <JsonRecord R>
void writeJsonValue(JsonWriter& out, const R& record) {
  encodeJson(out, record);
}

template <class Sequence>
void writeJsonList(JsonWriter& out, const Sequence& list) {
  out.beginArray();
  for (const auto& item : list) writeJsonValue(out, item);
  out.endArray();
}

template <class T>
void writeJsonValue(JsonWriter& out, const std::vector<T>& list) {
  writeJsonList(out, list);
}

template <class T>
void writeJsonValue(JsonWriter& out, const std::deque<T>& list) {
  writeJsonList(out, list);
}

// An absent list is written as null; a present one, even empty, as a list.
template <class List>
void writeJsonValue(JsonWriter& out, const std::optional<List>& list) {
  if (!list) return out.null();
  writeJsonValue(out, *list);
}

template <class T>
void writeJsonValue(JsonWriter& out, const std::map<std::string, T>& map) {
  out.beginObject();
  for (const auto& [key, value] : map) out.key(key), writeJsonValue(out, value);
  out.endObject();
}

// Number keys are written as decimal text, and so ordered as text.
template <class T>
void writeJsonValue(JsonWriter& out, const std::map<int64_t, T>& map) {
  std::vector<std::pair<std::string, const T*>> byText;
  byText.reserve(map.size());
  for (const auto& [key, value] : map) byText.emplace_back(std::to_string(key), &value);
  std::sort(byText.begin(), byText.end());
  out.beginObject();
  for (const auto& [key, value] : byText) out.key(key), writeJsonValue(out, *value);
  out.endObject();
}

// Whether a member is empty for Omit::whenEmpty: an empty text or list, an
// absent one, a zero number or false. A record never is.
template <class T>
bool isEmptyJsonValue(const T& v) {
  if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return false;
  }
}

template <JsonRecord R>
void encodeJson(JsonWriter& out, const R& record) {
  out.beginObject();
  jsonFields(record, [&out](std::string_view key, const auto& member, Omit omit = Omit::never) {
    if (omit == Omit::whenEmpty && isEmptyJsonValue(member)) return;
    out.key(key);
    writeJsonValue(out, member);
  });
  out.endObject();
}

template <JsonRecord R>
void decodeFields(JsonFields& in, R& record) {
  jsonFields(record, [&in](std::string_view key, auto& member, Omit = Omit::never) { in.read(key, member); });
}

}  // namespace brimol
