/*
 * Tests browser sign-in end to end, with a real config, state and agent kept in a temporary
 * directory. A correct code yields a strict session cookie that opens the dashboard until
 * sign-out. Refusals appear on the sign-in page and count toward the per-address attempt limit. A
 * foreign origin is refused without using an attempt, and signInPage fills each placeholder once
 * with escaped text. The fixture sends every request from one LAN address with a Chrome on Linux
 * user agent.
 */
#include "api/browser_sign_in.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "api/pair_attempt_limiter.h"
#include "api/pair_code.h"
#include "api/pairing_state.h"
#include "testing/captured_log.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "web/dashboard.h"

namespace brimol {
namespace {

// This port matches the one in the fixture's Host and default Origin, which is what lets that
// Origin count as the agent's own.
constexpr ApiPorts kSignInPorts{7621};
constexpr char kLaptop[] = "192.168.77.60";
constexpr char kChromeOnLinux[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

std::string headerOf(const HttpReply& reply, const std::string& name) {
  for (const auto& [key, value] : reply.headers) {
    if (key == name) return value;
  }
  return "";
}

class BrowserSignInTest : public ::testing::Test {
 protected:
  // A fixed fingerprint makes the security code on the sign-in page predictable, which
  // FrontPageByPeerAndCookie relies on.
  BrowserSignInTest() { agent_.setFingerprint("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"); }

  HttpRequest fromLaptop(const std::string& method, const std::string& path) const {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.peerAddress = kLaptop;
    r.host = "192.168.77.10:7621";
    r.userAgent = kChromeOnLinux;
    return r;
  }
  // The default Origin repeats the Host with https, the form the sign-in handler accepts as its
  // own.
  HttpReply signIn(const std::string& body, const std::string& origin = "https://192.168.77.10:7621") {
    HttpRequest r = fromLaptop("POST", "/signin");
    r.body = body;
    r.origin = origin;
    return handleSignIn(agent_, pairing_, clock_, r, kSignInPorts);
  }
  HttpReply frontPage(const std::string& peer, const std::string& cookie = "") const {
    HttpRequest r = fromLaptop("GET", "/");
    r.peerAddress = peer;
    r.cookie = cookie;
    return handleFrontPage(agent_, r);
  }
  // The token the reply's Set-Cookie holds; "" when it sets none.
  static std::string cookieToken(const HttpReply& reply) {
    const std::string cookie = headerOf(reply, "Set-Cookie");
    const std::string prefix = "__Host-brimol=";
    // rfind at position 0 can only match at the start, so this checks for the prefix. The token
    // then runs up to the first ';'.
    if (cookie.rfind(prefix, 0) != 0) return "";
    return cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
  }

  // Members are built in declaration order. The directory and clock must exist before the config
  // and state loaded from them, and those must exist before the agent that refers to them.
  TempDir dir_;
  ManualClock clock_{*Instant::parse("2026-12-17T10:00:00Z")};
  std::unique_ptr<Config> config_ = loadConfig(dir_.path(), "den-pc").value();
  std::unique_ptr<State> state_ = loadState(dir_.path(), clock_);
  Agent agent_{*config_, *state_, dir_.path(), clock_.now()};
  PairingState pairing_;
};

TEST_F(BrowserSignInTest, TheRightCodeSetsAStrictCookieAndListsTheBrowser) {
  CapturedLog log;
  const std::string code = pairing_.newPairCode();
  const HttpReply reply = signIn("code=" + prettyCode(code));
  ASSERT_EQ(reply.status, 303) << reply.body;
  EXPECT_EQ(headerOf(reply, "Location"), "/");
  const std::string token = cookieToken(reply);
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(headerOf(reply, "Set-Cookie"),
            "__Host-brimol=" + token + "; Max-Age=34560000; Path=/; Secure; HttpOnly; SameSite=Strict");
  EXPECT_TRUE(config_->validToken(token));
  ASSERT_EQ(config_->pairedClients().size(), 1u);
  EXPECT_EQ(config_->pairedClients()[0].device, "Browser (Chrome 120 on Linux)");
  EXPECT_NE(log.text().find("paired with \"Browser (Chrome 120 on Linux)\""), std::string::npos) << log.text();
  EXPECT_NE(pairing_.currentCode(), code) << "a code pairs once";

  // The cookie opens the dashboard; signing out ends it and clears it.
  EXPECT_EQ(frontPage(kLaptop, "__Host-brimol=" + token).body, embeddedDashboardPage());
  HttpRequest out = fromLaptop("POST", "/signout");
  out.cookie = "__Host-brimol=" + token;
  const HttpReply signedOut = handleSignOut(*config_, out);
  EXPECT_EQ(signedOut.status, 303);
  EXPECT_EQ(headerOf(signedOut, "Location"), "/");
  EXPECT_EQ(headerOf(signedOut, "Set-Cookie"), "__Host-brimol=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Strict");
  EXPECT_FALSE(config_->validToken(token));
  // After sign-out, the same cookie only reaches the sign-in form.
  EXPECT_NE(frontPage(kLaptop, "__Host-brimol=" + token).body.find("action=\"/signin\""), std::string::npos);
}

// The refusals are the phone pairing's, shown on the sign-in page with
// their status; each attempt counts in the same window.
TEST_F(BrowserSignInTest, RefusalsAreThePairingsOnThePage) {
  pairing_.newPairCode();
  const HttpReply wrong = signIn("code=AAAA-AAAA");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.contentType, "text/html; charset=utf-8");
  EXPECT_NE(wrong.body.find("Wrong pairing code"), std::string::npos);
  EXPECT_EQ(headerOf(wrong, "Set-Cookie"), "");
  // The wrong code and the empty body are the first two attempts from this address.
  EXPECT_EQ(signIn("").status, 403) << "no code is a wrong one";

  // Starting at 2 counts those two attempts, so after the loop exactly kMaxPairAttemptsPerAddress
  // attempts have been made. The next one is limited even with the right code.
  for (size_t i = 2; i < kMaxPairAttemptsPerAddress; ++i) EXPECT_EQ(signIn("code=AAAA-AAAA").status, 403);
  const HttpReply limited = signIn("code=" + pairing_.currentCode());
  EXPECT_EQ(limited.status, 429);
  EXPECT_NE(limited.body.find("Too many attempts, wait a minute"), std::string::npos);
  EXPECT_EQ(config_->pairedCount(), 0u);

  // Once a whole window has passed, the address may try again and the current code pairs.
  clock_.advance(kPairAttemptWindow);
  EXPECT_EQ(signIn("code=" + pairing_.currentCode()).status, 303);
}

// A form posted from another site is no attempt at all; one without an
// Origin (an old browser) is.
TEST_F(BrowserSignInTest, AFormFromAnotherSiteIsRefused) {
  const std::string code = pairing_.newPairCode();
  // Each origin differs from the agent's own in host, scheme or port, or is the literal "null".
  for (const char* origin : {"https://evil.example", "null", "http://192.168.77.10:7621", "https://192.168.77.10"}) {
    const HttpReply reply = signIn("code=" + code, origin);
    EXPECT_EQ(reply.status, 403) << origin;
    EXPECT_EQ(reply.body, "forbidden\n") << origin;
  }
  EXPECT_EQ(config_->pairedCount(), 0u);
  // The code is unchanged, which shows that no attempt reached pairing.
  EXPECT_EQ(pairing_.currentCode(), code);
  EXPECT_EQ(signIn("code=" + code, "").status, 303);
}

TEST_F(BrowserSignInTest, FrontPageByPeerAndCookie) {
  const HttpReply local = frontPage("127.0.0.1");
  EXPECT_EQ(local.body, embeddedDashboardPage());
  EXPECT_NE(headerOf(local, "Content-Security-Policy").find("script-src 'sha256-"), std::string::npos);

  // No cookie, an empty value, an unknown token and a cookie of another name all fall back to the
  // sign-in page.
  for (const char* cookie : {"", "__Host-brimol=", "__Host-brimol=0123", "brimol=x"}) {
    const HttpReply page = frontPage(kLaptop, cookie);
    EXPECT_EQ(page.status, 200) << cookie;
    EXPECT_NE(page.body.find("den-pc"), std::string::npos) << cookie;
    EXPECT_NE(page.body.find("9F86D081884C7D65"), std::string::npos) << cookie;
    EXPECT_NE(page.body.find("action=\"/signin\""), std::string::npos) << cookie;
    // No placeholder may be left in the page the handler serves.
    EXPECT_EQ(page.body.find("{{"), std::string::npos) << cookie;
  }
}

TEST(SignInPageTest, FillsEachPlaceholderOnceAsHtmlText) {
  const std::string page = "<h1>{{name}}</h1><p>{{securityCode}}</p><p>{{message}}</p>{{other}}";
  struct Case {
    const char* name;
    const char* message;
    const char* filled;
  };
  // The third case puts a placeholder inside the name, showing that filled text is not scanned
  // again.
  const Case cases[] = {
      {"den-pc", "", "<h1>den-pc</h1><p>ABCD</p><p></p>{{other}}"},
      {"<b>Tom & \"Jo's\"</b>", "Wrong pairing code",
       "<h1>&lt;b&gt;Tom &amp; &quot;Jo&#39;s&quot;&lt;/b&gt;</h1><p>ABCD</p><p>Wrong pairing code</p>{{other}}"},
      {"{{message}}", "x", "<h1>{{message}}</h1><p>ABCD</p><p>x</p>{{other}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(signInPage(page, c.name, "ABCD", c.message), c.filled) << c.name;
  // An unclosed "{{" is left as it stands, and the text before it is kept.
  EXPECT_EQ(signInPage("no placeholders {{", "n", "c", "m"), "no placeholders {{");
}

}  // namespace
}  // namespace brimol
