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

}  // namespace brimol
