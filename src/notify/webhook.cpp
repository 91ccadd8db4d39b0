/*
 * Builds the webhook's JSON body and event header from one post, sends them in one POST and
 * classes the result as delivered, retried or refused. A failure with no answer keeps the client's
 * message with the address taken out. A status is reported by its number and reason phrase only.
 */
#include "notify/webhook.h"

#include <fmt/core.h>

#include "common/control_characters.h"
#include "common/http_status.h"
#include "common/json_writer.h"
#include "notify/failure_text.h"

namespace brimol {

std::string webhookBody(const WebhookPost& post) {
  JsonWriter out;
  out.beginObject();
  out.key("agent"), out.string(post.agentName);
  out.key("event"), encodeJson(out, post.event);
  out.key("text"), out.string(post.text);
  // Written only when true, after "text", so an on-time post has exactly three members.
  if (post.late) out.key("late"), out.boolean(true);
  out.endObject();
  return out.take();
}

std::string webhookEventHeader(const WebhookPost& post) {
  return fmt::format("X-Brimol-Event: {}/{}", withoutControlCharacters(post.agentId), post.event.id);
}

DeliveryOutcome sendWebhook(const HttpClient& http, const std::string& url, const WebhookPost& post) {
  const Result<HttpResponse> answered =
      http.post(url, "application/json", webhookBody(post), {webhookEventHeader(post)});
  if (!answered) {
    // libcurl names the host at most; the whole address goes all the same,
    // should any text of it ever quote more.
    std::string why = failureText(answered.error().message(), {url});
    // The client's badInput error, as for an unsupported scheme, cannot succeed on a later try, so
    // it is refused for good.
    if (answered.error().code() == ErrorCode::badInput) return DeliveryOutcome::never(std::move(why));
    return DeliveryOutcome::later(std::move(why));
  }
  const HttpResponse& response = *answered;
  const int status = response.status;
  if (status / 100 == 2) return DeliveryOutcome::done();
  if (status == 408 || status == 429 || status / 100 == 5) {
    return DeliveryOutcome::later(statusText(status), response.retryAfter);
  }
  return DeliveryOutcome::never(statusText(status));
}

}  // namespace brimol
