// The speed-test schedule: a test every Rules.speedTestHours hours (6 when
// that is 0 or less), counted from the newest stored result, so a test run on
// demand also postpones the next scheduled one.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "agent/agent.h"
#include "common/result.h"
#include "platform/clock.h"
#include "speed/speed_test_requests.h"

namespace brimol {

constexpr std::chrono::seconds kSpeedFirstLook{120};  // after the start
constexpr std::chrono::seconds kSpeedLookEvery{600};  // between looks; also the retry
constexpr int kDefaultSpeedTestHours = 6;

using SpeedTestFunction = std::function<Result<SpeedResult>()>;

// Runs every speed test of the agent on this task, one at a time, until
// `stop`. Looks first kSpeedFirstLook after it starts, then every
// kSpeedLookEvery on the steady clock (a look that falls while a test runs
// comes right after it). At each look it reads the hours and the newest
// result's time; when that is at least the hours old on the wall clock (or
// there is none), it runs `runTest`. A request in `requests` makes a test at
// once, between looks too. A success is added to the state
// (State::addSpeedResult) and logged as "speed: <down> down / <up> up
// Mbps"; a failure stores and logs nothing (a scheduled test is tried again
// at the next look). Every request waiting when a test ends gets its
// result; those still waiting at the stop get the error "the agent is
// stopping". Returns when `stop` is requested, without starting another
// test. The state is not saved here.
void speedLoop(std::stop_token stop, Agent& agent, const Clock& clock, SpeedTestRequests& requests,
               const SpeedTestFunction& runTest);

}  // namespace brimol
