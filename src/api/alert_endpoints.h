// The requests about alerts: what waits to be delivered, and the test
// message a user sends to check the channels.
#pragma once

#include "api/control_endpoints.h"
#include "http/http_reply.h"
#include "http/http_request.h"

namespace brimol {

// GET /api/outbox: per channel, the alerts waiting, the oldest of them and
// the last failure (see ControlActions::outboxReport).
HttpReply handleOutbox(const ControlActions& actions, const HttpRequest& request);

// POST /local/test-alert, for this computer only: sends a test message on
// every configured channel now, past quiet hours and the outbox, and
// answers what each came to: {"results": [{"channel", "sent", "failure"
// when not sent}]}, an empty list when no channel is set up.
HttpReply handleTestAlert(const ControlActions& actions, const HttpRequest& request);

}  // namespace brimol
