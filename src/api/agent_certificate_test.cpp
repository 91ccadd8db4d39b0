#include "api/agent_certificate.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/testdata/count_of.h"
#include "common/testdata/instant_at.h"
#include "platform/owner_only_files.h"
#include "platform/tools.h"
#include "testing/file_text.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

namespace fs = std::filesystem;

// Checks are made by the openssl command-line tool, a reader independent of
// the code that wrote the files.
std::string openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  RealTools tools;
  ToolRun run = tools.run(args);
  std::string line;
  for (const std::string& a : args) line += a + " ";
  EXPECT_TRUE(run.status().ok()) << line << "\n" << run.output;
  return run.output;
}

unsigned fileMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The SHA-256 fingerprint of the first certificate in `path`, as openssl
// prints it ("sha256 Fingerprint=AB:CD:..."), in lowercase without colons.
std::string opensslFingerprint(const std::string& path) {
  const std::string out = openssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", path});
  const size_t equals = out.find('=');
  EXPECT_NE(equals, std::string::npos) << out;
  std::string hex;
  for (char c : out.substr(equals + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  }
  return hex;
}

// The extensions of `openssl x509 -text` output, each as its name line and
// its value line, in the order they appear.
std::vector<std::pair<std::string, std::string>> extensionsOf(const std::string& text) {
  static const std::regex header(R"(^ {12}(\S.*)$)");
  static const std::regex value(R"(^ {16}(\S.*)$)");
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream in(text);
  std::string line;
  bool inExtensions = false;
  while (std::getline(in, line)) {
    if (line.find("X509v3 extensions:") != std::string::npos) {
      inExtensions = true;
      continue;
    }
    if (!inExtensions) continue;
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      found.push_back({m[1], ""});
    } else if (std::regex_match(line, m, value) && !found.empty()) {
      found.back().second += m[1];
    } else {
      break;
    }
  }
  return found;
}

// The validity times of a certificate in its DER: type and text, as
// `openssl asn1parse` shows them ("UTCTIME :261216090000Z").
std::vector<std::string> validityTimes(const std::string& path) {
  const std::string out = openssl({"asn1parse", "-in", path});
  static const std::regex time(R"((UTCTIME|GENERALIZEDTIME)\s*:(\S+))");
  std::vector<std::string> times;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator(); ++it) {
    times.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  return times;
}

class AgentCertificateTest : public ::testing::Test {
 protected:
  std::string crt() const { return joinPath(dir_.path(), "agent.crt"); }
  std::string key() const { return joinPath(dir_.path(), "agent.key"); }
  Result<AgentCertificate> load(const std::string& name = "Office PC") {
    return loadOrCreateCert(dir_.path(), name, clock_);
  }

  TempDir dir_;
  ManualClock clock_{at("2026-12-16T10:00:00Z")};
};

TEST_F(AgentCertificateTest, FirstStartWritesOwnerOnlyPairAndSecondStartKeepsIt) {
  Result<AgentCertificate> first = load();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(fileMode(crt()), 0600u);
  EXPECT_EQ(fileMode(key()), 0600u);
  const std::string certText = fileText(crt());
  const std::string keyText = fileText(key());
  EXPECT_EQ(countOf(certText, "-----BEGIN "), 1u) << certText;
  EXPECT_EQ(countOf(certText, "-----BEGIN CERTIFICATE-----"), 1u) << certText;
  EXPECT_EQ(countOf(keyText, "-----BEGIN "), 1u);
  EXPECT_EQ(countOf(keyText, "-----BEGIN EC PRIVATE KEY-----"), 1u);
  EXPECT_FALSE(fs::exists(crt() + ".tmp"));
  EXPECT_FALSE(fs::exists(key() + ".tmp"));
  ASSERT_EQ(sk_X509_num(first->chain.get()), 1);
  ASSERT_NE(first->key, nullptr);
  EXPECT_TRUE(std::regex_match(first->fingerprint, std::regex("[0-9a-f]{64}"))) << first->fingerprint;
  EXPECT_EQ(first->fingerprint, opensslFingerprint(crt()));

  clock_.advance(std::chrono::hours(24 * 400));
  Result<AgentCertificate> second = load("Renamed");
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(fileText(crt()), certText);
  EXPECT_EQ(fileText(key()), keyText);
}

