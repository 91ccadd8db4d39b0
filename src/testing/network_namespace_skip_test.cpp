#include "testing/network_namespace_skip.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace brimol {
namespace {

// Sets CI (or removes it, for nullopt) for the object's life, then puts the
// old value back, so that the run's own CI setting reaches the other tests.
class ScopedCi {
 public:
  explicit ScopedCi(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("CI")) old_ = old;
    if (value) {
      ::setenv("CI", value->c_str(), 1);
    } else {
      ::unsetenv("CI");
    }
  }
  ~ScopedCi() {
    if (old_) {
      ::setenv("CI", old_->c_str(), 1);
    } else {
      ::unsetenv("CI");
    }
  }
  ScopedCi(const ScopedCi&) = delete;
  ScopedCi& operator=(const ScopedCi&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(NetworkNamespaceSkipTest, SkipsUnlessCiIsTrueThenFails) {
  using Type = ::testing::TestPartResult::Type;
  const struct Row {
    std::optional<std::string> ci;
    Type want;
  } rows[] = {
      {std::nullopt, Type::kSkip},   {"", Type::kSkip}, {"false", Type::kSkip}, {"0", Type::kSkip},
      {"true", Type::kFatalFailure},
  };
  for (const Row& row : rows) {
    const std::string name = row.ci ? "CI=" + *row.ci : "CI unset";
    ScopedCi ci(row.ci);
    ::testing::TestPartResultArray results;
    bool after = false;  // set when the macro let the function carry on
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      [&] {
        BRIMOL_NO_NETWORK_NAMESPACE("unshare: Operation not permitted");
        after = true;
      }();
    }
    EXPECT_FALSE(after) << name;
    ASSERT_EQ(results.size(), 1) << name;
    const ::testing::TestPartResult& result = results.GetTestPartResult(0);
    EXPECT_EQ(result.type(), row.want) << name;
    EXPECT_NE(std::string(result.message()).find("unshare: Operation not permitted"), std::string::npos)
        << name << ": " << result.message();
  }
}

}  // namespace
}  // namespace brimol
