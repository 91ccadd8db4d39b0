/*
 * Exercises the pairing handlers against a real Config, State and Agent in a temporary directory,
 * with a manual clock and fake interfaces. The fixture draws a code up front and wraps each
 * handler in a helper that builds the HttpRequest. The tests then check replies, config.json on
 * disk, the captured log, the current code and the attempt limits, including a threaded race over
 * one code.
 */
#include "api/pairing_endpoints.h"

#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "api/agent_certificate.h"
#include "api/pair_code.h"
#include "api/pair_payload.h"
#include "api/pairing_state.h"
#include "common/ipv4.h"
#include "platform/owner_only_files.h"
#include "qr/qr.h"
#include "testing/captured_log.h"
#include "testing/fake_interfaces.h"
#include "testing/manual_clock.h"
#include "testing/spin_barrier.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// A fixed 64-digit fingerprint. The pairing view must show its first 16 digits in uppercase as the
// security code, and the payload must carry it whole.
constexpr char kAgentFingerprint[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// An interface that is up with one IPv4 address.
NetInterface up(std::string name, const char* address) {
  NetInterface i;
  i.name = std::move(name);
  i.up = true;
  // The /24 mask and up = true make the address usable. With a mask, the link-local test can show
  // that such an address is still left out.
  i.addresses.push_back(InterfaceAddress{.ipv4 = true, .address = *parseIpv4(address), .mask = 0xFFFFFF00});
  return i;
}

// Quotes text as a JSON string literal, so codes and device names with quotes or backslashes still
// make valid bodies.
std::string jsonText(const std::string& text) { return nlohmann::json(text).dump(); }

std::string lowercase(std::string text) {
  // The char goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF, which non-ASCII bytes can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class PairingEndpointsTest : public ::testing::Test {
 protected:
  // The fingerprint is set before any test reads the facts, and a code is drawn so that the
  // pairing has a current code from the start.
  PairingEndpointsTest() {
    agent_.setFingerprint(kAgentFingerprint);
    code_ = pairing_.newPairCode();
  }

  // Every helper call without a peer uses the same default address. Tests that call it more than
  // ten times within a window therefore hit that address's limit unless they advance the clock or
  // pass other peers.
  HttpReply pair(const std::string& body, const std::string& peer = "192.168.77.50") {
    HttpRequest r;
    r.method = "POST";
    r.path = "/api/pair";
    r.peerAddress = peer;
    r.body = body;
    return handlePair(*config_, pairing_, clock_, r);
  }
  HttpReply pairWith(const std::string& code, const std::string& device = "Phone",
                     const std::string& peer = "192.168.77.50") {
    return pair(R"({"code":)" + jsonText(code) + R"(,"device":)" + jsonText(device) + "}", peer);
  }
  // Pairs with the current code; returns the token ("" on failure).
  std::string pairPhone(const std::string& device) {
    // The code is read at call time, because each successful pairing uses the code up and draws a
    // new one.
    const HttpReply reply = pairWith(pairing_.currentCode(), device);
    if (reply.status != 200) return "";
    return nlohmann::json::parse(reply.body).value("token", "");
  }
  HttpReply unpair(const std::string& authorization, const std::string& peer = "192.168.77.50") {
    HttpRequest r;
    r.method = "POST";
    r.path = "/api/unpair";
    r.peerAddress = peer;
    r.authorization = authorization;
    return handleUnpair(*config_, r);
  }
  HttpReply localPair() {
    HttpRequest r;
    r.method = "GET";
    r.path = "/local/pair";
    // A loopback peer, as the route serves only those.
    r.peerAddress = "127.0.0.1";
    return handleLocalPair(agent_, pairing_, interfaces_, r);
  }
  HttpReply rename(const std::string& body) {
    HttpRequest r;
    r.method = "POST";
    r.path = "/local/name";
    r.peerAddress = "127.0.0.1";
    r.body = body;
    return handleLocalName(*config_, r);
  }
  std::string configFile() const {
    // An unreadable or missing file reads as "", so the find checks on it simply fail.
    auto text = readWholeFile(tmp_.path() + "/config.json");
    return text ? *text : "";
  }

  // Members are built in declaration order, so tmp_ must precede config_ and state_, and both must
  // precede agent_, which takes references to them.
  TempDir tmp_;
  ManualClock clock_{*Instant::parse("2026-12-15T14:00:00+01:00")};
  std::unique_ptr<Config> config_ = loadConfig(tmp_.path(), "den-pc").value();
  std::unique_ptr<State> state_ = loadState(tmp_.path(), clock_);
  Agent agent_{*config_, *state_, tmp_.path(), clock_.now()};
  PairingState pairing_;
  // Two interfaces are up, yet the pairing view must list only the eth0 address; the docker0 one
  // is left out of hosts.
  FakeInterfaces interfaces_{std::vector<NetInterface>{up("eth0", "192.168.1.20"), up("docker0", "172.17.0.1")}};
  std::string code_;  // the code drawn at the start
};

// Every refusal is plain UTF-8 text with one trailing newline.
void expectError(const HttpReply& reply, int status, const std::string& text, const std::string& what) {
  EXPECT_EQ(reply.status, status) << what;
  EXPECT_EQ(reply.body, text + "\n") << what;
  EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8") << what;
}

TEST_F(PairingEndpointsTest, PairingStoresOnlyTheHashAndUsesTheCodeUp) {
  CapturedLog captured;
  // The code is sent lowercased, hyphenated and padded with spaces. The device name holds quotes,
  // a backslash and outer spaces, which must survive untrimmed.
  const HttpReply reply =
      pair(R"({"code":" )" + lowercase(prettyCode(code_)) + R"( ","device":"  Anna's \"phone\"\\ "})");
  const std::string log = captured.text();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.contentType, "application/json");

  const auto body = nlohmann::json::parse(reply.body);
  ASSERT_EQ(body.size(), 1u) << reply.body;
  const std::string token = body.value("token", "");
  // 48 digits come from the 24 random bytes, all lowercase hex.
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(reply.body, R"({"token":")" + token + "\"}\n");

  ASSERT_EQ(config_->pairedCount(), 1u);
  {
    const Paired p = config_->data().paired->front();
    EXPECT_EQ(p.tokenHash, hashToken(token));
    EXPECT_EQ(p.device, "  Anna's \"phone\"\\ ");  // as sent, not trimmed
    EXPECT_EQ(p.created.text(), "2026-12-15T14:00:00+01:00");
  }
  EXPECT_TRUE(config_->validToken(token));
  const std::string file = configFile();
  // The hash is in config.json and the raw token is not.
  EXPECT_NE(file.find(hashToken(token)), std::string::npos);
  EXPECT_EQ(file.find(token), std::string::npos) << "the token itself reached the disk";

  // The device name reaches the log quoted, with its quotes and backslash escaped.
  EXPECT_NE(log.find(R"( paired with "  Anna's \"phone\"\\ ")"
                     "\n"),
            std::string::npos)
      << log;

  const std::string next = pairing_.currentCode();
  EXPECT_EQ(next.size(), kPairCodeLength);
  EXPECT_NE(next, code_);  // the same code drawn again: once in 2^30 times
  // The used code is now just a wrong code.
  expectError(pairWith(code_), 403, "Wrong pairing code", "the used code");
}