TEST_F(AgentCertificateTest, KeyFileAloneIsReplacedByANewPair) {
  ASSERT_TRUE(writeFileAtomically(key(), "left over\n").ok());
  Result<AgentCertificate> loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  const std::string keyText = fileText(key());
  EXPECT_EQ(keyText.find("left over"), std::string::npos);
  EXPECT_EQ(countOf(keyText, "-----BEGIN EC PRIVATE KEY-----"), 1u);
  EXPECT_EQ(loaded->fingerprint, opensslFingerprint(crt()));
}

TEST_F(AgentCertificateTest, CertificateFileAloneIsALoadErrorAndStaysAsItIs) {
  ASSERT_TRUE(load().ok());
  const std::string certText = fileText(crt());
  fs::remove(key());

  Result<AgentCertificate> loaded = load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), key() + ": No such file or directory");
  EXPECT_EQ(fileText(crt()), certText);
  EXPECT_FALSE(fs::exists(key()));
}

TEST_F(AgentCertificateTest, UnreadableCertificateFileIsAnErrorNotANewPair) {
  ASSERT_TRUE(writeFileAtomically(crt(), "not a certificate\n").ok());
  Result<AgentCertificate> loaded = load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), crt() + ": no start line");
  EXPECT_EQ(fileText(crt()), "not a certificate\n");
  EXPECT_FALSE(fs::exists(key()));
}

