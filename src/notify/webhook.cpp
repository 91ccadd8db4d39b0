#include "notify/webhook.h"

#include "common/json_writer.h"

namespace brimol {

std::string webhookBody(const std::string& name, const Event& event, const std::string& text) {
  JsonWriter out;
  out.beginObject();
  out.key("agent"), out.string(name);
  out.key("event"), encodeJson(out, event);
  out.key("text"), out.string(text);
  out.endObject();
  return out.take();
}

Status sendWebhook(const HttpClient& http, const std::string& url, const std::string& name, const Event& event,
                   const std::string& text) {
  return http.post(url, "application/json", webhookBody(name, event, text));
}

}  // namespace brimol
