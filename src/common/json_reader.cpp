/*
 * Parses JSON text into a Json value and implements the scalar reads of JsonDecoder.
 * JsonFields::find locates a member by key. Each value overload stores a matching value into the
 * caller's field or passes the value to mismatch, which keeps only the first error, so that the
 * remaining fields are still read. Whole numbers go through wholeNumber, which rejects floats and
 * values beyond int64_t.
 */
#include "common/json_reader.h"

#include <charconv>
#include <optional>
#include <limits>

#include <fmt/core.h>

namespace brimol {

namespace {

// Folds only the ASCII letters A to Z, so any other byte must match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return "a text";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "the number " + v.dump();
    case Json::value_t::number_float:
      return "the number " + v.dump();
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    default:
      return "null";
  }
}

// An unsigned value above INT64_MAX, such as 18446744073709551615, gives nullopt, and so does any
// float, even 2.0. The caller then reports a mismatch.
std::optional<int64_t> wholeNumber(const Json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view message = e.what();
    if (const size_t tag = message.find("] "); message.starts_with("[json.") && tag != message.npos) {
      message.remove_prefix(tag + 2);
    }
    return Error("invalid JSON: " + std::string(message));
  }
}

const Json* JsonFields::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  // An exact key wins. Only when there is none does the linear scan take the first member, in the
  // object's iteration order, whose key differs in letter case alone.
  if (auto exact = object_.find(key); exact != object_.end()) return &*exact;
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    if (equalIgnoringCase(it.key(), key)) return &*it;
  }
  return nullptr;
}

void JsonDecoder::mismatch(std::string_view key, std::string_view expected, const Json& got) {
  // Later mismatches are dropped. An empty key names the whole document, as in "the document holds
  // a list where an object belongs".
  if (error_) return;
  error_ = Error(fmt::format("{}{}{} holds {} where {} belongs", key.empty() ? "" : "\"", key,
                             key.empty() ? "the document" : "\"", describe(got), expected));
}

void JsonDecoder::value(const Json& v, std::string& out, std::string_view key) {
  if (v.is_string()) {
    out = v.get_ref<const std::string&>();
  } else if (!v.is_null()) {
    mismatch(key, "a text", v);
  }
}

void JsonDecoder::value(const Json& v, bool& out, std::string_view key) {
  if (v.is_boolean()) {
    out = v.get<bool>();
  } else if (!v.is_null()) {
    mismatch(key, "true or false", v);
  }
}

void JsonDecoder::value(const Json& v, int64_t& out, std::string_view key) {
  if (v.is_null()) return;
  if (auto n = wholeNumber(v)) {
    out = *n;
  } else {
    mismatch(key, "a whole number", v);
  }
}

void JsonDecoder::value(const Json& v, int& out, std::string_view key) {
  if (v.is_null()) return;
  auto n = wholeNumber(v);
  // 4294967296 passes wholeNumber but exceeds INT_MAX, so it is a mismatch and out keeps its
  // value.
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
    return mismatch(key, "a 32-bit whole number", v);
  }
  out = static_cast<int>(*n);
}

void JsonDecoder::value(const Json& v, double& out, std::string_view key) {
  if (v.is_number()) {
    out = v.get<double>();
  } else if (!v.is_null()) {
    mismatch(key, "a number", v);
  }
}

void JsonDecoder::value(const Json& v, Instant& out, std::string_view key) {
  if (v.is_null()) return;
  if (!v.is_string()) return mismatch(key, "a time", v);
  auto parsed = Instant::parse(v.get_ref<const std::string&>());
  if (!parsed) {
    // A text that Instant::parse rejects is reported with the parse message instead of going
    // through mismatch, and still only when no error is kept yet.
    if (!error_) error_ = Error(fmt::format("\"{}\": {}", key, parsed.error().message()));
    return;
  }
  out = *parsed;
}

bool JsonDecoder::mapKey(const std::string& name, int64_t& out) {
  // The whole name must be consumed, so "12x", "" and numbers out of int64_t range are refused.
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), out);
  return ec == std::errc() && end == name.data() + name.size();
}

}  // namespace brimol
