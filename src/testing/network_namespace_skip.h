// What a test does when it can't make the network namespace it needs. On a
// developer's machine without root or user namespaces it skips and says why.
// In continuous integration (the environment holds CI=true) every test must
// run, so the same condition fails the test: a CI machine that lost the
// ability to make namespaces can't pass by skipping them all.
#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace brimol::test {

// True when the environment variable CI is exactly "true", as CI services
// set it; then a skip would hide a test that was meant to run.
inline bool skipsAreFailures() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace brimol::test

// Ends the current test, or the void function it stands in, because no
// network namespace could be made; `reason` (anything that streams into a
// gtest message) says why. A skip, or a fatal failure when skipsAreFailures().
// One statement (do ... while (0)), so it can be the body of an `if`
// without braces.
#define BRIMOL_NO_NETWORK_NAMESPACE(reason)                                             \
  do {                                                                                  \
    if (::brimol::test::skipsAreFailures()) {                                           \
      GTEST_FAIL() << "no network namespace, and CI=true allows no skip: " << (reason); \
    } else {                                                                            \
      GTEST_SKIP() << "no network namespace: " << (reason);                             \
    }                                                                                   \
  } while (0)
