// libFuzzer target over the JSON bodies of the API's POST routes, handed
// straight to their handlers (the route table and its guards have a target
// of their own), and over the /local/pair reply as the console command reads
// it. The first input byte picks the reader, the rest is the body; a body
// text "PAIRCODE" stands for the agent's current pairing code, so that
// pairing can succeed. Each input meets a fresh FuzzAgent.
//
// Nothing may crash or leak, and the handlers keep their word: a body that
// is refused changes nothing, and a name that is kept holds no control
// character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/control_endpoints.h"
#include "api/pairing_endpoints.h"
#include "app/local_pair.h"
#include "common/json_writer.h"
#include "fuzz_agent.h"

namespace {

using brimol::FuzzAgent;
using brimol::HttpReply;
using brimol::HttpRequest;

void require(bool holds) {
  if (!holds) std::abort();
}

std::string rulesText(const brimol::Rules& rules) {
  brimol::JsonWriter out;
  brimol::encodeJson(out, rules);
  return out.take();
}

bool hasControlCharacter(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

enum Body : uint8_t { pair, localName, watch, rules, localPairReply, kBodies };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzAgent world;
  HttpRequest request;
  request.method = "POST";
  request.peerAddress = "127.0.0.1";
  request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (const size_t at = request.body.find("PAIRCODE"); at != std::string::npos) {
    request.body.replace(at, 8, world.pairing().currentCode());
  }
  brimol::Config& config = world.config();

  switch (data[0] % kBodies) {
    case pair: {
      const HttpReply reply = brimol::handlePair(config, world.pairing(), world.clock(), request);
      require(reply.status == 200 ? config.pairedCount() == 2 : config.pairedCount() == 1);
      break;
    }
    case localName: {
      const std::string before = config.name();
      require(brimol::handleLocalName(config, request).status == 200);
      const std::string after = config.name();
      require(after == before || (!after.empty() && !hasControlCharacter(after)));
      break;
    }
    case watch: {
      const HttpReply reply = brimol::handleWatch(world.agent(), request);
      require(reply.status == 200 || reply.status == 400);
      if (reply.status != 200) require(config.watchList().empty());
      break;
    }
    case rules: {
      const std::string before = rulesText(config.rules());
      const HttpReply reply = brimol::handleRules(world.agent(), request);
      require(reply.status == 200 || reply.status == 400);
      if (reply.status != 200) require(rulesText(config.rules()) == before);
      break;
    }
    case localPairReply:
      (void)brimol::decodeLocalPair(request.body);
      break;
  }
  return 0;
}
