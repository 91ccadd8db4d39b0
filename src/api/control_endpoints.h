// The requests through which the phone steers the agent: a speed test now,
// the watch list, the alert rules, a scan now.
#pragma once

#include <functional>

#include "agent/state.h"
#include "http/http_reply.h"
#include "http/http_request.h"
#include "http/router.h"
#include "common/result.h"

namespace brimol {

class Agent;

// What these requests start in other parts of the agent, handed over by the
// program's root.
struct ControlActions {
  // Asks the speed-test task for a test now; the callback gets its result
  // there, once the test (one already running, else a new one) ends.
  std::function<void(std::function<void(const Result<SpeedResult>&)>)> requestSpeedTest;
  // The alert outbox as GET /api/outbox shows it: a JSON document.
  std::function<std::string()> outboxReport;
  // Sends a test message on every configured alert channel now and returns
  // what each came to, the JSON document of POST /local/test-alert. Takes
  // as long as the channels do.
  std::function<std::string()> testAlerts;
};

// POST /api/speed/run: asks for a test now and replies, once it has ended,
// with its result (which the speed-test task has stored), or 502 with the
// test's error. A request made while a test runs gets that test's result.
void handleSpeedRun(const ControlActions& actions, const HttpRequest& request, Reply reply);

// POST /api/watch, body {"hosts": [WatchHost...]}: merges the hosts into the
// watch list by address (see Config::mergeWatch), saves, asks the watched
// hosts' task for a check now (agent.checkRequests()) and
// answers {"ok":true,"watching":<count>}. 400 with the decoder's message for
// a body that doesn't decode, and for a host whose `ip` is no IP address or
// host name (it would reach a child process's arguments); 500 with the
// save's error when config.json can't be written; nothing changes then.
HttpReply handleWatch(Agent& agent, const HttpRequest& request);

// POST /api/rules, body: a whole Rules record. Replaces the rules (a key left
// out becomes false, 0 or empty), saves, answers {"ok":true}; 400 with the
// decoder's message when the body doesn't decode, 500 with the save's error
// when config.json can't be written, and nothing changed then.
HttpReply handleRules(Agent& agent, const HttpRequest& request);

// POST /api/scan: asks for a scan (one request stays pending at most) and
// answers {"ok":true}.
HttpReply handleScan(Agent& agent, const HttpRequest& request);

}  // namespace brimol
