/*
 * Gathers what a phone needs to pair from the agent, the pairing state and the network interfaces,
 * and writes it as the single JSON object that the QR code carries.
 */
#include "api/pair_payload.h"

#include "agent/agent.h"
#include "api/local_hosts.h"
#include "api/pairing_state.h"
#include "common/json_writer.h"
#include "platform/os_name.h"

namespace brimol {

// Each field comes from its own call, so the facts are read one by one and not under one lock.
PairingFacts pairingFacts(const Agent& agent, const PairingState& pairing, const Interfaces& interfaces) {
  PairingFacts facts;
  facts.code = pairing.currentCode();
  facts.fingerprint = agent.fingerprint();
  facts.hosts = localHosts(interfaces);
  facts.id = agent.settings().id;
  facts.name = agent.config().name();
  facts.os = runningOsName();
  facts.port = agent.settings().apiPort();
  return facts;
}

std::string pairPayload(const PairingFacts& facts) {
  JsonWriter out;
  out.beginObject();
  out.key("code"), out.string(facts.code);
  out.key("fp"), out.string(facts.fingerprint);
  out.key("hosts");
  out.beginArray();
  for (const std::string& host : facts.hosts) out.string(host);
  out.endArray();
  out.key("id"), out.string(facts.id);
  out.key("name"), out.string(facts.name);
  out.key("os"), out.string(facts.os);
  out.key("port"), out.integer(facts.port);
  out.endObject();
  return out.take();
}

}  // namespace brimol
