// Notification by a JSON POST to the user's webhook.
#pragma once

#include <string>

#include "agent/state.h"
#include "common/result.h"
#include "notify/http_client.h"

namespace brimol {

// The compact JSON object {"agent": name, "event": the event record,
// "text": text}, members in that order.
std::string webhookBody(const std::string& name, const Event& event, const std::string& text);

// POSTs webhookBody(...) to `url` as application/json. Fails only when no
// response came (see HttpClient::post); the message does not quote the
// address, which may carry a secret of its own.
Status sendWebhook(const HttpClient& http, const std::string& url, const std::string& name, const Event& event,
                   const std::string& text);

}  // namespace brimol
