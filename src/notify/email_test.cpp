#include "notify/email.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "notify/testdata/test_peers.h"
#include "testing/network_namespace_skip.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using nlohmann::json;
using test::Peers;

TEST(EmailMessageTest, HeadersBodyAndLineEnds) {
  struct Case {
    std::string sender, to, title, text, want;
  };
  const Case cases[] = {
      {"agent@example.com", "me@example.com", "Camera is offline", "Camera is offline\n10.0.0.5",
       "From: agent@example.com\r\nTo: me@example.com\r\nSubject: [Brimol] Camera is offline\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nCamera is offline\r\n10.0.0.5\r\n"},
      // A title holding a line break can't add a header of its own.
      {"a@x", "b@y", "Hi\r\nBcc: evil@example.com", "t",
       "From: a@x\r\nTo: b@y\r\nSubject: [Brimol] HiBcc: evil@example.com\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nt\r\n"},
      {"a@x\n", "b@y\r", "T", "",
       "From: a@x\r\nTo: b@y\r\nSubject: [Brimol] T\r\nContent-Type: text/plain; charset=utf-8"
       "\r\n\r\n\r\n"},
      // LF, CR and CR LF line ends all go out as CR LF; no line end is lost
      // or doubled. Dots are left to the transfer's dot-stuffing.
      {"a@x", "b@y", "T", "one\ntwo\r\nthree\rfour\n\n.five",
       "From: a@x\r\nTo: b@y\r\nSubject: [Brimol] T\r\nContent-Type: text/plain; charset=utf-8"
       "\r\n\r\none\r\ntwo\r\nthree\r\nfour\r\n\r\n.five\r\n"},
      // The raw title, non-ASCII included.
      {"a@x", "b@y", "Internet was down 4m0s — ok", "x",
       "From: a@x\r\nTo: b@y\r\nSubject: [Brimol] Internet was down 4m0s — ok\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(emailMessage(c.sender, c.to, c.title, c.text), c.want) << c.title;
  }
}

// The mail server is aiosmtpd on loopback, speaking real SMTP; it reports
// each command it receives and each message it accepts.
class EmailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    certificatesMade_ = test::makeTestCertificates(dir_->path(), "DNS:localhost,IP:" + std::string(kOtherHost));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(certificatesMade_) << "openssl could not make the test CA"; }

  static std::string file(const std::string& name) { return dir_->path() + "/" + name; }

  // An SMTP server on 127.0.0.1 accepting alice's credentials.
  static json server(bool starttls, bool offerAuth = true) {
    json s = {{"name", "mail"}, {"offerAuth", offerAuth}, {"user", "alice@example.com"}, {"password", "p:ss wörd"}};
    if (starttls) s["cert"] = file("server.pem"), s["key"] = file("server.key");
    return {{"host", "127.0.0.1"}, {"smtp", json::array({s})}};
  }

  static Smtp settings(const Peers& peers, std::string host = "localhost") {
    Smtp smtp;
    smtp.host = std::move(host);
    smtp.port = peers.port("mail");
    smtp.user = "alice@example.com";
    smtp.pass = "p:ss wörd";
    return smtp;
  }

  static std::vector<std::string> eventsOf(const std::vector<json>& records) {
    std::vector<std::string> out;
    for (const json& r : records) out.push_back(r.value("event", ""));
    return out;
  }

  // A mail server's address that is not this computer's loopback: inside a
  // network namespace of the test's own (see inOwnNetworkNamespace).
  static constexpr const char* kOtherHost = "10.99.0.1";

  static inline TempDir* dir_ = nullptr;
  static inline bool certificatesMade_ = false;
};

