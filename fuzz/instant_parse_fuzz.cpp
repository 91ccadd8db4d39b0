// libFuzzer target over Instant::parse, which reads every time in config.json,
// state.json and request bodies. Any text must parse or give an error, never
// crash or overflow; and an instant that parses must come back from its own
// text (as the files write it back) as the same moment with the same offset,
// and that text is a fixed point.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/instant.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

void requireReadsBack(const brimol::Instant& t) {
  const auto again = brimol::Instant::parse(t.text());
  require(again.ok());
  require(*again == t);
  require(again->offsetSeconds() == t.offsetSeconds());
  require(again->text() == t.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parsed = brimol::Instant::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  requireReadsBack(*parsed);
  return 0;
}
