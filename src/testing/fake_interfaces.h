// Interfaces for tests: lists the interfaces (or the error) it was given.
#pragma once

#include <utility>
#include <vector>

#include "platform/interfaces.h"

namespace brimol {

class FakeInterfaces final : public Interfaces {
 public:
  explicit FakeInterfaces(Result<std::vector<NetInterface>> answer) : answer_(std::move(answer)) {}
  Result<std::vector<NetInterface>> list() const override { return answer_; }

 private:
  Result<std::vector<NetInterface>> answer_;
};

}  // namespace brimol
