// Notification by a JSON POST to the user's webhook.
#pragma once

#include <string>

#include "agent/state.h"
#include "notify/delivery_outcome.h"
#include "notify/http_client.h"

namespace brimol {

// One event as the webhook receives it.
struct WebhookPost {
  std::string agentId;    // config.json's "id"
  std::string agentName;  // the display name when the event was raised
  Event event;
  std::string text;   // the message's text, as the other channels send it
  bool late = false;  // sent more than two minutes after the event
};

// The compact JSON object {"agent": agentName, "event": the event record,
// "text": text}, members in that order, and a fourth member "late": true
// only when the post is late.
std::string webhookBody(const WebhookPost& post);

// The request header that names the event, the same on every attempt to
// deliver it: "X-Brimol-Event: <agent id>/<event id>", the agent id without
// control characters. An event id is never reused by one agent, so a
// receiver that has seen the value already is looking at a repeat (sent
// again because its answer was lost, say) and may drop it.
std::string webhookEventHeader(const WebhookPost& post);

// POSTs webhookBody(post) to `url` as application/json, with the header
// webhookEventHeader(post), and reads the receiver's answer:
//  - 2xx: delivered;
//  - 408, 429 and 5xx: retry, after the answer's Retry-After seconds when
//    it gives them;
//  - no answer (refused, time-out, TLS failure): retry;
//  - any other status, and an address that is not http:// or https://:
//    refused.
// A status's failure text is the status and its reason phrase,
// "404 Not Found"; the receiver's words are not quoted. No failure text
// quotes the address, which may carry a secret of its own.
DeliveryOutcome sendWebhook(const HttpClient& http, const std::string& url, const WebhookPost& post);

}  // namespace brimol