TEST_F(PairingEndpointsTest, TypedFormsOfTheCodeAreAccepted) {
  // Five typed forms of the same code: plain, lowercase, hyphenated, padded with spaces, and
  // padded with a tab and CRLF.
  const std::vector<std::string (*)(const std::string&)> forms = {
      [](const std::string& c) { return c; },
      [](const std::string& c) { return lowercase(c); },
      [](const std::string& c) { return prettyCode(c); },
      [](const std::string& c) { return "  " + c + " "; },
      [](const std::string& c) { return "\t" + prettyCode(c) + "\r\n"; },
  };
  for (size_t i = 0; i < forms.size(); ++i) {
    // The code is read anew in each round, because each pairing replaces it.
    const std::string typed = forms[i](pairing_.currentCode());
    EXPECT_EQ(pairWith(typed).status, 200) << '"' << typed << '"';
    clock_.advance(60s);
  }
  EXPECT_EQ(config_->pairedCount(), forms.size());
}

TEST_F(PairingEndpointsTest, WrongOrEmptyCodeIsRefusedAndKeepsTheCode) {
  std::string wrong = code_;
  // Changes only the first character, so the body differs from the right code in one place.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  // Every body here decodes: a wrong, empty, hyphen-only, missing, null, five-character or
  // space-split code is refused as wrong, not as a bad request.
  const std::string bodies[] = {
      R"({"code":")" + wrong + R"(","device":"P"})",
      R"({"code":"","device":"P"})",
      R"({"code":" - ","device":"P"})",
      R"({"device":"P"})",
      R"({})",
      R"({"code":null})",
      R"({"code":")" + code_.substr(0, 5) + R"("})",
      R"({"code":")" + code_.substr(0, 3) + " " + code_.substr(3) + R"("})",
  };
  for (const std::string& body : bodies) {
    expectError(pair(body), 403, "Wrong pairing code", body);
    clock_.advance(10s);
  }
  // Eight wrong codes stay below kMaxWrongCodesPerCode, so the code is kept.
  EXPECT_EQ(pairing_.currentCode(), code_);
  EXPECT_EQ(config_->pairedCount(), 0u);
}