TEST(AgentCertificateNameTest, SubjectAndIssuerAreTheNameWithPrefixAndOrganisation) {
  struct Row {
    std::string name;
    std::string subject;  // RFC 2253 form, most particular first; "\ " is a kept trailing space
  };
  const Row rows[] = {
      {"Office PC", "CN=Brimol Agent Office PC,O=Kelmso"},
      {"", "CN=Brimol Agent\\ ,O=Kelmso"},
      {"Küche", "CN=Brimol Agent Küche,O=Kelmso"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    ManualClock clock(at("2026-12-16T10:00:00Z"));
    Result<AgentCertificate> loaded = loadOrCreateCert(dir.path(), row.name, clock);
    ASSERT_TRUE(loaded.ok()) << row.name << ": " << loaded.error().message();
    const std::string out = openssl({"x509", "-noout", "-subject", "-issuer", "-nameopt", "RFC2253,-esc_msb", "-in",
                                     joinPath(dir.path(), "agent.crt")});
    EXPECT_EQ(out, "subject=" + row.subject + "\nissuer=" + row.subject + "\n") << "name \"" << row.name << "\"";
  }
}

TEST_F(AgentCertificateTest, FieldsAreThoseOfTheAgentCertificate) {
  Result<AgentCertificate> loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  const std::string text = openssl({"x509", "-noout", "-text", "-in", crt()});
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_EQ(countOf(text, "Signature Algorithm: ecdsa-with-SHA256"), 2u) << text;
  EXPECT_NE(text.find("Public-Key: (256 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("NIST CURVE: P-256"), std::string::npos) << text;

  using Extension = std::pair<std::string, std::string>;
  const std::vector<Extension> expected = {
      {"X509v3 Key Usage: critical", "Digital Signature, Key Encipherment"},
      {"X509v3 Extended Key Usage:", "TLS Web Server Authentication"},
      {"X509v3 Basic Constraints: critical", "CA:FALSE"},
      {"X509v3 Subject Alternative Name:", "DNS:localhost, DNS:brimol-agent"},
  };
  std::vector<Extension> found = extensionsOf(text);
  for (Extension& e : found) {
    while (!e.first.empty() && e.first.back() == ' ') e.first.pop_back();
  }
  EXPECT_EQ(found, expected) << text;

  // Self-signed: its own key verifies its signature.
  EXPECT_EQ(X509_verify(loaded->certificate(), loaded->key.get()), 1);

  // SEC 1 with the named curve and the public key.
  const std::string keyDer = openssl({"asn1parse", "-in", key()});
  EXPECT_NE(keyDer.find(":prime256v1"), std::string::npos) << keyDer;
  EXPECT_NE(keyDer.find("BIT STRING"), std::string::npos) << keyDer;
}

TEST(AgentCertificateSerialTest, SerialsAreRandomAndBelow2To120) {
  std::set<std::string> serials;
  for (int i = 0; i < 4; ++i) {
    TempDir dir;
    ManualClock clock(at("2026-12-16T10:00:00Z"));
    ASSERT_TRUE(loadOrCreateCert(dir.path(), "x", clock).ok());
    std::string out = openssl({"x509", "-noout", "-serial", "-in", joinPath(dir.path(), "agent.crt")});
    ASSERT_EQ(out.rfind("serial=", 0), 0u) << out;
    std::string hex = out.substr(7);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    const size_t firstDigit = hex.find_first_not_of('0');
    const std::string significant = firstDigit == std::string::npos ? "" : hex.substr(firstDigit);
    EXPECT_LE(significant.size(), 30u) << hex;  // 30 hex digits are 120 bits
    serials.insert(significant);
  }
  EXPECT_EQ(serials.size(), 4u);
}

TEST(AgentCertificateValidityTest, HourBeforeToThirtyCalendarYearsAfterInRfc5280Form) {
  struct Row {
    const char* createdAt;
    std::vector<std::string> times;  // notBefore, notAfter
  };
  const Row rows[] = {
      {"2026-12-16T10:00:00Z", {"UTCTIME 261216090000Z", "GENERALIZEDTIME 20561216100000Z"}},
      // 29 February with no such day 30 years on: 1 March, same time of day.
      {"2028-02-29T12:34:56Z", {"UTCTIME 280229113456Z", "GENERALIZEDTIME 20580301123456Z"}},
      // The day before a 29 February stays as it is.
      {"2032-02-28T08:00:00Z", {"UTCTIME 320228070000Z", "GENERALIZEDTIME 20620228080000Z"}},
      // The hour before crosses midnight and a year.
      {"2028-01-01T00:30:00Z", {"UTCTIME 271231233000Z", "GENERALIZEDTIME 20580101003000Z"}},
      // Calendar fields are those of UTC, whatever the local zone.
      {"2026-12-17T00:30:00+02:00", {"UTCTIME 261216213000Z", "GENERALIZEDTIME 20561216223000Z"}},
      // UTCTime up to 2049, GeneralizedTime from 2050 on.
      {"2050-01-01T00:30:00Z", {"UTCTIME 491231233000Z", "GENERALIZEDTIME 20800101003000Z"}},
      {"2050-01-01T01:00:00Z", {"GENERALIZEDTIME 20500101000000Z", "GENERALIZEDTIME 20800101010000Z"}},
  };
  for (const Row& row : rows) {
    TempDir dir;
    ManualClock clock(at(row.createdAt));
    Result<AgentCertificate> loaded = loadOrCreateCert(dir.path(), "x", clock);
    ASSERT_TRUE(loaded.ok()) << row.createdAt << ": " << loaded.error().message();
    EXPECT_EQ(validityTimes(joinPath(dir.path(), "agent.crt")), row.times) << "created at " << row.createdAt;
  }
}

TEST_F(AgentCertificateTest, ChainOfTwoHasTheFingerprintOfTheFirst) {
  Result<AgentCertificate> own = load();
  ASSERT_TRUE(own.ok()) << own.error().message();
  TempDir other;
  const std::string otherCrt = joinPath(other.path(), "other.crt");
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           joinPath(other.path(), "other.key"), "-out", otherCrt, "-subj", "/CN=intermediate", "-days", "1"});
  ASSERT_TRUE(writeFileAtomically(crt(), fileText(crt()) + fileText(otherCrt)).ok());

  Result<AgentCertificate> chained = load();
  ASSERT_TRUE(chained.ok()) << chained.error().message();
  EXPECT_EQ(sk_X509_num(chained->chain.get()), 2);
  EXPECT_EQ(chained->fingerprint, own->fingerprint);
  EXPECT_EQ(chained->fingerprint, opensslFingerprint(crt()));
  EXPECT_NE(chained->fingerprint, opensslFingerprint(otherCrt));
}

TEST_F(AgentCertificateTest, DamagedSecondCertificateIsAnErrorNotAShorterChain) {
  ASSERT_TRUE(load().ok());
  const std::string damaged = fileText(crt()) + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  ASSERT_TRUE(writeFileAtomically(crt(), damaged).ok());
  Result<AgentCertificate> loaded = load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), crt() + ": wrong tag");
  EXPECT_EQ(fileText(crt()), damaged);
}

