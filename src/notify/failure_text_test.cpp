#include "notify/failure_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brimol {
namespace {

TEST(FailureTextTest, OneLineWithoutTheSecrets) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;  // up to two
    std::string want;
  };
  const Case cases[] = {
      {"401 Unauthorized", {"tok"}, "401 Unauthorized"},
      {"line one\r\nline two\tand\x7f more", {}, "line oneline twoand more"},
      {"Post \"http://x/bot123:ab/sendMessage\": refused", {"123:ab"}, "Post \"http://x/bot/sendMessage\": refused"},
      // Every occurrence, also those that taking out another one makes.
      {"a SECRET b SESECRETCRET c", {"SECRET"}, "a  b  c"},
      {"12/SEC and 12%2FSEC", {"12%2FSEC", "12/SEC"}, " and "},
      {"1212%2FSEC%2FSEC", {"12%2FSEC", "12/SEC"}, ""},
      // A secret holding a control character, as it reads once the text
      // has lost them.
      {"token ab\ncd seen", {"ab\ncd"}, "token  seen"},
      // An empty secret takes nothing out.
      {"as it is", {""}, "as it is"},
  };
  for (const Case& c : cases) {
    const std::string_view first = c.secrets.size() > 0 ? std::string_view(c.secrets[0]) : std::string_view();
    const std::string_view second = c.secrets.size() > 1 ? std::string_view(c.secrets[1]) : std::string_view();
    EXPECT_EQ(failureText(c.text, {first, second}), c.want) << c.text;
  }
}

}  // namespace
}  // namespace brimol
