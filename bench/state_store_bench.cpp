// Benchmarks of the state store (state.json) at full retention: saving,
// loading and the per-call cost of addLatency as the sample list fills and
// then prunes. Each figure is the median of repeated rounds and is set beside
// a reference measured in the same run, because the machines these run on are
// shared and their absolute times drift.
//
// Usage: state_store_bench [save] [latency] [load]   (no argument: all three)
//
// Files go to a fresh directory made with mkdtemp under the temporary
// directory ($TMPDIR, else /tmp), removed at the end. No network is used.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "agent/state.h"
#include "common/instant.h"
#include "platform/clock.h"
#include "testing/manual_clock.h"
#include "platform/owner_only_files.h"
#include "testing/temp_dir.h"
#include "bench_rounds.h"
#include "figure_line.h"

namespace brimol {
namespace {

using bench::nanosSince;
using bench::printFigure;
using bench::runRounds;
using bench::Samples;
using bench::Stopwatch;
using namespace std::chrono_literals;

// Full retention, as the running agent reaches it after a week or more.
constexpr int kDevices = 500;
constexpr int kWatchedHosts = 20;
constexpr std::chrono::seconds kCheckInterval = 30s;  // the internet check's period
// addLatency drops samples 168 hours old or older, so with one sample per
// check the list holds exactly one week's worth, 20,160, once it is full.
constexpr int kLatencySamples = static_cast<int>(kLatencyHours * 3600 / kCheckInterval.count());

// 2026-03-01T12:00:00.123456789+01:00: the time "now" of the built state.
const Instant kNow = Instant::fromUnix(1772362800, 123456789, 3600);

// "12.34 ms (min 11.90, max 14.02)"
std::string millis(const Samples& s) {
  return fmt::format("{:8.2f} ms  (min {:.2f}, max {:.2f})", s.median() / 1e6, s.min() / 1e6, s.max() / 1e6);
}

// The reference for a save: the same bytes written the plain POSIX way,
// without the store (no encoding, no chmod, no directory sync).
bool plainWriteSyncRename(const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

// The reference for a load: the file read whole and parsed, nothing decoded.
bool plainReadParse(const std::string& path, nlohmann::json& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  out = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return !out.is_discarded();
}

// The state as a week-old agent with a busy network leaves it: every list at
// its retention limit, texts and numbers shaped like real ones (nanosecond
// times, measured milliseconds, vendor names with commas, one non-ASCII name).
StateData stateAtRetention() {
  StateData st;
  std::mt19937_64 rng(20260301);
  auto below = [&](uint64_t n) { return rng() % n; };
  auto nanos = [&] { return static_cast<int32_t>(below(1'000'000'000)); };
  // Measured times are whole nanoseconds shown in milliseconds.
  auto measuredMs = [&](double low, double high) {
    const double fraction = static_cast<double>(below(1'000'000)) / 1e6;
    return std::round((low + (high - low) * fraction) * 1e6) / 1e6;
  };
  const int64_t now = kNow.unixSeconds();

  static const char* const kVendors[] = {"Hikvision Digital Technology Co.,Ltd.",
                                         "Apple, Inc.",
                                         "Samsung Electronics Co.,Ltd",
                                         "TP-LINK TECHNOLOGIES CO.,LTD.",
                                         "Raspberry Pi Trading Ltd",
                                         "Espressif Inc.",
                                         "Hewlett Packard",
                                         "Sonos, Inc.",
                                         "Intel Corporate",
                                         "AVM GmbH"};
  static const char* const kTypes[] = {"camera", "printer", "pc", "phone", "router", "iot", "tv", "unknown"};
  static const int kPorts[] = {22, 53, 80, 443, 445, 554, 631, 3389, 8000, 8080, 9100, 62078};

  for (int i = 0; i < kDevices; ++i) {
    Device d;
    d.ip = fmt::format("192.168.{}.{}", 1 + i / 250, 2 + i % 250);
    d.mac = fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", below(256), below(256), below(256), below(256),
                        i / 256, i % 256);
    d.vendor = kVendors[below(std::size(kVendors))];
    d.hostname = fmt::format("device-{:03}.fritz.box", i);
    d.type = kTypes[below(std::size(kTypes))];
    d.online = below(4) != 0;
    d.firstSeen = Instant::fromUnix(now - 86400 * 30 + static_cast<int64_t>(below(86400 * 20)), nanos(), 3600);
    d.lastSeen = Instant::fromUnix(now - static_cast<int64_t>(below(3600)), nanos(), 3600);
    const int open = 2 + static_cast<int>(below(3));
    for (int p = 0; p < open; ++p) d.openPorts.push_back(kPorts[below(std::size(kPorts))]);
    std::sort(d.openPorts.begin(), d.openPorts.end());
    d.openPorts.erase(std::unique(d.openPorts.begin(), d.openPorts.end()), d.openPorts.end());
    d.latencyMs = measuredMs(0.4, 40);
    st.devices.emplace(d.key(), std::move(d));
  }

  static const char* const kKinds[] = {"newDevice",  "deviceOffline", "deviceOnline", "internetDown",
                                       "internetUp", "hostDown",      "hostUp",       "speedDrop"};
  st.events.emplace();
  const int64_t firstId = 41'377;
  for (int i = 0; i < static_cast<int>(kMaxEvents); ++i) {
    Event e;
    e.id = firstId + i;
    e.time = Instant::fromUnix(now - (static_cast<int64_t>(kMaxEvents) - i) * 300, nanos());
    e.kind = kKinds[below(std::size(kKinds))];
    e.title = fmt::format("New device: {} ({})", kVendors[below(std::size(kVendors))],
                          fmt::format("192.168.1.{}", 2 + below(250)));
    e.detail = fmt::format("MAC {:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}, ports 554, 8000 & 80 <http>", below(256),
                           below(256), below(256), below(256), below(256), below(256));
    e.severity = i % 10 == 0 ? "critical" : (i % 3 == 0 ? "warn" : "info");
    st.events->push_back(std::move(e));
  }
  st.nextEvent = firstId + static_cast<int64_t>(kMaxEvents) - 1;

  st.latency.emplace();
  for (int i = 0; i < kLatencySamples; ++i) {
    LatencySample s;
    s.t = Instant::fromUnix(now - (kLatencySamples - 1 - i) * kCheckInterval.count(), nanos());
    const bool down = below(500) == 0;
    s.ms = down ? -1 : measuredMs(8, 60);
    s.loss = down ? 1 : (below(20) == 0 ? 0.25 * static_cast<double>(1 + below(3)) : 0);
    st.latency->push_back(s);
  }

  st.speed.emplace();
  for (int i = 0; i < static_cast<int>(kMaxSpeedResults); ++i) {
    SpeedResult r;
    r.at = Instant::fromUnix(now - (static_cast<int64_t>(kMaxSpeedResults) - i) * 3 * 3600, nanos(), 3600);
    // Rates are bits over measured seconds: full-precision doubles.
    r.down = 250 + std::uniform_real_distribution<double>(0, 700)(rng);
    r.up = 20 + std::uniform_real_distribution<double>(0, 80)(rng);
    r.ping = measuredMs(5, 30);
    r.jitter = measuredMs(0.1, 8);
    r.isp = "Example Fibre GmbH";
    r.server = "Frankfurt \xE2\x80\x94 Example Speedtest";  // em dash
    st.speed->push_back(std::move(r));
  }

  const int64_t hour = hourNumber(kNow);
  for (int h = 0; h < kWatchedHosts; ++h) {
    const std::string host = fmt::format("192.168.1.{}", 100 + h);
    auto& buckets = st.uptime[host];
    for (int64_t k = hour - kUptimeHours; k <= hour; ++k) {
      const int64_t total = k == hour ? 37 : 120;  // the current hour is still running
      buckets[k] = Bucket{total - static_cast<int64_t>(below(8) == 0 ? below(total) : 0), total};
    }
    st.hostUp[host] = below(10) != 0;
  }

  st.lastScan = kNow.plus(-4min);
  st.netUp = true;
  st.netDownAt = kNow.plus(-26h);
  return st;
}

// Page faults that needed no disk read, taken by the calling thread so far.
long minorFaults() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

std::string readFile(const std::string& path) {
  auto read = readWholeFile(path);
  return read ? *read : std::string();
}

bool fail(std::string_view what) {
  fmt::print(stderr, "state_store_bench: {}\n", what);
  return false;
}

// 1. Save at full retention: encoding under the read lock and the whole
//    Save(), beside the same bytes written plainly (write, fsync, rename).
//    Save() runs while no other copy of the text is alive, as in the agent;
//    the heap's state decides how many fresh pages a save touches.
bool benchSave(State& st, const std::string& dir) {
  const std::string plainPath = joinPath(dir, "plain.json");
  const std::string atomicPath = joinPath(dir, "atomic.json");
  size_t bytes = 0;
  size_t fingerprint = 0;
  Samples encode, save, atomic, plain, encodeFaults, saveFaults;

  auto timedSave = [&](int round) {
    const long faultsBefore = minorFaults();
    const auto start = Stopwatch::now();
    st.Save();
    const double took = nanosSince(start);
    if (round >= 0) {
      save.add(took);
      saveFaults.add(static_cast<double>(minorFaults() - faultsBefore));
    }
  };

  const int rounds = runRounds([&](int round) {
    const bool saveFirst = round % 2 == 0;
    if (saveFirst) timedSave(round);
    {
      std::string text;
      {
        const long faultsBefore = minorFaults();
        const auto start = Stopwatch::now();
        text = st.encode();
        const double took = nanosSince(start);
        if (round >= 0) {
          encode.add(took);
          encodeFaults.add(static_cast<double>(minorFaults() - faultsBefore));
        }
      }
      if (round < 0) {
        bytes = text.size();
        fingerprint = std::hash<std::string>{}(text);
      } else if (text.size() != bytes || std::hash<std::string>{}(text) != fingerprint) {
        return fail("encode() gave different text for the same state");
      }
      // The two plain writers take turns going first, so that neither always
      // meets the disk right after the other's flush.
      for (int k = 0; k < 2; ++k) {
        const auto start = Stopwatch::now();
        if ((k + round) % 2 == 0) {
          if (!plainWriteSyncRename(plainPath, text)) return fail("plain write failed");
          if (round >= 0) plain.add(nanosSince(start));
        } else {
          if (!writeFileAtomically(atomicPath, text)) return fail("writeFileAtomically failed");
          if (round >= 0) atomic.add(nanosSince(start));
        }
      }
    }
    if (!saveFirst) timedSave(round);
    return true;
  });
  if (rounds < 0) return false;
  // Save() reports nothing, so its result is checked on disk, as is the
  // reference's, once the timing is over.
  const std::string saved = readFile(st.path());
  if (saved.size() != bytes || std::hash<std::string>{}(saved) != fingerprint) {
    return fail("state.json does not hold the encoded state");
  }
  if (readFile(plainPath) != saved) return fail("the plain reference wrote other bytes");

  const StateData data = st.data();
  size_t buckets = 0;
  for (const auto& [host, hours] : data.uptime) buckets += hours.size();
  fmt::print(
      "save: full-retention state ({} devices, {} events, {} latency samples, {} speed results, "
      "{} uptime buckets of {} hosts)\n",
      data.devices.size(), data.events->size(), data.latency->size(), data.speed->size(), buckets, data.uptime.size());
  fmt::print("  bytes written                          {:>10}\n", bytes);
  fmt::print("  rounds                                 {:>10}   (medians below)\n", rounds);
  fmt::print("  encode() under the read lock        {}\n", millis(encode));
  fmt::print("  Save() total                        {}\n", millis(save));
  fmt::print("  writeFileAtomically, same bytes     {}\n", millis(atomic));
  fmt::print("  reference: write+fsync+rename       {}\n", millis(plain));
  fmt::print("  page faults: encode() {:.0f}, Save() {:.0f}  (minor faults of this thread)\n", encodeFaults.median(),
             saveFaults.median());
  const double encodeRatio = encode.median() / plain.median();
  fmt::print("  encode / reference                     {:10.2f}   target <= 2: {}\n", encodeRatio,
             encodeRatio <= 2 ? "met" : "MISSED");
  fmt::print("  Save / reference                       {:10.2f}\n\n", save.median() / plain.median());
  printFigure("save: encode() under the read lock", fmt::format("{:.2f} ms", encode.median() / 1e6),
              "write+fsync+rename", fmt::format("{:.2f} ms", plain.median() / 1e6), fmt::format("{:.2f}", encodeRatio),
              "≤ 2");
  printFigure("save: Save() total", fmt::format("{:.2f} ms", save.median() / 1e6), "write+fsync+rename",
              fmt::format("{:.2f} ms", plain.median() / 1e6), fmt::format("{:.2f}", save.median() / plain.median()),
              "-");
  return true;
}

// 2. addLatency as the list grows to a week of samples and then prunes one
//    per call. Each window's time includes the clock step of its calls.
bool benchLatency() {
  struct Window {
    const char* name;
    int first;  // calls before the window
    int count;
  };
  static constexpr Window kWindows[] = {
      {"calls 1-1,000 (list 1-1,000)", 0, 1000},
      {"calls 9,501-10,500 (list ~10,000)", 9500, 1000},
      {"calls 20,161-21,160 (full, prunes 1/call)", kLatencySamples, 1000},
  };
  constexpr int kCalls = kLatencySamples + 1000;
  Samples perCall[std::size(kWindows)];

  const int rounds = runRounds([&](int round) {
    ManualClock clock(kNow);
    State st(clock);
    int call = 0;
    auto callUpTo = [&](int end) {
      for (; call < end; ++call) {
        clock.advance(kCheckInterval);
        st.addLatency(8 + (call % 97) * 0.173, call % 50 == 0 ? 0.25 : 0);
      }
    };
    for (size_t w = 0; w < std::size(kWindows); ++w) {
      callUpTo(kWindows[w].first);
      const auto start = Stopwatch::now();
      callUpTo(kWindows[w].first + kWindows[w].count);
      if (round >= 0) perCall[w].add(nanosSince(start) / kWindows[w].count);
    }
    callUpTo(kCalls);
    // The pruning kept exactly one week: the newest sample is now, the
    // oldest one check interval younger than the cut-off.
    const Instant now = clock.now();
    const std::vector<LatencySample> kept = st.latency();
    if (kept.size() != static_cast<size_t>(kLatencySamples) || kept.back().t != now ||
        kept.front().t != now.plus(-std::chrono::hours(kLatencyHours) + kCheckInterval)) {
      return fail("addLatency did not keep exactly one week of samples");
    }
    return true;
  });
  if (rounds < 0) return false;

  fmt::print(
      "addLatency: ManualClock stepped 30 s per call, {} calls per round, {} rounds "
      "(medians)\n",
      kCalls, rounds);
  for (size_t w = 0; w < std::size(kWindows); ++w) {
    fmt::print("  {:<44} {:8.1f} ns/call  (min {:.1f}, max {:.1f})\n", kWindows[w].name, perCall[w].median(),
               perCall[w].min(), perCall[w].max());
  }
  const double base = perCall[0].median();
  fmt::print("  ~10,000 / first 1,000                        {:8.2f}\n", perCall[1].median() / base);
  fmt::print("  full / first 1,000                           {:8.2f}\n\n", perCall[2].median() / base);
  auto printWindowFigure = [&](const char* name, const Samples& window) {
    printFigure(name, fmt::format("{:.1f} ns/call", window.median()), "addLatency, list 1-1,000",
                fmt::format("{:.1f} ns/call", base), fmt::format("{:.2f}", window.median() / base), "-");
  };
  printWindowFigure("addLatency, list ~10,000", perCall[1]);
  printWindowFigure("addLatency, list full", perCall[2]);
  return true;
}

// 3. loadState of the saved full-retention file, beside reading and parsing
//    the same file with nlohmann::json alone.
bool benchLoad(const std::string& dir, const Clock& clock) {
  const std::string path = joinPath(dir, "state.json");
  const std::string text = readFile(path);
  if (text.empty()) return fail("no state.json to load");
  Samples load, parse;
  const int rounds = runRounds([&](int round) {
    for (int k = 0; k < 2; ++k) {
      if ((k + std::max(round, 0)) % 2 == 0) {
        const auto start = Stopwatch::now();
        std::unique_ptr<State> loaded = loadState(dir, clock);
        const double took = nanosSince(start);
        if (round >= 0) load.add(took);
        // Nothing may be lost on the way in: the loaded state encodes to
        // the very bytes it was read from.
        if (round <= 0 && loaded->encode() != text) return fail("loadState lost or changed data");
      } else {
        nlohmann::json document;
        const auto start = Stopwatch::now();
        const bool parsed = plainReadParse(path, document);
        const double took = nanosSince(start);
        if (!parsed) return fail("nlohmann::json could not parse state.json");
        if (round >= 0) parse.add(took);
      }
    }
    return true;
  });
  if (rounds < 0) return false;

  fmt::print("load: state.json of {} bytes, {} rounds (medians; file in the page cache)\n", text.size(), rounds);
  fmt::print("  loadState                           {}\n", millis(load));
  fmt::print("  reference: read + json::parse       {}\n", millis(parse));
  fmt::print("  loadState / reference                  {:10.2f}\n\n", load.median() / parse.median());
  printFigure("load: loadState", fmt::format("{:.2f} ms", load.median() / 1e6), "read + json::parse",
              fmt::format("{:.2f} ms", parse.median() / 1e6), fmt::format("{:.2f}", load.median() / parse.median()),
              "-");
  return true;
}

int run(int argc, char** argv) {
  bool save = argc == 1, latency = argc == 1, load = argc == 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "save") {
      save = true;
    } else if (arg == "latency") {
      latency = true;
    } else if (arg == "load") {
      load = true;
    } else {
      fmt::print(stderr, "usage: state_store_bench [save] [latency] [load]\n");
      return 2;
    }
  }

  std::optional<TempDir> dir;
  try {
    dir.emplace();
  } catch (const std::exception& e) {
    fmt::print(stderr, "state_store_bench: no temporary directory: {}\n", e.what());
    return 1;
  }
  ManualClock clock(kNow);
  if (save || load) {
    // A state.json at full retention, loaded as the agent loads it.
    JsonWriter full;
    encodeJson(full, stateAtRetention());
    if (!writeFileAtomically(joinPath(dir->path(), "state.json"), full.text())) return 1;
    std::unique_ptr<State> st = loadState(dir->path(), clock);
    if (save) {
      if (!benchSave(*st, dir->path())) return 1;
    } else {
      st->Save();
    }
  }
  if (latency && !benchLatency()) return 1;
  if (load && !benchLoad(dir->path(), clock)) return 1;
  return 0;
}

}  // namespace
}  // namespace brimol

int main(int argc, char** argv) { return brimol::run(argc, argv); }
