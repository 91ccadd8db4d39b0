/*
 * Builds the JSON replies of the read-only monitoring routes from the copies that Agent, its State
 * and its Config hand out. Query values are read leniently: an unreadable "hours" or "since" falls
 * back to a default instead of an error reply. Lists go through one helper that reserves the text
 * once and encodes each record in the order the state returns them. The hello, status and uptime
 * objects write their keys by hand in ascending order.
 */
#include "api/monitoring_endpoints.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "api/access_guards.h"
#include "api/device_list_reply.h"
#include "common/json_writer.h"
#include "common/version.h"
#include "platform/clock.h"
#include "platform/os_name.h"

namespace brimol {

namespace {

constexpr int kDefaultLatencyHours = 24;
constexpr int kMaxLatencyHours = 168;

constexpr std::string_view kLldpUnsupported =
    "Switch port finder needs the agent on Linux or a Raspberry Pi (raw Ethernet access).";
constexpr std::string_view kLldpNoNetwork = "No network yet";

// The query's first "hours" as a decimal integer with an optional sign;
// kDefaultLatencyHours when absent, unreadable or outside 1 to 168.
int latencyHours(std::string_view query) {
  const std::string text = queryValue(query, "hours");
  std::string_view digits = text;
  // An explicit plus is dropped so "%2B3", decoded to "+3", reads as 3; a bare "+" in the query
  // arrives as a space and fails the parse below.
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars reads only "-"
  int64_t hours = 0;
  // Parsing into int64_t and requiring the parse to reach the text's end rejects "2h", "1.5", a
  // leading space and an empty value, and a twenty-digit number reports out of range; zero and
  // negatives fail the range check, so "hours=-5" also gets 24.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), hours);
  if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultLatencyHours;
  if (hours < 1 || hours > kMaxLatencyHours) return kDefaultLatencyHours;
  return static_cast<int>(hours);
}

// The query's first "since" as RFC 3339 text; the zero time, before every
// event, when it is absent or unreadable.
Instant eventsCutoff(std::string_view query) {
  // Text without a zone offset is unreadable, so it falls back to the zero time and every event is
  // returned.
  auto since = Instant::parse(queryValue(query, "since"));
  return since ? *since : Instant();
}

// About the most bytes one record of a list takes as JSON, so that a long
// list's text is made in one allocation rather than copied as it grows.
constexpr size_t kEventJsonBytes = 192;
constexpr size_t kLatencyJsonBytes = 64;
constexpr size_t kSpeedJsonBytes = 160;

// The records as one JSON list.
template <class Records>
HttpReply listReply(const Records& records, size_t recordBytes) {
  JsonWriter out;
  // Example: three events reserve 3 * 192 + 3 = 579 bytes before any is written.
  out.reserve(records.size() * recordBytes + 3);  // with "[", "]" and the reply's newline
  out.beginArray();
  for (const auto& record : records) encodeJson(out, record);
  out.endArray();
  return jsonReply(std::move(out));
}

}  // namespace

HttpReply handleHello(const Agent& agent, const HttpRequest&) {
  JsonWriter out;
  out.beginObject();
  out.key("id"), out.string(agent.settings().id);
  out.key("name"), out.string(agent.config().name());
  out.key("os"), out.string(runningOsName());
  out.key("version"), out.string(kVersion);
  out.endObject();
  return jsonReply(std::move(out));
}

HttpReply handleStatus(const Agent& agent, const Clock& clock, const HttpRequest&) {
  const std::optional<LocalNet> net = agent.net();
  const StateSummary summary = agent.state().summary();
  const double internetPct = agent.state().internetUptime24h();
  // The cast truncates toward zero: an agent up 90.999 seconds reports 90.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(clock.now().since(agent.startedAt()));
  const std::string name = agent.config().name();

  JsonWriter out;
  out.beginObject();
  out.key("camerasOnline"), out.integer(summary.hostsUp);
  out.key("camerasTotal"), out.integer(summary.hostsTotal);
  out.key("devicesOnline"), out.integer(summary.devicesOnline);
  out.key("devicesTotal"), out.integer(summary.devicesTotal);
  out.key("id"), out.string(agent.settings().id);
  out.key("internet");
  out.beginObject();
  out.key("up"), out.boolean(summary.netUp);
  out.key("uptimePct24h"), out.real(internetPct);
  out.endObject();
  out.key("lastScan"), out.instant(summary.lastScan);
  out.key("lastSpeed");
  // A stored but empty speed list also leaves lastSpeed empty in the summary, so it too is written
  // as null.
  if (summary.lastSpeed) {
    encodeJson(out, *summary.lastSpeed);
  } else {
    out.null();
  }
  out.key("name"), out.string(name);
  out.key("network");
  if (net) {
    encodeJson(out, *net);
  } else {
    out.null();
  }
  out.key("os"), out.string(runningOsName());
  out.key("uptimeSec"), out.integer(uptime.count());
  out.key("version"), out.string(kVersion);
  out.endObject();
  return jsonReply(std::move(out));
}

// The DeviceListReply keeps the encoded list between calls and hands it out as a shared body; it
// stays the same through event and latency changes and is rebuilt after each scan that alters a
// device.
HttpReply handleDevices(const Agent& agent, DeviceListReply& list, const HttpRequest&) {
  return list.reply(agent.state());
}

HttpReply handleEvents(const Agent& agent, const HttpRequest& request) {
  return listReply(agent.state().eventsSince(eventsCutoff(request.query)), kEventJsonBytes);
}

HttpReply handleLatency(const Agent& agent, const Clock& clock, const HttpRequest& request) {
  // The cutoff counts back from the clock, not from the newest sample, and a sample exactly that
  // old is not after it; with hours=26, samples aged 25 hours down to 30 minutes are kept.
  const Instant cutoff = clock.now().plus(-std::chrono::hours(latencyHours(request.query)));
  return listReply(agent.state().latencySince(cutoff), kLatencyJsonBytes);
}

HttpReply handleSpeed(const Agent& agent, const HttpRequest&) {
  const std::optional<std::vector<SpeedResult>> results = agent.state().speedList();
  // null marks a state that never stored a speed list; an empty stored list still goes through
  // listReply and reads "[]".
  if (!results) return jsonReply("null");
  return listReply(*results, kSpeedJsonBytes);
}

HttpReply handleUptime(const Agent& agent, const HttpRequest&) {
  // Only watched hosts are listed, in watch order; checks recorded for hosts no longer watched
  // stay in the state but never appear here.
  const std::vector<WatchHost> hosts = agent.config().watchList();
  JsonWriter out;
  out.beginArray();
  for (const WatchHost& host : hosts) {
    const Uptime uptime = agent.state().uptimeOf(host.ip);
    const bool up = agent.state().hostUp(host.ip);
    out.beginObject();
    out.key("id"), out.string(host.id);
    out.key("ip"), out.string(host.ip);
    out.key("kind"), out.string(host.kind);
    out.key("name"), out.string(host.name);
    out.key("pct7d"), out.real(uptime.percent);
    out.key("timeline");
    out.beginArray();
    for (double hour : uptime.hours) out.real(hour);
    out.endArray();
    out.key("up"), out.boolean(up);
    out.endObject();
  }
  out.endArray();
  return jsonReply(std::move(out));
}

HttpReply handleLldp(const Agent& agent, const HttpRequest&) {
  const bool known = agent.net().has_value();
  JsonWriter out;
  out.beginObject();
  out.key("available"), out.boolean(false);
  // available is false in both cases; only the reason changes, with whether the agent has found
  // its local network yet.
  out.key("reason"), out.string(known ? kLldpUnsupported : kLldpNoNetwork);
  out.endObject();
  return jsonReply(std::move(out));
}

}  // namespace brimol
