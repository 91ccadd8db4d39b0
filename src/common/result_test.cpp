/*
 * Checks that an Error keeps its code apart from its message and that a message alone makes a
 * plain failure. It also checks that Result and Status carry the Error, code included, through
 * construction and copying.
 */
#include "common/result.h"

#include <string>

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(ErrorTest, MessageAloneIsAPlainFailure) {
  const Error e("disk full");
  EXPECT_EQ(e.code(), ErrorCode::failure);
  EXPECT_FALSE(e.isNotFound());
  EXPECT_EQ(e.message(), "disk full");
}

// Only notFound answers isNotFound, and every code leaves the message as it was given.
TEST(ErrorTest, KeepsItsCodeApartFromItsMessage) {
  const struct {
    ErrorCode code;
    bool notFound;
  } rows[] = {
      {ErrorCode::failure, false},
      {ErrorCode::notFound, true},
      {ErrorCode::badInput, false},
      {ErrorCode::notAuthorised, false},
  };
  for (const auto& row : rows) {
    const Error e(row.code, "the message");
    EXPECT_EQ(e.code(), row.code) << static_cast<int>(row.code);
    EXPECT_EQ(e.isNotFound(), row.notFound) << static_cast<int>(row.code);
    EXPECT_EQ(e.message(), "the message") << static_cast<int>(row.code);
  }
}

TEST(ErrorTest, ResultsCarryTheCodeThrough) {
  Result<std::string> missing = Error(ErrorCode::notFound, "open /x: No such file or directory");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().isNotFound());
  EXPECT_EQ(missing.error().message(), "open /x: No such file or directory");

  // A Status is built implicitly from an Error, as a function returning Status does when it fails.
  Status refused = Error(ErrorCode::notAuthorised, "no token");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), ErrorCode::notAuthorised);

  // A copy (as a caller hands an error on) keeps the code.
  const Status handedOn = refused.error();
  EXPECT_EQ(handedOn.error().code(), ErrorCode::notAuthorised);

  // Result<int> is built from a bare value through its implicit constructor, and a
  // default-constructed Status means success.
  Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  EXPECT_TRUE(Status().ok());
}

}  // namespace
}  // namespace brimol
