// The process environment, behind an interface so that tests choose it.
#pragma once

#include <map>
#include <string>

namespace brimol {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; empty when it is unset.
  virtual std::string get(const std::string& name) const = 0;
};

class RealEnvironment final : public Environment {
 public:
  std::string get(const std::string& name) const override;
};

class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values_(values) {}
  std::string get(const std::string& name) const override {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace brimol