TEST_F(EmailTest, StartTlsThenAuthPlainThenTheMessageExactly) {
  Peers peers(server(/*starttls=*/true));
  ASSERT_TRUE(peers.started());
  const std::string text = "Camera is offline\n.hidden starts with a dot\n— Brimol Agent · Office";

  const std::string message = emailMessage("alice@example.com", "bob@example.com", "Camera is offline", text);
  const DeliveryOutcome sent =
      sendEmail(settings(peers), "bob@example.com", "Camera is offline", text, {.caFile = file("ca.pem")});
  ASSERT_TRUE(sent.delivered()) << sent.failure;

  const auto records = peers.rest();
  EXPECT_EQ(eventsOf(records),
            (std::vector<std::string>{"ehlo", "starttls", "ehlo", "auth", "credentials", "mail", "rcpt", "message"}));
  ASSERT_EQ(records.size(), 8u);
  EXPECT_FALSE(records[0]["tls"]);
  for (size_t i = 2; i < records.size(); ++i) EXPECT_TRUE(records[i]["tls"]) << records[i];
  EXPECT_EQ(records[3]["mechanism"], "PLAIN");
  // PLAIN with an empty authorisation identity, the password whole.
  EXPECT_EQ(records[4]["login"], "alice@example.com");
  EXPECT_EQ(records[4]["password"], "p:ss wörd");
  // No From: the sender is the User. libcurl adds the message's size.
  EXPECT_EQ(records[5]["arg"], "FROM:<alice@example.com> SIZE=" + std::to_string(message.size()));
  EXPECT_EQ(records[6]["arg"], "TO:<bob@example.com>");
  const json& received = records[7];
  EXPECT_TRUE(received["authenticated"]);
  EXPECT_EQ(received["mail_from"], "alice@example.com");
  EXPECT_EQ(received["rcpt_tos"], json::array({"bob@example.com"}));
  // Dot-stuffed on the wire, whole again at the server.
  EXPECT_EQ(received["data"], message);
}

TEST_F(EmailTest, FromIsTheSenderWhenSet) {
  Peers peers(server(true));
  ASSERT_TRUE(peers.started());
  Smtp smtp = settings(peers);
  smtp.from = "agent@example.com";
  ASSERT_TRUE(sendEmail(smtp, "bob@example.com", "T", "x", {.caFile = file("ca.pem")}).delivered());
  const auto records = peers.rest();
  ASSERT_FALSE(records.empty());
  const json& message = records.back();
  EXPECT_EQ(message["event"], "message");
  EXPECT_EQ(message["mail_from"], "agent@example.com");
  EXPECT_EQ(message["data"], emailMessage("agent@example.com", "bob@example.com", "T", "x"));
}

TEST_F(EmailTest, LocalhostWithoutStartTlsMayAuthenticateInTheClear) {
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    Peers peers(server(/*starttls=*/false));
    ASSERT_TRUE(peers.started());
    ASSERT_TRUE(sendEmail(settings(peers, host), "bob@example.com", "T", "x").delivered()) << host;
    const auto records = peers.rest();
    EXPECT_EQ(eventsOf(records), (std::vector<std::string>{"ehlo", "auth", "credentials", "mail", "rcpt", "message"}))
        << host;
    ASSERT_EQ(records.size(), 6u);
    EXPECT_FALSE(records[2]["tls"]);
    EXPECT_TRUE(records[5]["authenticated"]);
  }
}

TEST_F(EmailTest, WithoutUserNothingAuthenticates) {
  Peers peers(server(false));
  ASSERT_TRUE(peers.started());
  Smtp smtp = settings(peers);
  smtp.user.clear();
  smtp.pass.clear();
  smtp.from = "agent@example.com";
  ASSERT_TRUE(sendEmail(smtp, "bob@example.com", "T", "x").delivered());
  const auto records = peers.rest();
  EXPECT_EQ(eventsOf(records), (std::vector<std::string>{"ehlo", "mail", "rcpt", "message"}));
}

TEST_F(EmailTest, UserSetButNoAuthenticationOfferedFailsBeforeTheMail) {
  for (const bool starttls : {false, true}) {
    Peers peers(server(starttls, /*offerAuth=*/false));
    ASSERT_TRUE(peers.started());
    const DeliveryOutcome sent = sendEmail(settings(peers), "bob@example.com", "T", "x", {.caFile = file("ca.pem")});
    EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::refused) << "starttls " << starttls;
    EXPECT_EQ(sent.failure,
              fmt::format("localhost:{} offers no authentication; the mail was not sent", peers.port("mail")));
    const auto want =
        starttls ? std::vector<std::string>{"ehlo", "starttls", "ehlo"} : std::vector<std::string>{"ehlo"};
    EXPECT_EQ(eventsOf(peers.rest()), want) << "starttls " << starttls;
  }
}

