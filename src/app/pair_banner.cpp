/*
 * Prints the pairing banner in two forms that share the title, QR and code lines. printPair
 * derives its texts from the agent's own PairingFacts, while printLocalPair prints a LocalPair's
 * texts unchanged. showPair fetches that LocalPair from the loopback endpoint on the configured
 * port and prints it. When the fetch fails it prints a hint instead and returns 1.
 */
#include "app/pair_banner.h"

#include <cctype>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "agent/config.h"
#include "api/agent_certificate.h"
#include "api/pair_code.h"
#include "common/version.h"
#include "qr/qr.h"

namespace brimol {

namespace {

void printTitle(const std::string& title, std::ostream& out) {
  out << "\n  " << kProductName << ' ' << kVersion << " \u00b7 " << title << '\n'
      << "  Open Brimol on your phone \u2192 Agents \u2192 Add \u2192 Scan QR\n";
}

// The QR code of `payload` drawn with text, or nothing when it can't be
// encoded (the lines after it still say how to pair).
void printQR(const std::string& payload, std::ostream& out) {
  if (auto qr = EncodeQR(payload, kQRMask)) out << qr->Terminal() << '\n';
}

void printCodes(const std::string& code, const std::string& securityCode, const std::vector<std::string>& hosts,
                int port, std::ostream& out) {
  std::string joined;
  for (const std::string& host : hosts) joined += (joined.empty() ? "" : ", ") + host;
  out << fmt::format("  Pairing code:  {}\n", code) << fmt::format("  Security code: {}\n", securityCode)
      << fmt::format("  Address:       {} (port {})\n", joined, port);
}

}  // namespace

void printPair(const PairingFacts& facts, std::ostream& out) {
  printTitle(facts.name + " \u00b7 " + facts.os, out);
  printQR(pairPayload(facts), out);
  printCodes(prettyCode(facts.code), securityCode(facts.fingerprint), facts.hosts, facts.port, out);
  out << fmt::format("  Dashboard:     http://localhost:{} (on this computer)\n\n", facts.port + 1);
}

void printLocalPair(const LocalPair& pair, std::ostream& out) {
  printTitle(pair.name, out);
  printQR(pair.payload, out);
  printCodes(pair.code, pair.fingerprint, pair.hosts, pair.port, out);
  out << '\n';
}

int showPair(Console& console) {
  const Result<LocalPair> pair = fetchLocalPair(agentPort(console.env));
  // Every fetch failure reads as the agent not running: no listener, a timeout, or a reply that
  // does not decode.
  if (!pair) {
    console.out << "The agent is not running. Start it first: brimol-agent run   (or install it as a service)\n";
    return 1;
  }
  printLocalPair(*pair, console.out);
  return 0;
}

}  // namespace brimol
