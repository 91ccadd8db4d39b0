// Errors as values: every fallible operation returns a Result<T> (a value or
// an Error) or a Result<void>; no exception crosses a module boundary.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace brimol {

// What kind of failure an Error is, for callers that act on the kind rather
// than only print the message: an HTTPS reply's status, a missing file that
// means "start afresh". Everything that is none of the others is a failure.
enum class ErrorCode {
  failure,        // the operation could not be done (I/O, a peer, a bug)
  notFound,       // what was asked for does not exist (ENOENT, an unknown id)
  badInput,       // the caller's input is malformed or out of range
  notAuthorised,  // the caller may not do this
};

// A failure with a message a person can act on and a code a program can act
// on. The message is what "error:" lines, HTTP replies and log lines print;
// the code never changes it.
class Error {
 public:
  // A plain failure.
  explicit Error(std::string message) : Error(ErrorCode::failure, std::move(message)) {}
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

  ErrorCode code() const { return code_; }
  bool isNotFound() const { return code_ == ErrorCode::notFound; }
  const std::string& message() const { return message_; }

 private:
  ErrorCode code_;
  std::string message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !ok()
  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const Error& error() const {
    assert(failed_);
    return error_;
  }

 private:
  Error error_{""};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace brimol
