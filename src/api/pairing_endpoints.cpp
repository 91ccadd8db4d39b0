/*
 * Serves pairing over HTTP. Every pairing goes through pairClient, which checks the attempt limits
 * first, then redeems the typed code, then draws a token and saves its hash; handlePair only
 * decodes the body and wraps the outcome. The other handlers remove pairings by the caller's token
 * or by a stored hash, rename the agent, and build the pairing view. In that view the payload
 * text, its QR code and the listed facts all come from one read of pairingFacts.
 */
#include "api/pairing_endpoints.h"

#include <optional>
#include <string>

#include "agent/agent.h"
#include "agent/config.h"
#include "api/access_guards.h"
#include "api/agent_certificate.h"
#include "api/json_body.h"
#include "api/pair_code.h"
#include "api/pair_payload.h"
#include "api/pairing_state.h"
#include "common/control_characters.h"
#include "common/json_writer.h"
#include "common/quoted_text.h"
#include "common/random.h"
#include "common/white_space.h"
#include "platform/log.h"
#include "qr/qr.h"

namespace brimol {
namespace {

constexpr size_t kTokenBytes = 24;  // 192 bits: 48 hex digits
constexpr int kQRPixels = 240;      // the dashboard's QR code

struct PairRequest {
  std::string code;
  std::string device;
};

// A missing or null code leaves r.code empty, which pairClient refuses as a wrong code (403); a
// code of another type fails the decode and gives 400.
void decodeFields(JsonFields& in, PairRequest& r) {
  in.read("code", r.code);
  in.read("device", r.device);
}

struct UnpairClientRequest {
  std::string tokenHash;
};

void decodeFields(JsonFields& in, UnpairClientRequest& r) { in.read("tokenHash", r.tokenHash); }

struct NameRequest {
  std::string name;
};

void decodeFields(JsonFields& in, NameRequest& r) { in.read("name", r.name); }

}  // namespace

PairOutcome pairClient(Config& cfg, PairingState& pairing, const Clock& clock, const std::string& peer,
                       const std::optional<std::string>& code, const std::string& device) {
  // The limit comes first, so undecodable bodies and wrong codes alike use up the peer's attempts.
  // Past the limit, not even the right code is looked at.
  if (!pairing.admitAttempt(peer, clock.steadyNow())) return {429, "", "Too many attempts, wait a minute"};
  if (!code) return {400, "", "bad request"};
  // The typed code is normalised before the comparison, so " abc-def " redeems "ABCDEF".
  if (!pairing.redeem(normalizedPairCode(*code), peer)) return {403, "", "Wrong pairing code"};

  // The token is drawn only after the code is redeemed, and only hashToken(token) goes into the
  // configuration.
  std::string token = randHex(kTokenBytes);
  // A token is handed out only once it is saved: one the next start would
  // not know is no pairing. The code is used up either way.
  if (Status saved = cfg.addPairing(Paired{hashToken(token), device, clock.now()}); !saved) {
    return {500, "", saved.error().message()};
  }
  // quotedText keeps the device name on one quoted log line, whatever characters it holds.
  logf("paired with {}", quotedText(device));
  return {200, std::move(token), ""};
}

HttpReply handlePair(Config& cfg, PairingState& pairing, const Clock& clock, const HttpRequest& request) {
  const Result<PairRequest> sent = decodeJsonBody<PairRequest>(request.body);
  const PairOutcome paired = pairClient(cfg, pairing, clock, request.peerAddress,
                                        sent ? std::optional(sent->code) : std::nullopt, sent ? sent->device : "");
  if (paired.status != 200) return errorReply(paired.status, paired.refusal);

  JsonWriter out;
  out.beginObject();
  out.key("token"), out.string(paired.token);
  out.endObject();
  return jsonReply(std::move(out));
}

HttpReply handleUnpair(Config& cfg, const HttpRequest& request) {
  const std::string token = credential(request).token;
  // No token means no change and no save; the reply is still {"ok":true}.
  if (token.empty()) return okReply();
  if (Status saved = cfg.unpair(hashToken(token)); !saved) return errorReply(500, saved.error().message());
  return okReply();
}

HttpReply handleUnpairClient(Config& cfg, const HttpRequest& request) {
  const Result<UnpairClientRequest> sent = decodeJsonBody<UnpairClientRequest>(request.body);
  if (!sent) return errorReply(400, "bad request");
  if (Status removed = cfg.unpairExisting(sent->tokenHash); !removed) {
    // A hash that no client has is a not-found error and gives 404; any other failure is a save
    // error and gives 500.
    return errorReply(removed.error().isNotFound() ? 404 : 500, removed.error().message());
  }
  return okReply();
}

HttpReply handleLocalPair(const Agent& agent, const PairingState& pairing, const Interfaces& interfaces,
                          const HttpRequest& request) {
  const PairingFacts facts = pairingFacts(agent, pairing, interfaces);
  // One payload text for both, so the QR code shows exactly what "payload" says.
  const std::string payload = pairPayload(facts);
  std::string svg;
  // When the payload can't be encoded, svg stays empty and the rest of the reply is still sent.
  if (auto qr = EncodeQR(payload, kQRMask)) svg = qr->SVG(kQRPixels);

  const std::vector<Paired> clients = agent.config().pairedClients();
  const std::string caller = credential(request).token;
  // Each stored hash is compared with this value to set "you"; a caller without a token gets an
  // empty hash.
  const std::string callerHash = caller.empty() ? "" : hashToken(caller);

  JsonWriter out;
  out.beginObject();
  out.key("clients");
  out.beginArray();
  for (const Paired& client : clients) {
    out.beginObject();
    out.key("created"), out.string(client.created.text());
    out.key("device"), out.string(client.device);
    out.key("tokenHash"), out.string(client.tokenHash);
    out.key("you"), out.boolean(client.tokenHash == callerHash);
    out.endObject();
  }
  out.endArray();
  out.key("code"), out.string(prettyCode(facts.code));
  out.key("fingerprint"), out.string(securityCode(facts.fingerprint));
  out.key("hosts");
  out.beginArray();
  for (const std::string& host : facts.hosts) out.string(host);
  out.endArray();
  out.key("name"), out.string(facts.name);
  out.key("paired"), out.integer(static_cast<int64_t>(clients.size()));
  out.key("payload"), out.string(payload);
  out.key("port"), out.integer(facts.port);
  out.key("svg"), out.string(svg);
  out.endObject();
  return jsonReply(std::move(out));
}

HttpReply handleLocalName(Config& cfg, const HttpRequest& request) {
  const Result<NameRequest> sent = decodeJsonBody<NameRequest>(request.body);
  if (!sent) return okReply();
  // The name goes into log lines, mail subjects and mDNS answers: control
  // characters (a line feed among them) are dropped before it is kept.
  const std::string name(trimmedWhiteSpace(withoutControlCharacters(sent->name)));
  // A name that is empty after cleaning leaves the old one in place, and the reply is still
  // {"ok":true}.
  if (name.empty()) return okReply();
  if (Status saved = cfg.rename(name); !saved) return errorReply(500, saved.error().message());
  return okReply();
}

}  // namespace brimol