TEST_F(PairingEndpointsTest, UndecodableBodiesAreBadRequestsAndStillCount) {
  const std::string bodies[] = {
      "",
      "{",
      "not json",
      "[]",
      R"("ABCDEF")",
      "null",
      "42",
      R"({"code":123,"device":"P"})",
      R"({"code":")" + code_ + R"(","device":[]})",
      R"({"code":")" + code_ + R"(","device":{"name":"P"}})",
  };
  // Exactly ten bodies, so together they fill the default peer's count for the window.
  ASSERT_EQ(std::size(bodies), kMaxPairAttemptsPerAddress);
  for (const std::string& body : bodies) expectError(pair(body), 400, "bad request", body);
  EXPECT_EQ(config_->pairedCount(), 0u);
  // Each of them counted: the right code now meets the limit.
  expectError(pairWith(code_), 429, "Too many attempts, wait a minute", "eleventh");
}

TEST_F(PairingEndpointsTest, TheEleventhAttemptWithinAMinuteIsRefusedEvenWithTheRightCode) {
  for (size_t i = 0; i < kMaxPairAttemptsPerAddress; ++i) {
    // "WRONG" holds an O, which kPairCodeAlphabet leaves out, so these never match a drawn code.
    expectError(pairWith("WRONG" + std::to_string(i)), 403, "Wrong pairing code", std::to_string(i));
    clock_.advance(5s);
  }
  // Attempts went out at 0, 5, …, 45 s; at 50 s all ten are within the window, so the right code
  // gets 429.
  expectError(pairWith(code_), 429, "Too many attempts, wait a minute", "right code past the limit");
  EXPECT_EQ(config_->pairedCount(), 0u);
  EXPECT_EQ(pairing_.currentCode(), code_);
  // At 110 s the newest wrong attempt is 65 s old and the refused one at 50 s is exactly 60 s old.
  // Neither counts, so the address is free again.
  clock_.advance(60s);
  EXPECT_EQ(pairWith(code_).status, 200);
}

