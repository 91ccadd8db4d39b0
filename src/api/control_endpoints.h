// The requests through which the phone steers the agent: a speed test now,
// the watch list, the alert rules, a scan now.
#pragma once

#include <functional>

#include "agent/state.h"
#include "http/http_reply.h"
#include "http/http_request.h"
#include "common/result.h"

namespace brimol {

class Agent;

// What these requests start in other parts of the agent, handed over by the
// program's root.
struct ControlActions {
  // Runs one speed test and returns its result (tens of seconds).
  std::function<Result<SpeedResult>()> runSpeedTest;
  // Starts a check of the watched hosts on a task of its own; returns at once.
  std::function<void()> startWatchedCheck;
};

// POST /api/speed/run: runs a test in the request; stores and returns the
// result, or 502 with the test's error (nothing stored).
HttpReply handleSpeedRun(Agent& agent, const ControlActions& actions, const HttpRequest& request);

// POST /api/watch, body {"hosts": [WatchHost...]}: merges the hosts into the
// watch list by address (see Config::mergeWatch), saves, starts a check and
// answers {"ok":true,"watching":<count>}. 400 with the decoder's message for
// a body that doesn't decode, and for a host whose `ip` is no IP address or
// host name (it would reach a child process's arguments); nothing changes then.
HttpReply handleWatch(Agent& agent, const ControlActions& actions, const HttpRequest& request);

// POST /api/rules, body: a whole Rules record. Replaces the rules (a key left
// out becomes false, 0 or empty), saves, answers {"ok":true}; 400 with the
// decoder's message, nothing changed, when the body doesn't decode.
HttpReply handleRules(Agent& agent, const HttpRequest& request);

// POST /api/scan: asks for a scan (one request stays pending at most) and
// answers {"ok":true}.
HttpReply handleScan(Agent& agent, const HttpRequest& request);

}  // namespace brimol