TEST(AgentCertificateAdminPairTest, KeysInPkcs8AndPkcs1FormAreUsedAsTheyAre) {
  struct Row {
    const char* form;
    std::vector<std::vector<std::string>> make;  // openssl lines; KEY and CRT stand for the two paths
    const char* keyBlock;
  };
  const Row rows[] = {
      {"PKCS #8 EC",
       {{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "KEY", "-out",
         "CRT", "-subj", "/CN=admin", "-days", "1"}},
       "-----BEGIN PRIVATE KEY-----"},
      {"PKCS #1 RSA",
       {{"genrsa", "-traditional", "-out", "KEY", "2048"},
        {"req", "-x509", "-new", "-key", "KEY", "-out", "CRT", "-subj", "/CN=admin", "-days", "1"}},
       "-----BEGIN RSA PRIVATE KEY-----"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string crt = joinPath(dir.path(), "agent.crt");
    const std::string key = joinPath(dir.path(), "agent.key");
    for (std::vector<std::string> line : row.make) {
      for (std::string& arg : line) {
        if (arg == "KEY") arg = key;
        if (arg == "CRT") arg = crt;
      }
      openssl(line);
    }
    const std::string certText = fileText(crt);
    const std::string keyText = fileText(key);
    ASSERT_EQ(keyText.rfind(row.keyBlock, 0), 0u) << row.form << ":\n" << keyText;

    ManualClock clock(at("2026-12-16T10:00:00Z"));
    Result<AgentCertificate> loaded = loadOrCreateCert(dir.path(), "x", clock);
    ASSERT_TRUE(loaded.ok()) << row.form << ": " << loaded.error().message();
    EXPECT_EQ(loaded->fingerprint, opensslFingerprint(crt)) << row.form;
    EXPECT_EQ(fileText(crt), certText) << row.form;
    EXPECT_EQ(fileText(key), keyText) << row.form;
  }
}

TEST(AgentCertificateKeyErrorTest, KeyThatIsNotTheCertificatesIsAnError) {
  struct Row {
    const char* what;
    std::vector<std::string> makeKey;  // an openssl line; KEY stands for agent.key
    std::string message;               // after the key path; CRT stands for the certificate path
  };
  const Row rows[] = {
      {"another P-256 key",
       {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "KEY"},
       " does not belong to CRT: key values mismatch"},
      {"an RSA key", {"genrsa", "-out", "KEY", "2048"}, " does not belong to CRT: different key types"},
      // Encrypted: refused instead of waiting for a password at a terminal.
      {"an encrypted key",
       {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-aes256", "-pass", "pass:secret", "-out",
        "KEY"},
       ": interrupted or cancelled"},
      // Curve parameters only, no key.
      {"no key block", {"ecparam", "-name", "prime256v1", "-out", "KEY"}, ": unsupported"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string crt = joinPath(dir.path(), "agent.crt");
    const std::string key = joinPath(dir.path(), "agent.key");
    ManualClock clock(at("2026-12-16T10:00:00Z"));
    ASSERT_TRUE(loadOrCreateCert(dir.path(), "x", clock).ok());
    const std::string certText = fileText(crt);
    std::vector<std::string> line = row.makeKey;
    std::replace(line.begin(), line.end(), std::string("KEY"), key);
    fs::remove(key);
    openssl(line);

    Result<AgentCertificate> loaded = loadOrCreateCert(dir.path(), "x", clock);
    ASSERT_FALSE(loaded.ok()) << row.what;
    std::string message = row.message;
    if (const size_t c = message.find("CRT"); c != std::string::npos) message.replace(c, 3, crt);
    EXPECT_EQ(loaded.error().message(), key + message) << row.what;
    EXPECT_EQ(fileText(crt), certText) << row.what;
  }
}

TEST(AgentCertificateFormsTest, SecurityCodeAndMdnsFormAreTheFirstSixteenDigits) {
  struct Row {
    std::string fingerprint;
    std::string securityCode;
    std::string mdns;
  };
  const Row rows[] = {
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "0123456789ABCDEF", "0123456789abcdef"},
      {"fedcba9876543210aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "FEDCBA9876543210", "fedcba9876543210"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(securityCode(row.fingerprint), row.securityCode) << row.fingerprint;
    EXPECT_EQ(mdnsFingerprint(row.fingerprint), row.mdns) << row.fingerprint;
  }
}

}  // namespace
}  // namespace brimol