// Attempts are counted per peer address under a bound for all addresses
// together. Each scenario runs its steps in order on a fresh agent; a step
// sends `times` requests, `every` apart (the clock moves after each), from
// `peer` (with "{}", a new address for each request), with a wrong code or
// the code current at that moment, and each gets `status`.
TEST(PairingLimitsTest, EachAddressHasItsOwnLimitUnderOneForAll) {
  enum class Code { wrong, right };
  struct Step {
    size_t times;
    std::string peer;
    std::chrono::milliseconds every;
    Code code;
    int status;
  };
  struct Scenario {
    const char* what;
    std::vector<Step> steps;
  };
  const std::string jammer = "192.168.77.66";
  const std::string owner = "192.168.77.50";
  const Scenario scenarios[] = {
      // The owner comes a second after one of the jammer's codes, when ten
      // of them lie within the last minute.
      {"a jammer at one wrong code every 6 s does not keep the owner out",
       {{24, jammer, 6s, Code::wrong, 403},
        {1, jammer, 1s, Code::wrong, 403},
        {1, owner, 5s, Code::right, 200},
        {25, jammer, 6s, Code::wrong, 403}}},
      {"the 11th attempt in a minute from one address is refused, another address still gets through",
       {{10, jammer, 1s, Code::wrong, 403},
        {1, jammer, 1s, Code::wrong, 429},
        {1, jammer, 0s, Code::right, 429},
        {1, owner, 0s, Code::right, 200}}},
      {"refused attempts keep their own address out, not the others",
       {{10, jammer, 0s, Code::wrong, 403}, {500, jammer, 100ms, Code::wrong, 429}, {1, owner, 0s, Code::right, 200}}},
      {"an IPv4-mapped address counts as its IPv4 address",
       {{5, "::ffff:" + jammer, 1s, Code::wrong, 403},
        {5, jammer, 1s, Code::wrong, 403},
        {1, "::ffff:" + jammer, 0s, Code::wrong, 429},
        {1, owner, 0s, Code::right, 200}}},
      {"the 61st attempt of all addresses in a minute is refused",
       {{60, "192.168.78.{}", 500ms, Code::wrong, 403},
        {1, owner, 0s, Code::right, 429},
        {1, "192.168.79.1", 30s, Code::wrong, 429},
        {1, owner, 0s, Code::right, 200}}},
  };
  for (const Scenario& scenario : scenarios) {
    TempDir tmp;
    ManualClock clock(*Instant::parse("2026-12-15T14:00:00+01:00"));
    std::unique_ptr<Config> config = loadConfig(tmp.path(), "den-pc").value();
    PairingState pairing;
    // A code must exist before the first request, as the fixture's constructor ensures elsewhere.
    pairing.newPairCode();
    size_t numbered = 0;
    for (size_t s = 0; s < scenario.steps.size(); ++s) {
      const Step& step = scenario.steps[s];
      for (size_t i = 0; i < step.times; ++i) {
        HttpRequest r;
        r.method = "POST";
        r.path = "/api/pair";
        // "{}" is replaced by a running number, giving a new address per request; peers without it
        // come out unchanged.
        r.peerAddress = fmt::format(fmt::runtime(step.peer), ++numbered);
        // The right code is read for each request, because a successful pairing replaces it.
        const std::string code = step.code == Code::right ? pairing.currentCode() : "WRONG1";
        r.body = R"({"code":")" + code + R"(","device":"Phone"})";
        const HttpReply reply = handlePair(*config, pairing, clock, r);
        ASSERT_EQ(reply.status, step.status)
            << scenario.what << ", step " << s + 1 << ", request " << i + 1 << " from " << r.peerAddress;
        clock.advance(step.every);
      }
    }
  }
}

