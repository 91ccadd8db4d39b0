// The log's lines while one of these lives, for tests that check what was
// logged; the log goes where it went before once it is gone.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/log.h"

namespace brimol {

class CapturedLog {
 public:
  CapturedLog()
      : previous_(setLogSink([this](std::string_view line) {
          std::lock_guard lock(mu_);
          text_ += line;
        })) {}
  ~CapturedLog() { setLogSink(std::move(previous_)); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Every line logged so far, each ending in a newline.
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
  LogSink previous_;
};

}  // namespace brimol