TEST_F(EmailTest, ServerWithoutPlainGetsNoCredentials) {
  json setup = server(/*starttls=*/false);
  setup["smtp"][0]["excludeAuth"] = json::array({"PLAIN"});  // LOGIN alone
  Peers peers(setup);
  ASSERT_TRUE(peers.started());
  const DeliveryOutcome sent = sendEmail(settings(peers), "bob@example.com", "T", "x");
  EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::refused) << sent.failure;
  EXPECT_EQ(eventsOf(peers.rest()), std::vector<std::string>{"ehlo"});
}

// A server that offers STARTTLS and then refuses it gets no mail in the
// clear, not even on localhost and without a User. (On localhost, where
// credentials may go in the clear, the session still authenticates before
// the refusal is acted on; elsewhere TLS is required before any AUTH.) The
// refusal, 454, says "not now": the delivery may be tried again.
TEST_F(EmailTest, RefusedStartTlsFailsTheDelivery) {
  for (const bool withUser : {true, false}) {
    json setup = server(/*starttls=*/false);
    setup["smtp"][0]["falseStarttls"] = true;
    Peers peers(setup);
    ASSERT_TRUE(peers.started());
    Smtp smtp = settings(peers);
    if (!withUser) smtp.user.clear(), smtp.pass.clear(), smtp.from = "agent@example.com";
    const DeliveryOutcome sent = sendEmail(smtp, "bob@example.com", "T", "x");
    EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::retry) << "with user " << withUser;
    EXPECT_EQ(sent.failure, fmt::format("localhost:{} refused the STARTTLS it offered (454 TLS not available); "
                                        "the mail was not sent",
                                        peers.port("mail")));
    const auto want = withUser ? std::vector<std::string>{"ehlo", "starttls", "auth", "credentials"}
                               : std::vector<std::string>{"ehlo", "starttls"};
    EXPECT_EQ(eventsOf(peers.rest()), want) << "with user " << withUser;
  }
}

// The certificate must chain to a trusted authority and name the Host. As
// with any failed connection, the delivery may be tried again.
TEST_F(EmailTest, UncheckableCertificateFailsBeforeCredentials) {
  struct Case {
    std::string host, caFile, why;
  };
  const Case cases[] = {
      {"localhost", file("other-ca.pem"), "issued by an authority not trusted"},
      {"localhost", "", "not in the system's store"},
      {"127.0.0.1", file("ca.pem"), "issued for localhost, not 127.0.0.1"},
  };
  for (const Case& c : cases) {
    Peers peers(server(/*starttls=*/true));
    ASSERT_TRUE(peers.started());
    const DeliveryOutcome sent = sendEmail(settings(peers, c.host), "bob@example.com", "T", "x", {.caFile = c.caFile});
    EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::retry) << c.why;
    EXPECT_EQ(eventsOf(peers.rest()), (std::vector<std::string>{"ehlo", "starttls"})) << c.why;
  }
}

TEST_F(EmailTest, WrongPasswordFailsWithoutQuotingIt) {
  Peers peers(server(true));
  ASSERT_TRUE(peers.started());
  Smtp smtp = settings(peers);
  smtp.pass = "not-the-password";
  const DeliveryOutcome sent = sendEmail(smtp, "bob@example.com", "T", "x", {.caFile = file("ca.pem")});
  EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::refused);
  // The server's words after credentials are not quoted.
  EXPECT_EQ(sent.failure, fmt::format("localhost:{} answered AUTH with 535", peers.port("mail")));
  for (const json& r : peers.rest()) EXPECT_NE(r["event"], "message") << r;
}