// No code meets more than 20 wrong guesses: the 20th draws a new code,
// which /local/pair shows from then on; a pairing starts the count again.
TEST_F(PairingEndpointsTest, TheTwentiethWrongCodeDrawsANewCode) {
  // The clock never moves, and 59 attempts are made in all, one below the shared bound of 60. Two
  // attempts per address keep each address far below ten.
  auto wrongFrom = [this](size_t n) {
    // Two wrong codes an address, so that no address meets its limit.
    const std::string peer = "192.168.77." + std::to_string(100 + n / 2);
    return pairWith("WRONG" + std::to_string(n), "Phone", peer);
  };
  auto shownCode = [this] { return nlohmann::json::parse(localPair().body).value("code", ""); };
  ASSERT_EQ(shownCode(), prettyCode(code_));
  // Wrong codes 1 to 19 leave the code in place.
  for (size_t n = 1; n < kMaxWrongCodesPerCode; ++n) {
    ASSERT_EQ(wrongFrom(n).status, 403) << n;
    ASSERT_EQ(pairing_.currentCode(), code_) << "after " << n << " wrong codes";
  }
  // The 20th wrong code draws a new code.
  ASSERT_EQ(wrongFrom(kMaxWrongCodesPerCode).status, 403);
  const std::string drawn = pairing_.currentCode();
  EXPECT_NE(drawn, code_);
  EXPECT_EQ(shownCode(), prettyCode(drawn));
  EXPECT_EQ(pairWith(code_, "Phone", "192.168.77.60").status, 403) << "the old code is gone";

  // The old code was the first wrong code against the new one; 18 more
  // leave it, and a pairing starts the count again.
  for (size_t n = 1; n < kMaxWrongCodesPerCode - 1; ++n) ASSERT_EQ(wrongFrom(100 + n).status, 403) << n;
  EXPECT_EQ(pairing_.currentCode(), drawn);
  // A pairing from a fresh address uses the code up, and the wrong-code count starts again with
  // the next code.
  EXPECT_EQ(pairWith(drawn, "Phone", "192.168.77.61").status, 200);
  const std::string afterPairing = pairing_.currentCode();
  // 19 wrong codes against the code drawn by the pairing again leave it in place.
  for (size_t n = 1; n < kMaxWrongCodesPerCode; ++n) ASSERT_EQ(wrongFrom(200 + n).status, 403) << n;
  EXPECT_EQ(pairing_.currentCode(), afterPairing);
}

