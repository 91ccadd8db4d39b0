// Instants written as RFC 3339 text, for tests.
#pragma once

#include <gtest/gtest.h>

#include "common/instant.h"

namespace brimol {

// The instant that `text` names; a text that does not parse fails the test
// and gives the zero instant.
inline Instant at(const char* text) {
  Result<Instant> t = Instant::parse(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : Instant();
}

}  // namespace brimol
