#include "api/monitoring_endpoints.h"

#include "agent/agent.h"
#include "common/json_writer.h"
#include "common/version.h"
#include "platform/os_name.h"

namespace brimol {

HttpReply handleHello(const Agent& agent, const HttpRequest&) {
  JsonWriter out;
  out.beginObject();
  out.key("id"), out.string(agent.cfg.ID);
  out.key("name"), out.string(agent.cfg.name());
  out.key("os"), out.string(osName(dockerMarkerExists()));
  out.key("version"), out.string(kVersion);
  out.endObject();
  return jsonReply(std::move(out));
}

}  // namespace brimol