// Phones that present the right code at the same moment: exactly one pairs,
// the others are told the code is wrong. The phones are let into handlePair
// together, round after round. Were the check of the code and its
// replacement not one step, ThreadSanitizer would report it in any round;
// without it, the rounds where two phones meet between the two show it.
TEST_F(PairingEndpointsTest, PhonesWithTheRightCodeAtOncePairOnlyOne) {
  constexpr int kRounds = 200;
  // Each phone has its own address and makes one attempt per round, so no per-address or shared
  // limit is met.
  constexpr size_t kPhones = kMaxPairAttemptsPerAddress;  // each round within the attempt limit
  CapturedLog captured;
  // The barrier is used twice per round: once so that every phone has finished the round before,
  // and once so that all hold the same code before they send it.
  test::SpinBarrier together(kPhones);
  std::vector<std::string> codes(kRounds);
  std::vector<std::vector<HttpReply>> replies(kRounds, std::vector<HttpReply>(kPhones));
  std::vector<std::thread> phones;
  for (size_t i = 0; i < kPhones; ++i) {
    phones.emplace_back([&, i] {
      const std::string device = "Phone " + std::to_string(i);
      const std::string peer = "192.168.77." + std::to_string(100 + i);
      for (int round = 0; round < kRounds; ++round) {
        together.arriveAndWait();  // every phone is through the round before
        const std::string code = pairing_.currentCode();
        if (i == 0) {
          codes[round] = code;
          // Advancing by exactly one window makes the previous round's attempts exactly a window
          // old, which no longer counts.
          clock_.advance(kPairAttemptWindow);  // a fresh window for each round
        }
        together.arriveAndWait();  // every phone holds this round's code
        replies[round][i] = pairWith(code, device, peer);
      }
    });
  }
  for (std::thread& phone : phones) phone.join();

  std::vector<std::string> wrongRounds;
  for (int round = 0; round < kRounds; ++round) {
    size_t paired = 0, wrongCode = 0, tokensValid = 0;
    for (const HttpReply& reply : replies[round]) {
      if (reply.status == 200) {
        ++paired;
        // A 200 counts as a real pairing only if its token is accepted by the configuration
        // afterwards.
        tokensValid += config_->validToken(nlohmann::json::parse(reply.body).value("token", ""));
      }
      wrongCode += reply.status == 403 && reply.body == "Wrong pairing code\n";
    }
    // The right outcome per round is one pairing with a valid token and every other phone told
    // "Wrong pairing code".
    if (paired != 1 || tokensValid != 1 || wrongCode != kPhones - 1) {
      wrongRounds.push_back(fmt::format("round {}: {} paired, {} wrong code", round, paired, wrongCode));
    }
    // The winner's pairing used the code up: the next round's is another.
    if (round + 1 < kRounds && codes[round + 1] == codes[round]) {
      wrongRounds.push_back(fmt::format("round {}: the code stayed", round));
    }
  }
  EXPECT_EQ(wrongRounds, std::vector<std::string>{});
  EXPECT_EQ(config_->pairedCount(), static_cast<size_t>(kRounds));
  const std::string log = captured.text();
  size_t logged = 0;
  // Exactly one "paired with" log line is expected per round, no more and no less.
  for (size_t at = log.find(" paired with "); at != std::string::npos; at = log.find(" paired with ", at + 1)) ++logged;
  EXPECT_EQ(logged, static_cast<size_t>(kRounds));
}

TEST_F(PairingEndpointsTest, AnEmptyDeviceNamePairs) {
  CapturedLog captured;
  EXPECT_FALSE(pairPhone("").empty());
  const std::string log = captured.text();
  // An empty device name is logged as an empty quoted string.
  EXPECT_NE(log.find(" paired with \"\"\n"), std::string::npos) << log;
}

