// libFuzzer target over outbox.json as the agent reads it (decodeOutbox).
// Any text must decode or give an error, never crash; what one load keeps
// holds the outbox's bound and survives every later save and load: after
// one save the text is a fixed point, so no waiting alert is lost or
// changed by a restart.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "notify/outbox.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = brimol::decodeOutbox(text);
  if (!read) return 0;
  for (brimol::Channel channel : brimol::kChannels) require(read->of(channel).waiting.size() <= brimol::kOutboxCapacity);
  const std::string saved = brimol::encodeOutbox(*read);
  auto reread = brimol::decodeOutbox(saved);
  require(reread.ok());
  require(brimol::encodeOutbox(*reread) == saved);
  return 0;
}