TEST_F(EmailTest, AddressWithLineBreakFailsBeforeAnyConnection) {
  Peers peers(server(false));
  ASSERT_TRUE(peers.started());
  Smtp smtp = settings(peers);
  EXPECT_EQ(sendEmail(smtp, "bob@example.com\r\nRCPT TO:<eve@example.com>", "T", "x").kind,
            DeliveryOutcome::Kind::refused);
  smtp.from = "agent@example.com\nRSET";
  EXPECT_EQ(sendEmail(smtp, "bob@example.com", "T", "x").kind, DeliveryOutcome::Kind::refused);
  EXPECT_TRUE(peers.rest().empty());
}

// A server other than this computer, in a network namespace made here.
TEST_F(EmailTest, OtherHostWithoutStartTlsGetsNoCredentials) {
  std::vector<json> records;
  std::optional<DeliveryOutcome> sent;
  const auto refused = test::inOwnNetworkNamespace([&] {
    json setup = server(/*starttls=*/false);
    setup["host"] = kOtherHost;
    Peers peers(setup);
    if (!peers.started()) return;
    sent = sendEmail(settings(peers, kOtherHost), "bob@example.com", "T", "x");
    records = peers.rest();
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
  ASSERT_TRUE(sent.has_value()) << "the mail server did not start";
  EXPECT_EQ(sent->kind, DeliveryOutcome::Kind::refused) << sent->failure;
  // The server offered AUTH PLAIN in the clear; nothing followed EHLO.
  EXPECT_EQ(eventsOf(records), std::vector<std::string>{"ehlo"});
}

TEST_F(EmailTest, OtherHostWithStartTlsOnTheDefaultPort) {
  std::vector<json> records;
  std::optional<DeliveryOutcome> sent;
  const auto refused = test::inOwnNetworkNamespace([&] {
    json setup = server(/*starttls=*/true);
    setup["host"] = kOtherHost;
    setup["smtp"][0]["port"] = 587;
    Peers peers(setup);
    if (!peers.started()) return;
    Smtp smtp = settings(peers, kOtherHost);
    smtp.port = 0;
    sent = sendEmail(smtp, "bob@example.com", "T", "x", {.caFile = file("ca.pem")});
    records = peers.rest();
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
  ASSERT_TRUE(sent.has_value()) << "the mail server did not start on port 587";
  ASSERT_TRUE(sent->delivered()) << sent->failure;
  EXPECT_EQ(eventsOf(records),
            (std::vector<std::string>{"ehlo", "starttls", "ehlo", "auth", "credentials", "mail", "rcpt", "message"}));
  ASSERT_EQ(records.size(), 8u);
  EXPECT_TRUE(records[4]["tls"]);
  EXPECT_EQ(records[4]["password"], "p:ss wörd");
}

// Without a User there are no credentials to protect: the mail goes to a
// server without STARTTLS as it is.
TEST_F(EmailTest, OtherHostWithoutStartTlsStillGetsMailWithoutUser) {
  std::vector<json> records;
  std::optional<DeliveryOutcome> sent;
  const auto refused = test::inOwnNetworkNamespace([&] {
    json setup = server(/*starttls=*/false);
    setup["host"] = kOtherHost;
    Peers peers(setup);
    if (!peers.started()) return;
    Smtp smtp = settings(peers, kOtherHost);
    smtp.user.clear();
    smtp.pass.clear();
    smtp.from = "agent@example.com";
    sent = sendEmail(smtp, "bob@example.com", "T", "x");
    records = peers.rest();
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
  ASSERT_TRUE(sent.has_value()) << "the mail server did not start";
  ASSERT_TRUE(sent->delivered()) << sent->failure;
  EXPECT_EQ(eventsOf(records), (std::vector<std::string>{"ehlo", "mail", "rcpt", "message"}));
}

TEST_F(EmailTest, HostThatIsNotAHostFails) {
  for (const std::string host : {"mail.example.com/path", "a b", "x@127.0.0.1"}) {
    Smtp smtp;
    smtp.host = host;
    smtp.port = 1;
    const DeliveryOutcome sent = sendEmail(smtp, "bob@example.com", "T", "x");
    EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::refused) << host;
    EXPECT_NE(sent.failure.find("invalid mail server host"), std::string::npos) << sent.failure;
  }
}

}  // namespace
}  // namespace brimol