// The device name is outside text: it reaches the log as one quoted line.
TEST_F(PairingEndpointsTest, ADeviceNameCannotForgeLogLines) {
  CapturedLog captured;
  // A line break inside the device name is written escaped, so the whole log stays one line.
  EXPECT_FALSE(pairPhone("x\n2026/12/15 14:00:00 stopping").empty());
  const std::string log = captured.text();
  EXPECT_NE(log.find(R"( paired with "x\n2026/12/15 14:00:00 stopping")"
                     "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(PairingEndpointsTest, TwoPhonesPairAndOneUnpairs) {
  const std::string anna = pairPhone("Anna");
  const std::string ben = pairPhone("Ben");
  ASSERT_FALSE(anna.empty());
  ASSERT_FALSE(ben.empty());
  EXPECT_NE(anna, ben);
  EXPECT_TRUE(config_->validToken(anna));
  EXPECT_TRUE(config_->validToken(ben));

  // The first phone's own bearer token removes only its own pairing.
  const HttpReply reply = unpair("Bearer " + anna);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/json");
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  EXPECT_FALSE(config_->validToken(anna));
  EXPECT_TRUE(config_->validToken(ben));
  EXPECT_EQ(config_->pairedCount(), 1u);
  // The removal reached config.json, not just memory.
  EXPECT_EQ(configFile().find(hashToken(anna)), std::string::npos) << "the removal was not saved";
  EXPECT_NE(configFile().find(hashToken(ben)), std::string::npos);
}

TEST_F(PairingEndpointsTest, UnpairWithoutATokenRemovesNothing) {
  ASSERT_FALSE(pairPhone("Anna").empty());
  // None of these carry a token that matches a pairing, so the one pairing stays.
  for (const char* authorization : {"", "Bearer ", "bearer x", "Bearer unknown-token"}) {
    EXPECT_EQ(unpair(authorization, "127.0.0.1").body, "{\"ok\":true}\n") << authorization;
    EXPECT_EQ(config_->pairedCount(), 1u) << authorization;
  }
}

// A paired client removes another (or itself) by the hash that the
// pairing list shows; the list marks the caller's own entry.
TEST_F(PairingEndpointsTest, UnpairClientByItsHash) {
  const std::string anna = pairPhone("Anna");
  ASSERT_FALSE(anna.empty());
  ASSERT_FALSE(pairPhone("Ben").empty());
  HttpRequest list;
  list.peerAddress = "192.168.77.50";
  // The token sent as the session cookie marks the first client as "you".
  list.cookie = "__Host-brimol=" + anna;
  auto clients = nlohmann::json::parse(handleLocalPair(agent_, pairing_, interfaces_, list).body)["clients"];
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]["device"], "Anna");
  EXPECT_EQ(clients[0]["you"], true);
  EXPECT_EQ(clients[1]["device"], "Ben");
  EXPECT_EQ(clients[1]["you"], false);

  const auto unpairClient = [&](const std::string& body) {
    HttpRequest r;
    r.method = "POST";
    r.peerAddress = "192.168.77.50";
    r.body = body;
    return handleUnpairClient(*config_, r);
  };
  struct Case {
    std::string body;
    int status;
    std::string reply;
    size_t pairedAfter;
  };
  // Cases run in order: a body that does not decode, two unknown hashes, the second client's hash,
  // and then the same hash again, which is gone by then.
  const Case cases[] = {
      {"not json", 400, "bad request\n", 2},
      {R"({"tokenHash": "0000"})", 404, "no such client\n", 2},
      {R"({"tokenHash": ""})", 404, "no such client\n", 2},
      {R"({"tokenHash": )" + jsonText(clients[1]["tokenHash"]) + "}", 200, "{\"ok\":true}\n", 1},
      {R"({"tokenHash": )" + jsonText(clients[1]["tokenHash"]) + "}", 404, "no such client\n", 1},
  };
  for (const Case& c : cases) {
    const HttpReply reply = unpairClient(c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
    EXPECT_EQ(config_->pairedCount(), c.pairedAfter) << c.body;
  }
  EXPECT_TRUE(config_->validToken(anna));
  // The removed client's name no longer appears in config.json.
  EXPECT_EQ(configFile().find("Ben"), std::string::npos);
}

TEST_F(PairingEndpointsTest, LocalPairReplyInOrder) {
  ASSERT_FALSE(pairPhone("Anna").empty());
  const std::string code = pairing_.currentCode();
  const HttpReply reply = localPair();
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/json");
  ASSERT_EQ(reply.body.back(), '\n');

  // ordered_json keeps the keys in the order they were written.
  auto body = nlohmann::ordered_json::parse(reply.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"clients", "code", "fingerprint", "hosts", "name", "paired", "payload",
                                            "port", "svg"}));
  ASSERT_EQ(body["clients"].size(), 1u);
  EXPECT_EQ(body["clients"][0]["device"], "Anna");
  EXPECT_EQ(body["clients"][0]["created"], clock_.now().text());
  EXPECT_EQ(body["clients"][0]["tokenHash"].get<std::string>().size(), 64u);
  // localPair sends no credential, so no client is marked as the caller.
  EXPECT_EQ(body["clients"][0]["you"], false);
  EXPECT_EQ(body["code"], prettyCode(code));
  // The first 16 hex digits of the fingerprint, in uppercase.
  EXPECT_EQ(body["fingerprint"], "9F86D081884C7D65");
  EXPECT_EQ(body["hosts"], nlohmann::ordered_json::array({"192.168.1.20"}));
  // The name given to loadConfig is used when config.json sets none.
  EXPECT_EQ(body["name"], "den-pc");
  EXPECT_EQ(body["paired"], 1);
  EXPECT_EQ(body["payload"], pairPayload(pairingFacts(agent_, pairing_, interfaces_)));
  EXPECT_NE(body["payload"].get<std::string>().find(R"({"code":")" + code + R"(","fp":")" + kAgentFingerprint +
                                                    R"(","hosts":["192.168.1.20"],"id":")"),
            std::string::npos);
  // With no config.json written, the port is 7621.
  EXPECT_EQ(body["port"], 7621);
  const std::string svg = body["svg"].get<std::string>();
  EXPECT_EQ(svg.rfind("<svg", 0), 0u) << svg.substr(0, 40);
  // The SVG must be exactly the QR code of the payload text with mask 3 at 240 pixels.
  EXPECT_EQ(svg, EncodeQR(body["payload"].get<std::string>(), 3)->SVG(240));
  // "<" and ">" travel escaped, as in every JSON reply.
  EXPECT_EQ(reply.body.find('<'), std::string::npos);
}

