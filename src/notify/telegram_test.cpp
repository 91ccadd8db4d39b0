/*
 * Tests the Telegram sender against a local peers.py server, which reports each request it
 * receives as JSON. The chat split and the form encoding are checked first, without any server.
 * The fixture's server then confirms the request's path, content type and decoded form. The
 * failure tests use a port with no listener and a server that answers 401 while echoing the token,
 * and check how each outcome is classed and that the token is gone from its text.
 */
#include "notify/telegram.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "notify/testdata/test_peers.h"

namespace brimol {
namespace {

using nlohmann::json;
using test::Peers;

TEST(TelegramTargetTest, SplitsAtTheLastColon) {
  struct Case {
    std::string chat;
    std::optional<std::string> token, chatId;
  };
  // "token:" keeps an empty chat id. ":42" has its only colon first and an empty string has none,
  // so both give no target.
  const Case cases[] = {
      {"123456:AAbb-cc_dd:-1001234567", "123456:AAbb-cc_dd", "-1001234567"},
      {"123456:AAbb:42", "123456:AAbb", "42"},
      {"tok:en:with:colons:99", "tok:en:with:colons", "99"},
      {"token:", "token", ""},
      {"no colon at all", std::nullopt, std::nullopt},
      {":42", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto target = telegramTarget(c.chat);
    // A case expects a target exactly when it lists a token, so a mismatch stops the test before
    // either side is dereferenced.
    ASSERT_EQ(target.has_value(), c.token.has_value()) << c.chat;
    if (!target) continue;
    EXPECT_EQ(target->token, *c.token) << c.chat;
    EXPECT_EQ(target->chatId, *c.chatId) << c.chat;
  }
}

TEST(TelegramTargetTest, FormEncoding) {
  // Only *-._ stay as they are here, so "~" and "!" are escaped even though the token's path
  // segment keeps "~". Each byte of a multibyte UTF-8 character is escaped on its own.
  const std::pair<std::string, std::string> cases[] = {
      {"-1001234567", "-1001234567"},
      {"a b", "a+b"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"line\nnext", "line%0Anext"},
      {"— ·", "%E2%80%94+%C2%B7"},
      {"*-._~!", "*-._%7E%21"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(formEncoded(in), want) << in;
}

class TelegramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peers_.started()); }
  std::string api() const { return fmt::format("http://127.0.0.1:{}", peers_.port("telegram")); }

  Peers peers_{json{{"http", json::array({{{"name", "telegram"}}})}}};
};

TEST_F(TelegramTest, PostsTheFormToTheBotPathWithTheWholeToken) {
  const std::string text = "Front camera is offline\n10.0.0.20 · check power\n— Brimol Agent · Office & Co";
  const DeliveryOutcome sent = sendTelegram(HttpClient(), api(), {"123456:AAbb-cc_dd", "-1001234567"}, text);
  ASSERT_TRUE(sent.delivered()) << sent.failure;
  const auto request = peers_.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["method"], "POST");
  EXPECT_EQ((*request)["path"], "/bot123456:AAbb-cc_dd/sendMessage");
  EXPECT_EQ((*request)["headers"]["content-type"], "application/x-www-form-urlencoded");
  // The server decodes the form into lists of values. The newline, "&" and non-ASCII text coming
  // back whole show that the encoding round-trips.
  EXPECT_EQ((*request)["form"], json({{"chat_id", {"-1001234567"}}, {"text", {text}}}));
  EXPECT_TRUE(peers_.rest().empty());
}

// A token can't leave its path segment, whatever it holds.
TEST_F(TelegramTest, TokenStaysInItsPathSegment) {
  ASSERT_TRUE(sendTelegram(HttpClient(), api(), {"12/../x?y#z", "42"}, "t").delivered());
  const auto request = peers_.next();
  ASSERT_TRUE(request.has_value());
  // ".." stays, but with its slashes escaped it is no longer a step up the path.
  EXPECT_EQ((*request)["path"], "/bot12%2F..%2Fx%3Fy%23z/sendMessage");
  EXPECT_EQ((*request)["form"]["chat_id"], json({"42"}));
}

TEST(TelegramFailureTest, MessageNamesTheAddressWithoutTheToken) {
  test::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const std::string api = fmt::format("http://127.0.0.1:{}", closed.port());
  const DeliveryOutcome sent = sendTelegram(HttpClient(), api, {"123456:SECRETtoken", "42"}, "t");
  EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::retry);
  // rfind from position 0 is a starts-with test on the failure text.
  EXPECT_EQ(sent.failure.rfind("Post \"" + api + "/bot/sendMessage\": ", 0), 0u) << sent.failure;
  EXPECT_EQ(sent.failure.find("SECRETtoken"), std::string::npos) << sent.failure;
}

// Whatever the server says, the token leaves it: as it is and as it stands
// in the address, also where taking out one occurrence makes another.
TEST(TelegramFailureTest, TokenEchoedByTheServerIsTakenOut) {
  const std::string description = "bad token 12/SECRET_tok (12%2FSECRET_tok), 1212/SECRET_tok/SECRET_tok";
  Peers peers(json{{"http", json::array({{{"name", "telegram"},
                                          {"status", 401},
                                          {"body", json({{"ok", false}, {"description", description}}).dump()}}})}});
  ASSERT_TRUE(peers.started());
  const std::string api = fmt::format("http://127.0.0.1:{}", peers.port("telegram"));
  const DeliveryOutcome sent = sendTelegram(HttpClient(), api, {"12/SECRET_tok", "42"}, "t");
  EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::refused);
  // Removing "12/SECRET_tok" from "1212/SECRET_tok/SECRET_tok" leaves "12/SECRET_tok" again, which
  // must also go, so that part ends empty. 401 is neither 429 nor 5xx, so it is refused.
  EXPECT_EQ(sent.failure, "401 Unauthorized: bad token  (), ") << sent.failure;
  const auto request = peers.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["path"], "/bot12%2FSECRET_tok/sendMessage");
}

}  // namespace
}  // namespace brimol
