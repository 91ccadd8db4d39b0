// Streams JSON text in this system's conventions, straight into one string:
// keys in the order the caller writes them (declared field order for records;
// callers of maps pass keys sorted), "<", ">" and "&" inside strings escaped as
// \u003c \u003e \u0026, invalid UTF-8 replaced by U+FFFD, numbers in their
// shortest exact form. Compact, or indented by a number of spaces per level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/instant.h"

namespace brimol {

class JsonWriter {
 public:
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  // Room for `bytes` of text, so that a large document is not copied and
  // grown again and again while it is written.
  void reserve(size_t bytes) { out_.reserve(bytes); }

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // Inside an object: the key of the next value.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t value);
  // Non-finite numbers have no JSON form and are written as null.
  void real(double value);
  void boolean(bool value);
  void null();
  void instant(const Instant& t);

  // The text written so far. An unbalanced document is the caller's fault.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void beforeValue();
  void newline();

  std::string out_;
  int indent_;
  std::vector<bool> levelHasItems_;  // one entry per open object or array
  bool afterKey_ = false;
};

// Appends `text` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view text);

// The shortest decimal text that reads back as `value`, plain for magnitudes
// from 1e-6 up to 1e21 and in exponent form outside ("1e+21", "1e-7").
void appendJsonNumber(std::string& out, double value);

}  // namespace brimol
