// The handlers through which the phone and the dashboard read what the agent
// knows about itself and its network. None holds a lock while it writes its
// reply: each takes copies through the operations of State, Config and Agent.
#pragma once

#include "http/http_reply.h"
#include "http/http_request.h"

namespace brimol {

class Agent;
class Clock;
class DeviceListReply;

// GET /api/hello: the agent's id, name, platform and version.
HttpReply handleHello(const Agent& agent, const HttpRequest& request);

// GET /api/status: the summary object, its 13 keys in ascending order; the
// agent's uptime is `clock`'s now less `startedAt`, in whole seconds.
HttpReply handleStatus(const Agent& agent, const Clock& clock, const HttpRequest& request);

// GET /api/devices: every device, sorted by ipLess of its address (the
// list's kept reply).
HttpReply handleDevices(const Agent& agent, DeviceListReply& list, const HttpRequest& request);

// GET /api/events: the events strictly after the query's first "since" (RFC
// 3339, fraction optional); all of them when it is absent or unreadable.
HttpReply handleEvents(const Agent& agent, const HttpRequest& request);

// GET /api/latency: the samples strictly after `clock`'s now less the
// query's first "hours" (a decimal 1 to 168; anything else counts as 24).
HttpReply handleLatency(const Agent& agent, const Clock& clock, const HttpRequest& request);

// GET /api/speed: the stored speed results; null when none was ever stored.
HttpReply handleSpeed(const Agent& agent, const HttpRequest& request);

// GET /api/uptime: one object per watched host, in the order of Watch.
HttpReply handleUptime(const Agent& agent, const HttpRequest& request);

// GET /api/lldp: why this build finds no switch port.
HttpReply handleLldp(const Agent& agent, const HttpRequest& request);

}  // namespace brimol