TEST_F(PairingEndpointsTest, LocalPairWithOnlyLinkLocalAddressesHasNoHosts) {
  // An interface with only a link-local address gives an empty host list, in the reply and in the
  // payload alike.
  FakeInterfaces linkLocal(std::vector<NetInterface>{up("eth0", "169.254.3.4")});
  HttpRequest r;
  auto body = nlohmann::ordered_json::parse(handleLocalPair(agent_, pairing_, linkLocal, r).body);
  EXPECT_EQ(body["hosts"], nlohmann::ordered_json::array());
  EXPECT_NE(body["payload"].get<std::string>().find(R"("hosts":[],)"), std::string::npos) << body["payload"];
}

TEST_F(PairingEndpointsTest, PayloadTooLongForAQRCodeLeavesSvgEmpty) {
  // A name of kQRMaxBytes characters alone makes the payload too long to encode. svg must then be
  // empty while the other fields stay filled.
  ASSERT_TRUE(config_->rename(std::string(kQRMaxBytes, 'n')).ok());
  auto body = nlohmann::ordered_json::parse(localPair().body);
  EXPECT_EQ(body["svg"], "");
  EXPECT_EQ(body["name"], std::string(kQRMaxBytes, 'n'));
  EXPECT_EQ(body["code"], prettyCode(code_));
}

TEST_F(PairingEndpointsTest, RenameTrimsAndIgnoresBlankOrMalformed) {
  struct Case {
    std::string body;
    const char* name;  // the name afterwards
  };
  // Rows run in order, so each name is the one left after that row; a refused row keeps the
  // previous name. "NAME" shows that keys match in any letter case.
  const Case cases[] = {
      {R"({"name":"  Office PC \t"})", "Office PC"},
      {R"({"NAME":"Den"})", "Den"},  // keys match in any case
      {R"({"name":""})", "Den"},
      {R"({"name":" \t\r\n "})", "Den"},
      {R"({})", "Den"},
      {"", "Den"},
      {"{oops", "Den"},
      {R"(["Lab"])", "Den"},
      {R"({"name":42})", "Den"},
      {R"({"name":"Lab\nstopping"})", "Labstopping"},  // no line breaks into log lines or mail headers
      {R"({"name":"\u0007\t Attic \u001b"})", "Attic"},
      {R"({"name":"\u0001\u0002"})", "Attic"},
      {R"({"name":"Küche","other":1})", "Küche"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = rename(c.body);
    EXPECT_EQ(reply.status, 200) << c.body;
    EXPECT_EQ(reply.body, "{\"ok\":true}\n") << c.body;
    EXPECT_EQ(config_->name(), c.name) << c.body;
  }
  // config.json keeps the non-ASCII name as it is, written with a space after the colon.
  EXPECT_NE(configFile().find(R"("name": "Küche")"), std::string::npos) << configFile();
}

}  // namespace
}  // namespace brimol
