/*
 * Compares the banner text character for character with fixed facts. The QR part is checked
 * against a fresh encoding of the same payload, not a stored drawing. Other tests cover which
 * reply bodies decodeLocalPair accepts.
 */
#include "app/pair_banner.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qr/qr.h"

namespace brimol {
namespace {

PairingFacts officeFacts() {
  PairingFacts facts;
  facts.code = "ABCDEF";
  facts.fingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  facts.hosts = {"192.168.1.5", "10.8.0.2"};
  facts.id = "0f1e2d3c4b5a6978";
  facts.name = "Office PC";
  facts.os = "Docker \u00b7 386";  // as osName(true) gives it on the 32-bit build
  facts.port = 7621;
  return facts;
}

// Dereferences without a check, so it suits only payloads that encode. The added newline matches
// the one printQR writes after the drawing.
std::string terminalQR(const std::string& payload) { return EncodeQR(payload, kQRMask)->Terminal() + "\n"; }

TEST(PairBanner, RunningAgentsBannerLineByLine) {
  std::ostringstream out;
  // The expected lines follow the derivation: ABCDEF becomes ABC-DEF, the fingerprint's first 16
  // characters are upper-cased, and port 7621 puts the dashboard on 7622.
  printPair(officeFacts(), out);
  EXPECT_EQ(out.str(),
            "\n"
            "  Brimol Agent 1.0.0 \u00b7 Office PC \u00b7 Docker \u00b7 386\n"
            "  Open Brimol on your phone \u2192 Agents \u2192 Add \u2192 Scan QR\n" +
                terminalQR(pairPayload(officeFacts())) +
                "  Pairing code:  ABC-DEF\n"
                "  Security code: 0123456789ABCDEF\n"
                "  Address:       192.168.1.5, 10.8.0.2 (port 7621)\n"
                "  Dashboard:     http://localhost:7622 (on this computer)\n\n");
}

TEST(PairBanner, PairCommandPrintsWhatTheAgentSaid) {
  LocalPair pair;
  pair.code = "ABC-DEF";
  pair.fingerprint = "0123456789ABCDEF";
  pair.hosts = {"192.168.1.5"};
  pair.payload = R"({"code":"ABCDEF"})";
  pair.name = "Office PC";
  pair.port = 8000;
  std::ostringstream out;
  // The texts are already in display form, so they are expected back unchanged, with no dashboard
  // line.
  printLocalPair(pair, out);
  EXPECT_EQ(out.str(),
            "\n"
            "  Brimol Agent 1.0.0 \u00b7 Office PC\n"
            "  Open Brimol on your phone \u2192 Agents \u2192 Add \u2192 Scan QR\n" +
                terminalQR(pair.payload) +
                "  Pairing code:  ABC-DEF\n"
                "  Security code: 0123456789ABCDEF\n"
                "  Address:       192.168.1.5 (port 8000)\n\n");
}

TEST(PairBanner, APayloadTooLongForQRLeavesOnlyTheCode) {
  LocalPair pair;
  pair.code = "ABC-DEF";
  // One byte over the limit makes EncodeQR fail, so no drawing sits between the instruction and
  // the code line. The unset fields print empty and the port prints as 0.
  pair.payload = std::string(kQRMaxBytes + 1, 'x');
  std::ostringstream out;
  printLocalPair(pair, out);
  EXPECT_EQ(out.str(),
            "\n"
            "  Brimol Agent 1.0.0 \u00b7 \n"
            "  Open Brimol on your phone \u2192 Agents \u2192 Add \u2192 Scan QR\n"
            "  Pairing code:  ABC-DEF\n"
            "  Security code: \n"
            "  Address:        (port 0)\n\n");
}

TEST(LocalPairDecoding, ObjectsDecodeAndAnythingElseFails) {
  const auto full =
      decodeLocalPair(R"({"code":"ABC-DEF","fingerprint":"0123456789ABCDEF","hosts":["192.168.1.5","10.8.0.2"],)"
                      R"("name":"Office PC","paired":2,"payload":"{\"code\":\"ABCDEF\"}","port":7621,"svg":"<svg/>"})");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->code, "ABC-DEF");
  EXPECT_EQ(full->fingerprint, "0123456789ABCDEF");
  EXPECT_EQ(full->hosts, (std::vector<std::string>{"192.168.1.5", "10.8.0.2"}));
  EXPECT_EQ(full->name, "Office PC");
  EXPECT_EQ(full->payload, R"({"code":"ABCDEF"})");
  EXPECT_EQ(full->port, 7621);

  const auto empty = decodeLocalPair("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->code, "");
  EXPECT_EQ(empty->port, 0);

  // These are rejected: empty and non-JSON text, JSON that is not an object, a port given as a
  // string, hosts given as one string, and an unclosed object.
  for (const char* body : {"", "not the agent\n", "null", "[1]", "\"text\"", R"({"port":"7621"})",
                           R"({"hosts":"192.168.1.5"})", R"({"code":"ABC-DEF")"}) {
    EXPECT_FALSE(decodeLocalPair(body)) << body;
  }
}

}  // namespace
}  // namespace brimol
