// What each channel's sender makes of what its server answers, against the
// real peers of testdata/peers.py on loopback: a Telegram Bot API stand-in
// and a webhook receiver (Python's HTTP server answering a chosen status,
// body and Retry-After), a mail server (aiosmtpd answering a chosen reply),
// and servers that refuse the connection or accept it and say nothing.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "notify/delivery_outcome.h"
#include "notify/email.h"
#include "notify/http_client.h"
#include "notify/telegram.h"
#include "notify/testdata/test_peers.h"
#include "notify/webhook.h"

namespace brimol {
namespace {

using nlohmann::json;
using test::Peers;
using Kind = DeliveryOutcome::Kind;
using std::chrono::seconds;

// The secrets that no failure text may hold.
constexpr const char* kBotToken = "123456:AAbb-SECRET_token";
constexpr const char* kHookSecret = "hook-SECRET-key";
constexpr const char* kMailPassword = "mail-PASSWORD";

constexpr const char* kMessageText = "Front camera is offline\n10.0.0.20 · check power\n— Brimol Agent · Office";

enum class Sender { telegram, webhook, email };  // which channel's sender a row runs

const char* nameOf(Sender sender) {
  switch (sender) {
    case Sender::telegram:
      return "telegram";
    case Sender::webhook:
      return "webhook";
    case Sender::email:
      return "email";
  }
  return "";
}

Event offlineEvent() {
  Event e;
  e.id = 7;
  e.time = Instant::fromUnix(1772926200, 0);
  e.kind = "cameraOffline";
  e.title = "Front camera is offline";
  e.detail = "10.0.0.20 · check power";
  e.severity = "critical";
  return e;
}

// The webhook's address carries its secret three times over.
std::string hookUrl(int port) {
  return fmt::format("http://user:{0}@127.0.0.1:{1}/hooks/{0}?key={0}", kHookSecret, port);
}

// Sends kMessageText on `channel` to the server listening on `port` of 127.0.0.1.
DeliveryOutcome sendTo(Sender sender, int port, const HttpClient& http = HttpClient(), const MailOptions& mail = {}) {
  switch (sender) {
    case Sender::telegram:
      return sendTelegram(http, fmt::format("http://127.0.0.1:{}", port), {kBotToken, "-1001234567"}, kMessageText);
    case Sender::webhook:
      return sendWebhook(http, hookUrl(port), {"a1b2c3", "Office", offlineEvent(), kMessageText});
    case Sender::email: {
      Smtp smtp;
      smtp.host = "127.0.0.1";  // credentials may go in the clear to this computer
      smtp.port = port;
      smtp.user = "agent@example.com";
      smtp.pass = kMailPassword;
      return sendEmail(smtp, "me@example.com", "Front camera is offline", kMessageText, mail);
    }
  }
  return DeliveryOutcome::never("no such channel");
}

void expectNoSecret(const std::string& failure, const std::string& row) {
  for (const std::string secret : {kBotToken, kHookSecret, kMailPassword}) {
    EXPECT_EQ(failure.find(secret), std::string::npos) << row << ": " << failure;
  }
}

std::string telegramError(int code, const std::string& description, std::optional<int> retryAfter = std::nullopt) {
  json body = {{"ok", false}, {"error_code", code}, {"description", description}};
  if (retryAfter) body["parameters"] = {{"retry_after", *retryAfter}};
  return body.dump();
}

json jsonAnswer(int status, const std::string& body, json headers = json::object()) {
  headers["Content-Type"] = "application/json";
  return {{"status", status}, {"body", body}, {"headers", headers}};
}

// (channel, server answer) -> (kind, failure text, retryAfter).
TEST(NotifyOutcomeTest, WhatEachChannelMakesOfItsServersAnswer) {
  struct Row {
    Sender sender;
    json answer;  // an HTTP answer, or an SMTP server's options (see peers.py)
    Kind kind;
    std::string failure;  // "{server}": the mail server's 127.0.0.1:<port>
    std::optional<seconds> retryAfter;
  };
  const Row rows[] = {
      // Telegram: 2xx delivered; 429 and 5xx retry; anything else refused.
      {Sender::telegram, jsonAnswer(200, R"({"ok":true,"result":{}})"), Kind::delivered, "", std::nullopt},
      {Sender::telegram,
       jsonAnswer(429, telegramError(429, "Too Many Requests: retry after 5", 5), {{"Retry-After", "30"}}), Kind::retry,
       "429 Too Many Requests: retry after 5", seconds(5)},
      {Sender::telegram, jsonAnswer(429, telegramError(429, "Too Many Requests"), {{"Retry-After", "7"}}), Kind::retry,
       "429 Too Many Requests: Too Many Requests", seconds(7)},
      // A retry_after that is not a number of seconds is passed over.
      {Sender::telegram, jsonAnswer(429, R"({"ok":false,"parameters":{"retry_after":"5"}})", {{"Retry-After", "9"}}),
       Kind::retry, "429 Too Many Requests", seconds(9)},
      {Sender::telegram, jsonAnswer(429, telegramError(429, "Too Many Requests", -1)), Kind::retry,
       "429 Too Many Requests: Too Many Requests", std::nullopt},
      {Sender::telegram, {{"status", 429}, {"body", "slow down"}}, Kind::retry, "429 Too Many Requests", std::nullopt},
      {Sender::telegram,
       {{"status", 500}, {"body", "<html>oops</html>"}},
       Kind::retry,
       "500 Internal Server Error",
       std::nullopt},
      {Sender::telegram, jsonAnswer(502, telegramError(502, "Bad Gateway")), Kind::retry,
       "502 Bad Gateway: Bad Gateway", std::nullopt},
      {Sender::telegram,
       {{"status", 503}, {"headers", {{"Retry-After", "12"}}}},
       Kind::retry,
       "503 Service Unavailable",
       seconds(12)},
      {Sender::telegram, jsonAnswer(401, telegramError(401, "Unauthorized")), Kind::refused,
       "401 Unauthorized: Unauthorized", std::nullopt},
      {Sender::telegram, jsonAnswer(400, telegramError(400, "Bad Request: chat not found")), Kind::refused,
       "400 Bad Request: chat not found", std::nullopt},
      {Sender::telegram, jsonAnswer(404, telegramError(404, "Not Found")), Kind::refused, "404 Not Found: Not Found",
       std::nullopt},
      {Sender::telegram, jsonAnswer(403, telegramError(403, "Forbidden: bot was blocked\nby the user")), Kind::refused,
       "403 Forbidden: bot was blockedby the user", std::nullopt},
      {Sender::telegram, jsonAnswer(401, telegramError(401, std::string("no bot ") + kBotToken)), Kind::refused,
       "401 Unauthorized: no bot ", std::nullopt},
      {Sender::telegram, {{"status", 408}}, Kind::refused, "408 Request Timeout", std::nullopt},
      {Sender::telegram,
       {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/"}}}},
       Kind::refused,
       "302 Found",
       std::nullopt},

      // Webhook: 2xx delivered; 408, 429 and 5xx retry; anything else refused.
      {Sender::webhook, {{"status", 200}}, Kind::delivered, "", std::nullopt},
      {Sender::webhook, {{"status", 202}}, Kind::delivered, "", std::nullopt},
      {Sender::webhook, {{"status", 204}, {"body", ""}}, Kind::delivered, "", std::nullopt},
      {Sender::webhook, {{"status", 408}}, Kind::retry, "408 Request Timeout", std::nullopt},
      {Sender::webhook,
       {{"status", 429}, {"headers", {{"Retry-After", "30"}}}},
       Kind::retry,
       "429 Too Many Requests",
       seconds(30)},
      {Sender::webhook, {{"status", 429}}, Kind::retry, "429 Too Many Requests", std::nullopt},
      {Sender::webhook, {{"status", 500}}, Kind::retry, "500 Internal Server Error", std::nullopt},
      {Sender::webhook,
       {{"status", 503}, {"headers", {{"Retry-After", "120"}}}},
       Kind::retry,
       "503 Service Unavailable",
       seconds(120)},
      {Sender::webhook, {{"status", 504}}, Kind::retry, "504 Gateway Timeout", std::nullopt},
      {Sender::webhook,
       {{"status", 404}, {"body", std::string("no hook ") + kHookSecret}},
       Kind::refused,
       "404 Not Found",
       std::nullopt},
      {Sender::webhook, {{"status", 400}}, Kind::refused, "400 Bad Request", std::nullopt},
      {Sender::webhook, {{"status", 401}}, Kind::refused, "401 Unauthorized", std::nullopt},
      {Sender::webhook, {{"status", 410}}, Kind::refused, "410 Gone", std::nullopt},
      {Sender::webhook,
       {{"status", 301}, {"headers", {{"Location", "http://127.0.0.1:1/"}}}},
       Kind::refused,
       "301 Moved Permanently",
       std::nullopt},
      {Sender::webhook, {{"status", 418}}, Kind::refused, "418", std::nullopt},

      // E-mail: the message taken, delivered; a 4xx reply retry; a 5xx
      // reply refused.
      {Sender::email, json::object(), Kind::delivered, "", std::nullopt},
      {Sender::email,
       {{"rcptReply", "450 4.2.1 Mailbox busy"}},
       Kind::retry,
       "{server} answered RCPT with 450 4.2.1 Mailbox busy",
       std::nullopt},
      {Sender::email,
       {{"rcptReply", "452 4.3.1 Insufficient system storage"}},
       Kind::retry,
       "{server} answered RCPT with 452 4.3.1 Insufficient system storage",
       std::nullopt},
      {Sender::email,
       {{"rcptReply", "550 5.1.1 No such user"}},
       Kind::refused,
       "{server} answered RCPT with 550 5.1.1 No such user",
       std::nullopt},
      {Sender::email,
       {{"dataReply", "451 4.3.0 Try again later"}},
       Kind::retry,
       "{server} answered the message with 451 4.3.0 Try again later",
       std::nullopt},
      {Sender::email,
       {{"dataReply", "554 5.7.1 Message refused"}},
       Kind::refused,
       "{server} answered the message with 554 5.7.1 Message refused",
       std::nullopt},
  };

  // One server a row, all in one process.
  json setup = {{"http", json::array()}, {"smtp", json::array()}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    json server = rows[i].answer;
    server["name"] = fmt::format("row{}", i);
    if (rows[i].sender == Sender::email) {
      server["user"] = "agent@example.com";
      server["password"] = kMailPassword;
      setup["smtp"].push_back(server);
    } else {
      setup["http"].push_back(server);
    }
  }
  Peers peers(setup);
  ASSERT_TRUE(peers.started());

  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const std::string name = fmt::format("row{}", i);
    const std::string label = fmt::format("{} {}: {}", name, nameOf(row.sender), row.answer.dump());
    const int port = peers.port(name);
    const DeliveryOutcome outcome = sendTo(row.sender, port);
    std::string failure = row.failure;
    if (const size_t at = failure.find("{server}"); at != std::string::npos) {
      failure.replace(at, 8, fmt::format("127.0.0.1:{}", port));
    }
    EXPECT_EQ(outcome.kind, row.kind) << label << " -> " << outcome.failure;
    EXPECT_EQ(outcome.failure, failure) << label;
    EXPECT_EQ(outcome.retryAfter, row.retryAfter) << label;
    expectNoSecret(outcome.failure, label);
  }
}

// (channel, a server that refuses the connection or never says a word) ->
// retry, with why no answer came.
TEST(NotifyOutcomeTest, NoAnswerIsWorthAnotherTry) {
  // The silent server lets a connection go after holdSeconds, far beyond
  // the time-outs below: a sender without its time-out would see the
  // connection close instead of timing out.
  Peers peers(json{{"silent", json::array({{{"name", "mute"}, {"holdSeconds", 30}}})}});
  ASSERT_TRUE(peers.started());
  test::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const int mute = peers.port("mute");
  const HttpClient quick(std::chrono::milliseconds(300));
  const MailOptions quickMail{.timeout = std::chrono::milliseconds(300)};

  struct Row {
    Sender sender;
    int port;
    std::string failureStart;  // the failure text begins so; the elapsed time follows
  };
  const Row rows[] = {
      {Sender::telegram, closed.port(),
       fmt::format("Post \"http://127.0.0.1:{0}/bot/sendMessage\": Failed to connect to 127.0.0.1 port {0} after ",
                   closed.port())},
      {Sender::webhook, closed.port(), fmt::format("Failed to connect to 127.0.0.1 port {} after ", closed.port())},
      {Sender::email, closed.port(), fmt::format("Failed to connect to 127.0.0.1 port {} after ", closed.port())},
      {Sender::telegram, mute,
       fmt::format("Post \"http://127.0.0.1:{}/bot/sendMessage\": Operation timed out after ", mute)},
      {Sender::webhook, mute, "Operation timed out after "},
      // The server accepts the connection and never greets.
      {Sender::email, mute, "Operation timed out after "},
  };
  for (const Row& row : rows) {
    const std::string label = fmt::format("{} to port {}", nameOf(row.sender), row.port);
    const DeliveryOutcome outcome = sendTo(row.sender, row.port, quick, quickMail);
    EXPECT_EQ(outcome.kind, Kind::retry) << label << " -> " << outcome.failure;
    EXPECT_EQ(outcome.failure.rfind(row.failureStart, 0), 0u) << label << ": " << outcome.failure;
    EXPECT_EQ(outcome.retryAfter, std::nullopt) << label;
    expectNoSecret(outcome.failure, label);
  }
  // Each sender that met the silent server did connect to it.
  int accepted = 0;
  for (const json& r : peers.rest()) accepted += r["event"] == "accepted";
  EXPECT_EQ(accepted, 3);
}

}  // namespace
}  // namespace brimol
