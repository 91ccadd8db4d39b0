/*
 * Builds the fixed world each FuzzAgent starts from: a configuration with the API port and one
 * paired phone, a state holding one scan, event, latency sample and speed result, two fake
 * interfaces, and a speed test that answers inside the call. Both configuration and state load
 * from one temporary directory and save through a writer that discards everything, so nothing
 * carries over between inputs.
 */
#include "fuzz_agent.h"

#include <string>

#include "testing/temp_dir.h"

namespace brimol {

namespace {

// The function-local static makes every FuzzAgent in the process share one directory, created on
// first use.
const std::string& sharedDataDir() {
  static const TempDir dir;
  return dir.path();
}

Status dropWrite(const std::string&, std::string_view) { return {}; }

std::unique_ptr<Config> fuzzConfig() {
  ConfigData data = loadConfig(sharedDataDir(), "fuzz-host", dropWrite).value()->data();
  data.settings.port = FuzzAgent::kApiPort;
  // The phone is kept by the hash of kPhoneToken, not by the token itself.
  data.paired = std::vector<Paired>{
      {hashToken(std::string(FuzzAgent::kPhoneToken)), "Pixel 8", *Instant::parse("2026-12-01T09:30:00+01:00")}};
  return std::make_unique<Config>(std::move(data));
}

std::unique_ptr<State> fuzzState(const Clock& clock) {
  std::unique_ptr<State> state = loadState(sharedDataDir(), clock, dropWrite);
  ScannedDevice router, camera;
  router.ip = "192.168.1.1";
  router.mac = "A4:2B:B0:11:22:33";
  router.latencyMs = 1.5;
  camera.ip = "192.168.1.20";
  camera.latencyMs = 12.25;
  state->applyScan({clock.now(), "192.168.1.1", {router, camera}}, {});
  state->addEvent("new_device", "New device", "192.168.1.20", "warn");
  state->addLatency(14.5, 0);
  state->addSpeedResult({clock.now(), 94.5, 20.25, 11, 1.5, 0, "Example ISP", "AMS"});
  state->markHost("192.168.1.1", true);
  return state;
}

std::vector<NetInterface> fuzzInterfaces() {
  NetInterface lan{"eth0", true, false, std::string("\x02\x42\xAC\x11\x00\x02", 6), {{true, 0xC0A8010A, 0xFFFFFF00}}};
  NetInterface loopback{"lo", true, true, "", {{true, 0x7F000001, 0xFF000000}}};
  return {loopback, lan};
}

ControlActions fuzzActions(const Clock& clock) {
  ControlActions actions;
  // The clock is captured by reference, so it must outlive the actions; FuzzAgent's own clock_
  // does.
  actions.requestSpeedTest = [&clock](const std::function<void(const Result<SpeedResult>&)>& answer) {
    answer(SpeedResult{clock.now(), 90, 18, 12, 2, 0, "Example ISP", "AMS"});
  };
  return actions;
}

}  // namespace

// Members initialize in declaration order, so clock_, config_ and state_ exist before agent_ binds
// to them, and interfaces_ and pairing_ before services_.
FuzzAgent::FuzzAgent()
    : clock_(*Instant::parse("2026-12-16T10:00:00+01:00")),
      config_(fuzzConfig()),
      state_(fuzzState(clock_)),
      agent_(*config_, *state_, sharedDataDir(), clock_.now()),
      interfaces_(fuzzInterfaces()),
      services_{clock_, interfaces_, pairing_, fuzzActions(clock_)},
      routes_(apiRoutes(agent_, services_, ports())) {
  agent_.setFingerprint(std::string(64, 'a'));
  (void)pairing_.newPairCode();
}

}  // namespace brimol
