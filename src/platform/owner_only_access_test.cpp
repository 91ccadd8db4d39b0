/*
 * Compares the exact SDDL made for an ordinary account and for LocalSystem, each as file and as
 * directory, and checks that malformed SID text is refused as badInput.
 */
#include "platform/owner_only_access.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(OwnerOnlyAccessTest, OwnerSystemAndAdministratorsOnlyNothingInherited) {
  const struct {
    const char* sid;
    bool directory;
    const char* sddl;
  } cases[] = {
      {"S-1-5-21-1004336348-1177238915-682003330-1001", false,
       "D:P(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)(A;;FA;;;SY)(A;;FA;;;BA)"},
      {"S-1-5-21-1004336348-1177238915-682003330-1001", true,
       "D:P(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
      // The start-up task runs as LocalSystem: listed once.
      {"S-1-5-18", false, "D:P(A;;FA;;;SY)(A;;FA;;;BA)"},
      {"S-1-5-18", true, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
  };
  for (const auto& c : cases) {
    auto sddl = ownerOnlySddl(c.sid, c.directory);
    ASSERT_TRUE(sddl) << c.sid;
    EXPECT_EQ(*sddl, c.sddl) << c.sid << (c.directory ? " directory" : " file");
  }
}

TEST(OwnerOnlyAccessTest, RefusesTextThatIsNotASid) {
  // The cases are empty text, a bare prefix, a well-known alias, a lowercase prefix, text that
  // would close the entry and add one of its own, a space and a trailing newline. Each fails the
  // check for "S-" followed by digits and dashes.
  for (const char* sid : {"", "S-", "WD", "s-1-5-18", "S-1-5-18)(A;;FA;;;WD", "S-1-5 18", "S-1-5-18\n"}) {
    auto sddl = ownerOnlySddl(sid, false);
    ASSERT_FALSE(sddl) << sid;
    EXPECT_EQ(sddl.error().code(), ErrorCode::badInput) << sid;
  }
}

}  // namespace
}  // namespace brimol
