// The addresses outside the local network that the agent talks to. The
// defaults are the real services; tests and benchmarks always replace them
// through the environment so that no traffic leaves the test network.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace brimol {

struct OutsideAddresses {
  // host:port pairs that the internet check connects to (BRIMOL_INTERNET_TARGETS,
  // comma-separated).
  std::vector<std::string> internetTargets;
  // Base address of the speed-test service (BRIMOL_SPEEDTEST_URL).
  std::string speedTestUrl;
  // Base address of the Telegram Bot API (BRIMOL_TELEGRAM_API).
  std::string telegramApi;

  static OutsideAddresses fromEnvironment(const Environment& env);
};

}  // namespace brimol
