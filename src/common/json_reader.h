// Reads records out of JSON the way stored files and request bodies are read:
// keys matched without regard to ASCII letter case (an exact match wins),
// unknown keys ignored, a null leaving a field as it is (lists and maps become
// absent), and a value of the wrong type leaving its field as it is while
// reading goes on; the first such mismatch is kept as the decoder's error, so
// that each caller decides whether it is fatal.
//
// A record type R takes part by a free function found by argument-dependent
// lookup:  void decodeFields(JsonFields& in, R& record);
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/instant.h"
#include "common/result.h"

namespace brimol {

using Json = nlohmann::json;

// Parses JSON text; the error names what is wrong and where.
Result<Json> parseJson(std::string_view text);

class JsonDecoder;

// The members of one JSON object, read field by field.
class JsonFields {
 public:
  JsonFields(const Json& object, JsonDecoder& decoder) : object_(object), decoder_(decoder) {}

  template <class T>
  void read(std::string_view key, T& out);

  // The member named `key` (exact spelling first, then any letter case).
  const Json* find(std::string_view key) const;

 private:
  const Json& object_;
  JsonDecoder& decoder_;
};

class JsonDecoder {
 public:
  const std::optional<Error>& error() const { return error_; }

  // Decodes a whole document into `out`.
  template <class T>
  void decode(const Json& document, T& out) {
    value(document, out, "");
  }

  void value(const Json& v, std::string& out, std::string_view key);
  void value(const Json& v, bool& out, std::string_view key);
  void value(const Json& v, int& out, std::string_view key);
  void value(const Json& v, int64_t& out, std::string_view key);
  void value(const Json& v, double& out, std::string_view key);
  void value(const Json& v, Instant& out, std::string_view key);

  template <class T>
  void value(const Json& v, std::vector<T>& out, std::string_view key) {
    out.clear();
    sequence(v, out, key);
  }
  template <class T>
  void value(const Json& v, std::deque<T>& out, std::string_view key) {
    out.clear();
    sequence(v, out, key);
  }
  template <class List>
  void value(const Json& v, std::optional<List>& out, std::string_view key) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!v.is_array()) return mismatch(key, "a list", v);
    out.emplace();
    sequence(v, *out, key);
  }
  template <class K, class T>
  void value(const Json& v, std::map<K, T>& out, std::string_view key) {
    out.clear();
    if (v.is_null()) return;
    if (!v.is_object()) return mismatch(key, "an object", v);
    for (const auto& [name, member] : v.items()) {
      K k{};
      if (!mapKey(name, k)) {
        mismatch(key, "a number as key", Json(name));
        continue;
      }
      value(member, out[k], key);
    }
  }
  template <class T>
  requires requires(JsonFields& in, T& record) { decodeFields(in, record); }
  void value(const Json& v, T& record, std::string_view key) {
    if (v.is_null()) return;
    if (!v.is_object()) return mismatch(key, "an object", v);
    JsonFields in(v, *this);
    decodeFields(in, record);
  }

 private:
  template <class Sequence>
  void sequence(const Json& v, Sequence& out, std::string_view key) {
    if (v.is_null()) return;
    if (!v.is_array()) return mismatch(key, "a list", v);
    for (const Json& element : v) value(element, out.emplace_back(), key);
  }
  static bool mapKey(const std::string& name, std::string& out) {
    out = name;
    return true;
  }
  static bool mapKey(const std::string& name, int64_t& out);
  void mismatch(std::string_view key, std::string_view expected, const Json& got);

  std::optional<Error> error_;
};

template <class T>
void JsonFields::read(std::string_view key, T& out) {
  if (const Json* v = find(key)) decoder_.value(*v, out, key);
}

}  // namespace brimol
