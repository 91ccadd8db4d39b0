// An environment for tests: the variables it was given, no others.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "platform/environment.h"

namespace brimol {

class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}
  std::string get(const std::string& name) const override {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace brimol
