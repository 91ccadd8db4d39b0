// libFuzzer target over state.json as the agent reads it (decodeState, the
// text half of loadState). Any text must decode or give an error, never
// crash; and what one load keeps must survive every later save and load:
// after one save the text is a fixed point, so nothing observed is lost or
// changed by a restart.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/state.h"
#include "testing/manual_clock.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const brimol::ManualClock clock(*brimol::Instant::parse("2026-12-16T10:00:00Z"));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = brimol::decodeState(text);
  if (!read) return 0;
  const std::string saved = brimol::State(clock, std::move(*read)).encode();
  auto reread = brimol::decodeState(saved);
  require(reread.ok());
  require(brimol::State(clock, std::move(*reread)).encode() == saved);
  return 0;
}
