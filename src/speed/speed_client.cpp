#include "speed/speed_client.h"

#include <vector>

#include "common/json_reader.h"
#include "speed/latency_statistics.h"
#include "speed/speed_service.h"
#include "speed/transfer.h"

namespace brimol {

namespace {

// /meta is a small JSON object; a longer answer is not one.
constexpr size_t kMaxMetadataBytes = 1 << 20;

// Connection times in milliseconds, three decimals, in the order taken.
std::vector<double> latencySamples(const SpeedSettings& settings, const Clock& clock) {
  std::vector<double> samples;
  for (int i = 0; i < kLatencyProbes; ++i) {
    const auto took = connectTime(settings);
    if (!took) continue;  // no sample and no pause
    samples.push_back(static_cast<double>(took->count()) / 1000);
    clock.sleepFor(settings.probePause, std::stop_token());
  }
  return samples;
}

// Takes the operator and location only when /meta answers a JSON object
// holding them as strings; any failure leaves them as they are.
void readMetadata(const SpeedSettings& settings, SpeedResult& result) {
  SpeedConnection connection(settings);
  const auto body = connection.get("/meta", kMaxMetadataBytes);
  if (!body) return;
  const auto meta = parseJson(*body);
  if (!meta || !meta->is_object()) return;
  if (auto it = meta->find("asOrganization"); it != meta->end() && it->is_string()) {
    result.isp = it->get<std::string>();
  }
  if (auto it = meta->find("colo"); it != meta->end() && it->is_string()) {
    result.server = it->get<std::string>();
  }
}

}  // namespace

Result<SpeedResult> runSpeedTest(const SpeedSettings& settings, const Clock& clock) {
  SpeedResult result;
  result.at = clock.now().utc();
  const std::vector<double> samples = latencySamples(settings, clock);
  if (samples.empty()) return Error("speed server not reachable");
  result.ping = pingOf(samples);
  result.jitter = jitterOf(samples);
  result.down = transfer(true, settings, clock);
  result.up = transfer(false, settings, clock);
  readMetadata(settings, result);
  return result;
}

}  // namespace brimol
