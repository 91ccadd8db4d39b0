// Benchmarks of alert delivery as the agent runs it: events raised with
// queueAlert into the outbox, kept in outbox.json of a data directory with
// its saver, and one deliverChannel worker per channel with the channel's
// own sender (channelSender), on the real clock; the same pieces run.cpp
// puts together. The peers are the notification tests' real servers
// (src/notify/testdata/peers.py) on 127.0.0.1.
//
//   latency: one event at a time, into an agent whose mail server accepts
//            and never greets and into one whose mail server works, in
//            turn: the time from the event to its arrival at the Telegram
//            stand-in and the webhook receiver (and the working mail
//            server). The dead mail server must not hold up the others.
//   burst:   1000 events raised at once: the time until every channel has
//            delivered them all, the process's resident memory before,
//            at its peak and after, and the drops logged (none: the
//            outbox holds 1000 per channel). Reference: the bare senders
//            sending the very same messages, a thread per channel, taking
//            turns with the outbox.
//   drops:   1200 events raised at once: every one either delivered once
//            or dropped with a log line, none of the newest 1000 dropped.
//
// Usage: alerts_bench [latency] [burst] [drops]   (no argument: all three)
//
// Traffic goes to 127.0.0.1 only. Exits with status 1 when a delivery is
// missing, arrives twice or late past the bounds below, or a drop is not
// accounted for.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "agent/config.h"
#include "agent/state.h"
#include "notify/alert_channels.h"
#include "notify/alert_message.h"
#include "notify/channel_worker.h"
#include "notify/email.h"
#include "notify/http_client.h"
#include "notify/outbox.h"
#include "notify/telegram.h"
#include "notify/testdata/test_peers.h"
#include "notify/webhook.h"
#include "platform/clock.h"
#include "platform/free_memory.h"
#include "platform/log.h"
#include "platform/outside_addresses.h"
#include "platform/owner_only_files.h"
#include "testing/temp_dir.h"
#include "bench_rounds.h"
#include "figure_line.h"

namespace brimol {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using bench::printFigure;
using bench::Samples;
using bench::Stopwatch;

constexpr int kLatencyRounds = 30;       // per agent, after one warm-up round each
constexpr auto kRoundPause = 2s;         // between rounds: the rounds outlast the dead server's first time-out
constexpr auto kArrivalWait = 10s;       // an event not in by then on a live channel is a failure
constexpr int kBurstEvents = 1000;
constexpr int kBurstRounds = 3;          // outbox and bare senders in turn
constexpr int kDropEvents = 1200;
constexpr auto kDrainWait = 300s;        // a burst not delivered by then is a failure
constexpr auto kRssEvery = 5ms;          // the peak's sampling period
constexpr auto kDeadMailHold = 300s;     // the silent server lets a connection go after this
const std::string kAgentName = "Office";

int64_t wallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

size_t rssBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// "RssAnon 3.2 MiB, RssFile 13.6 MiB": the resident set by kind, from
// /proc/self/status.
std::string rssParts() {
  std::ifstream status("/proc/self/status");
  std::string line, parts;
  while (std::getline(status, line)) {
    for (const char* kind : {"RssAnon:", "RssFile:"}) {
      if (line.rfind(kind, 0) != 0) continue;
      const double kib = std::stod(line.substr(std::strlen(kind)));
      parts += fmt::format("{}{} {:.1f} MiB", parts.empty() ? "" : ", ", std::string_view(kind).substr(0, std::strlen(kind) - 1), kib / 1024);
    }
  }
  return parts;
}

// The bytes the allocator has handed out and not had back, in every arena.
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::string mib(double bytes) { return fmt::format("{:.1f} MiB", bytes / (1024.0 * 1024.0)); }
std::string ms(double nanos) { return fmt::format("{:.1f} ms", nanos / 1e6); }
std::string seconds(double nanos) { return fmt::format("{:.2f} s", nanos / 1e9); }
std::string spread(const Samples& s) {
  return fmt::format("{:7.1f} ms (min {:.1f}, max {:.1f})", s.median() / 1e6, s.min() / 1e6, s.max() / 1e6);
}

// Event `id`, raised now. Its title names the id, which is how the
// benchmark finds it again in a Telegram message or a mail.
Event makeEvent(int64_t id, const std::string& severity) {
  Event e;
  e.id = id;
  e.time = SystemClock().now().utc();
  e.kind = "deviceOffline";
  e.title = fmt::format("Device {} is offline", id);
  e.detail = "10.0.0.20 · check power / PoE port and cable";
  e.severity = severity;
  return e;
}

// The log, kept for the benchmark to read: worker failures and drops.
class LogLines {
 public:
  LogLines() {
    previous_ = setLogSink([this](std::string_view line) {
      std::lock_guard hold(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { setLogSink(previous_); }

  std::vector<std::string> take() {
    std::lock_guard hold(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

// The ids named by the titles in `text` ("Device 17 is offline").
std::vector<int64_t> idsInText(const std::string& text) {
  static const std::regex title(R"(Device (\d+) is offline)");
  std::vector<int64_t> ids;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), title); it != std::sregex_iterator(); ++it) {
    ids.push_back(std::stoll((*it)[1].str()));
  }
  return ids;
}

enum Server { telegram, webhook, mail, kServers };
constexpr const char* kServerNames[] = {"Telegram", "webhook", "e-mail"};

// What the peers saw, reduced to what the figures need as it comes (the
// peers wait for nothing but their pipe): when each event arrived on each
// channel, the messages that carried them, the connections the silent
// server took. Reads on a thread of its own until it goes.
class Arrivals {
 public:
  explicit Arrivals(test::Peers& peers) : reader_([this, &peers](std::stop_token stop) { read(stop, peers); }) {}

  // Waits until `done(*this)` holds, checked at every observation; false
  // when `wait` passed first.
  bool await(const std::function<bool(const Arrivals&)>& done, std::chrono::nanoseconds wait) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, wait, [&] { return done(*this); });
  }

  // Whether `id` has arrived on `server`. REQUIRES: called inside await's
  // condition.
  bool has(Server server, int64_t id) const {
    const auto it = arrived_[server].find(id);
    return it != arrived_[server].end() && !it->second.empty();
  }

  // A copy of everything seen on `server`, for the checks.
  std::map<int64_t, std::vector<int64_t>> all(Server server) {
    std::lock_guard hold(mu_);
    return arrived_[server];
  }
  size_t messagesNow(Server server) {
    std::lock_guard hold(mu_);
    return messages_[server];
  }
  int deadMailConnectionsNow() {
    std::lock_guard hold(mu_);
    return deadMail_;
  }
  // Forgets what was seen (between rounds).
  void clear() {
    std::lock_guard hold(mu_);
    for (auto& a : arrived_) a.clear();
    for (size_t& m : messages_) m = 0;
  }

 private:
  void read(std::stop_token stop, test::Peers& peers) {
    while (!stop.stop_requested()) {
      auto r = peers.next(100ms);
      if (!r || !r->is_object() || !r->contains("server")) continue;
      const std::string server = (*r)["server"];
      Server s = kServers;
      std::vector<int64_t> ids;
      if (server == "deadmail") {
        std::lock_guard hold(mu_);
        ++deadMail_;
        continue;
      }
      if (server == "webhook") {
        s = webhook;
        ids.push_back(json::parse((*r)["body"].get<std::string>())["event"]["id"].get<int64_t>());
      } else if (server == "telegram") {
        s = telegram;
        ids = idsInText((*r)["form"]["text"][0].get<std::string>());
      } else if (server == "mail" && (*r)["event"] == "message") {
        s = mail;
        // The body only: the subject names the first title again.
        const std::string data = (*r)["data"];
        const size_t body = data.find("\r\n\r\n");
        ids = idsInText(body == std::string::npos ? data : data.substr(body));
      } else {
        continue;
      }
      const int64_t at = (*r)["arrivedNs"];
      {
        std::lock_guard hold(mu_);
        ++messages_[s];
        for (int64_t id : ids) arrived_[s][id].push_back(at);
      }
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<int64_t, std::vector<int64_t>> arrived_[kServers];
  size_t messages_[kServers] = {};
  int deadMail_ = 0;
  std::jthread reader_;  // last: it uses the members above
};

// The peers: the Telegram stand-in and the webhook receiver (Python's HTTP
// server), a mail server with STARTTLS and AUTH PLAIN under the
// benchmark's own CA (aiosmtpd), and a mail server that accepts and never
// says a word.
struct PeerSet {
  TempDir certs;
  bool madeCertificates = test::makeTestCertificates(certs.path(), "DNS:localhost");
  test::Peers peers{json{
      {"http", json::array({{{"name", "telegram"}}, {{"name", "webhook"}}})},
      {"smtp", json::array({{{"name", "mail"},
                             {"cert", certs.path() + "/server.pem"},
                             {"key", certs.path() + "/server.key"},
                             {"user", "agent@example.com"},
                             {"password", "bench-password"}}})},
      {"silent", json::array({{{"name", "deadmail"}, {"holdSeconds", kDeadMailHold.count()}}})}}};

  bool started() const { return madeCertificates && peers.started(); }
  std::string caFile() const { return certs.path() + "/ca.pem"; }

  ConfigData config(bool deadMail) const {
    ConfigData c;
    c.settings.id = "bench-agent";
    c.name = kAgentName;
    c.rules.telegramChat = "123456:AAbb-bench_token:-1001234567";
    c.rules.webhookUrl = fmt::format("http://127.0.0.1:{}/hook", peers.port("webhook"));
    c.rules.emailTo = "me@example.com";
    c.smtp.host = deadMail ? "127.0.0.1" : "localhost";
    c.smtp.port = peers.port(deadMail ? "deadmail" : "mail");
    c.smtp.user = "agent@example.com";
    c.smtp.pass = "bench-password";
    return c;
  }
  OutsideAddresses outside() const {
    OutsideAddresses o;
    o.telegramApi = fmt::format("http://127.0.0.1:{}", peers.port("telegram"));
    return o;
  }
};

// The saves of outbox.json: how many, how many bytes, and the time spent
// in writeFileAtomically (the write, its fsync and the rename), which
// every save goes through as in the agent.
struct SaveTally {
  std::atomic<int64_t> saves{0}, bytes{0}, nanos{0};
  void clear() { saves = 0, bytes = 0, nanos = 0; }
};

// The agent's alert delivery, put together as run.cpp does: the outbox of a
// data directory of its own, its saver, a worker per channel with the
// channel's sender. The mail server's certificate is checked against the
// benchmark's CA; the conversation's bound is the agent's (kEmailTimeout).
class Delivery {
 public:
  Delivery(ConfigData data, OutsideAddresses outside, std::string caFile)
      : config_(std::move(data)), outside_(std::move(outside)), mail_{.caFile = std::move(caFile)} {
    outbox_ = loadOutbox(dir_.path(), [this](const std::string& path, std::string_view text) {
      const auto start = Stopwatch::now();
      Status written = writeFileAtomically(path, text);
      saves_.nanos += static_cast<int64_t>(bench::nanosSince(start));
      ++saves_.saves;
      saves_.bytes += static_cast<int64_t>(text.size());
      return written;
    });
    for (Channel channel : kChannels) senders_.push_back(channelSender(channel, config_, outside_, mail_));
    threads_.emplace_back([this](std::stop_token stop) { outbox_->runSaver(stop); });
    for (size_t i = 0; i < kChannels.size(); ++i) {
      threads_.emplace_back(
          [this, i](std::stop_token stop) { deliverChannel(stop, *outbox_, kChannels[i], *senders_[i], clock_); });
    }
  }
  ~Delivery() { stop(); }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // What the agent does with an event it raised.
  void raise(const Event& event) {
    queueAlert(*outbox_, config_.rules(), config_.smtp(), event, config_.name(), clock_);
  }
  size_t waiting(Channel channel) const { return outbox_->waiting(channel).size(); }
  bool empty() const {
    return std::all_of(kChannels.begin(), kChannels.end(), [&](Channel c) { return waiting(c) == 0; });
  }
  // Stops the workers and the saver and waits for them: a worker in the
  // middle of a send finishes it first.
  void stop() {
    for (std::jthread& t : threads_) t.request_stop();
    threads_.clear();
  }
  std::string outboxFile() const { return dir_.path() + "/outbox.json"; }
  SaveTally& saves() { return saves_; }

 private:
  SaveTally saves_;
  TempDir dir_;
  SystemClock clock_;
  Config config_;
  OutsideAddresses outside_;
  MailOptions mail_;
  std::unique_ptr<Outbox> outbox_;
  std::vector<std::unique_ptr<ChannelSender>> senders_;
  std::vector<std::jthread> threads_;  // last: they use the members above
};

// ---------------------------------------------------------------------------

bool latency() {
  LogLines log;
  auto peerSet = std::make_unique<PeerSet>();
  if (!peerSet->started()) {
    fmt::print(stderr, "latency: the peers did not start\n");
    return false;
  }
  auto arrivals = std::make_unique<Arrivals>(peerSet->peers);
  Delivery dead(peerSet->config(true), peerSet->outside(), peerSet->caFile());
  Delivery working(peerSet->config(false), peerSet->outside(), peerSet->caFile());

  // [agent][server]: event to arrival; agent 0 has the dead mail server.
  Samples toArrival[2][kServers];
  std::vector<int64_t> deadIds;
  int64_t nextId = 1;
  const auto start = Stopwatch::now();
  for (int round = -1; round < kLatencyRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const int agent = (round + 1 + k) % 2;  // each goes first in turn
      const int64_t id = nextId++;
      const int64_t raisedNs = wallNanos();
      (agent == 0 ? dead : working).raise(makeEvent(id, "critical"));
      if (agent == 0) deadIds.push_back(id);
      const bool arrived = arrivals->await(
          [&](const Arrivals& a) { return a.has(telegram, id) && a.has(webhook, id) && (agent == 0 || a.has(mail, id)); },
          kArrivalWait);
      if (!arrived) {
        fmt::print(stderr, "latency: event {} ({} mail server) did not arrive on every live channel within {} s\n", id,
                   agent == 0 ? "dead" : "working", kArrivalWait.count());
        return false;
      }
      if (round < 0) continue;
      for (Server s : {telegram, webhook, mail}) {
        if (agent == 0 && s == mail) continue;
        const auto seen = arrivals->all(s);
        const std::vector<int64_t>& times = seen.at(id);
        if (times.size() != 1) {
          fmt::print(stderr, "latency: event {} arrived {} times on {}\n", id, times.size(), kServerNames[s]);
          return false;
        }
        toArrival[agent][s].add(static_cast<double>(times.front() - raisedNs));
      }
    }
    std::this_thread::sleep_for(kRoundPause);
  }
  const double took = bench::nanosSince(start) / 1e9;
  const size_t deadWaiting = dead.waiting(Channel::email);
  const int deadConnections = arrivals->deadMailConnectionsNow();
  const auto deadMailArrivals = arrivals->all(mail);
  // The e-mail worker's log lines, before the peers' end cuts its
  // conversation short.
  std::set<std::string> emailLines;
  for (std::string line : log.take()) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find("email:") != std::string::npos) emailLines.insert(line.substr(line.find("email:")));
  }

  // The peers go first, so that the worker held by the silent server ends
  // its conversation at once instead of at its time-out.
  arrivals.reset();
  peerSet.reset();
  dead.stop();
  working.stop();

  // Every event of the agent with the dead server still waits for e-mail.
  for (int64_t id : deadIds) {
    if (deadMailArrivals.count(id) != 0) {
      fmt::print(stderr, "latency: event {} reached the working mail server from the agent with the dead one\n", id);
      return false;
    }
  }
  if (deadWaiting != deadIds.size()) {
    fmt::print(stderr, "latency: {} events raised, {} waiting for the dead mail server\n", deadIds.size(), deadWaiting);
    return false;
  }

  fmt::print("latency: one event at a time, {} rounds per agent in turn over {:.0f} s; event to arrival (medians)\n",
             kLatencyRounds, took);
  fmt::print("  dead mail server (accepts, never greets):\n");
  fmt::print("    Telegram   {}\n", spread(toArrival[0][telegram]));
  fmt::print("    webhook    {}\n", spread(toArrival[0][webhook]));
  fmt::print("    e-mail     none arrived; {} waiting at the end, {} connections to the silent server\n", deadWaiting,
             deadConnections);
  for (const std::string& line : emailLines) fmt::print("      log: {}\n", line);
  fmt::print("  reference: working mail server (STARTTLS, AUTH PLAIN):\n");
  fmt::print("    Telegram   {}\n", spread(toArrival[1][telegram]));
  fmt::print("    webhook    {}\n", spread(toArrival[1][webhook]));
  fmt::print("    e-mail     {}\n", spread(toArrival[1][mail]));
  fmt::print("  Telegram and e-mail wait {} ms for a burst to gather before they send\n\n", kGroupSettle.count());

  for (Server s : {telegram, webhook}) {
    const Samples& d = toArrival[0][s];
    const Samples& w = toArrival[1][s];
    printFigure(fmt::format("{}, dead mail server: event to arrival (median)", kServerNames[s]), ms(d.median()),
                "working mail server", ms(w.median()), fmt::format("{:.2f}", d.median() / w.median()), "-");
    printFigure(fmt::format("{}, dead mail server: event to arrival (slowest of {})", kServerNames[s], d.size()),
                ms(d.max()), "working mail server", ms(w.max()), fmt::format("{:.2f}", d.max() / w.max()),
                "< 1000 ms");
  }
  return true;
}

// ---------------------------------------------------------------------------

// The process's resident memory at its highest while it runs, read every
// kRssEvery.
class RssPeak {
 public:
  RssPeak()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const size_t now = rssBytes();
            size_t seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(kRssEvery);
          }
        }) {}
  size_t peak() const { return peak_.load(); }

 private:
  std::atomic<size_t> peak_{rssBytes()};
  std::jthread sampler_;
};

struct BurstRun {
  double lastArrival[kServers] = {};  // ns from the first event raised
  double raising = 0;                 // ns spent raising them all
  double drained = 0;                 // ns until the outbox was empty and all had arrived (the outbox only)
  size_t messages[kServers] = {};
  size_t rssBefore = 0, rssPeak = 0, rssDrained = 0, rssReleased = 0;
  size_t heapBefore = 0, heapDrained = 0;  // in use, every arena (mallinfo2)
  std::string partsBefore, partsReleased;
  int64_t saves = 0, savedBytes = 0;
  double saveNanos = 0;
  size_t outboxBytesPeak = 0;
  std::map<Channel, std::set<int64_t>> dropped;  // as logged
  std::map<Channel, size_t> droppedInFlight;     // logged as dropped, delivered all the same
};

// The events [first, first + count) delivered on every channel: each once,
// or (with `dropped`) logged as dropped and then not delivered, but for an
// event whose message was under way when it was dropped (counted in
// `inFlight`, when given).
bool checkDeliveries(Arrivals& arrivals, int64_t first, int count, const std::map<Channel, std::set<int64_t>>& dropped,
                     const char* what, std::map<Channel, size_t>* inFlight = nullptr) {
  const Channel channelOf[kServers] = {Channel::telegram, Channel::webhook, Channel::email};
  for (Server s : {telegram, webhook, mail}) {
    const auto seen = arrivals.all(s);
    const auto it = dropped.find(channelOf[s]);
    const std::set<int64_t> none;
    const std::set<int64_t>& lost = it == dropped.end() ? none : it->second;
    for (int64_t id = first; id < first + count; ++id) {
      const auto at = seen.find(id);
      const size_t times = at == seen.end() ? 0 : at->second.size();
      if (lost.count(id) != 0 && times == 1 && inFlight != nullptr) {
        ++(*inFlight)[channelOf[s]];
        continue;
      }
      if (times != (lost.count(id) ? 0u : 1u)) {
        fmt::print(stderr, "{}: event {} arrived {} times on {}{}\n", what, id, times, kServerNames[s],
                   lost.count(id) ? " though logged as dropped" : "");
        return false;
      }
    }
  }
  return true;
}

// The drops that `lines` log, by channel, as the ids of their titles.
std::map<Channel, std::set<int64_t>> droppedIn(const std::vector<std::string>& lines) {
  std::map<Channel, std::set<int64_t>> dropped;
  for (const std::string& line : lines) {
    for (Channel c : kChannels) {
      if (line.find(fmt::format("outbox: {}: too many waiting, dropped", channelName(c))) == std::string::npos) continue;
      for (int64_t id : idsInText(line)) dropped[c].insert(id);
    }
  }
  return dropped;
}

// `count` events raised at once into a fresh agent's delivery, after one
// warm-up event; until every channel has delivered or dropped them all.
bool outboxBurst(PeerSet& peerSet, Arrivals& arrivals, LogLines& log, int64_t& nextId, int count, BurstRun& run) {
  Delivery delivery(peerSet.config(false), peerSet.outside(), peerSet.caFile());
  const int64_t warm = nextId++;
  delivery.raise(makeEvent(warm, "warn"));
  if (!arrivals.await([&](const Arrivals& a) { return a.has(telegram, warm) && a.has(webhook, warm) && a.has(mail, warm); },
                      kArrivalWait)) {
    fmt::print(stderr, "burst: the warm-up event did not arrive\n");
    return false;
  }
  while (!delivery.empty()) std::this_thread::sleep_for(10ms);
  // The events exist before they are raised (in the agent, in its state).
  const int64_t first = nextId;
  nextId += count;
  std::vector<Event> events;
  events.reserve(count);
  for (int i = 0; i < count; ++i) events.push_back(makeEvent(first + i, "warn"));
  arrivals.clear();
  (void)log.take();
  releaseFreeMemory();
  std::this_thread::sleep_for(200ms);
  run.rssBefore = rssBytes();
  run.heapBefore = heapInUse();
  run.partsBefore = rssParts();
  delivery.saves().clear();
  RssPeak peak;
  std::atomic<size_t> outboxPeak{0};
  std::jthread fileWatch([&](std::stop_token stop) {
    std::error_code ec;
    while (!stop.stop_requested()) {
      const auto size = std::filesystem::file_size(delivery.outboxFile(), ec);
      if (!ec && size > outboxPeak) outboxPeak = size;
      std::this_thread::sleep_for(20ms);
    }
  });
  const int64_t startNs = wallNanos();
  const auto start = Stopwatch::now();
  for (const Event& e : events) delivery.raise(e);
  run.raising = bench::nanosSince(start);

  // Done once every event is delivered or dropped on every channel and
  // nothing waits.
  std::map<Channel, std::set<int64_t>> dropped;
  const auto deadline = Stopwatch::now() + kDrainWait;
  const auto delivered = [&](Server s, Channel c) {
    size_t n = 0;
    const auto seen = arrivals.all(s);
    for (int64_t id = first; id < first + count; ++id) n += seen.count(id) != 0 || dropped[c].count(id) != 0;
    return n == static_cast<size_t>(count);
  };
  while (true) {
    for (auto& [channel, ids] : droppedIn(log.take())) dropped[channel].insert(ids.begin(), ids.end());
    if (delivery.empty() && delivered(telegram, Channel::telegram) && delivered(webhook, Channel::webhook) &&
        delivered(mail, Channel::email)) {
      break;
    }
    if (Stopwatch::now() > deadline) {
      fmt::print(stderr, "burst: {} events not delivered within {} s (waiting: {} / {} / {})\n", count,
                 kDrainWait.count(), delivery.waiting(Channel::telegram), delivery.waiting(Channel::webhook),
                 delivery.waiting(Channel::email));
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  run.drained = bench::nanosSince(start);
  run.rssPeak = std::max(peak.peak(), rssBytes());
  run.rssDrained = rssBytes();
  run.saves = delivery.saves().saves;
  run.savedBytes = delivery.saves().bytes;
  run.saveNanos = static_cast<double>(delivery.saves().nanos);
  fileWatch.request_stop();
  fileWatch.join();
  run.outboxBytesPeak = outboxPeak;
  for (Server s : {telegram, webhook, mail}) {
    int64_t last = 0;
    for (const auto& [id, times] : arrivals.all(s)) {
      if (id >= first && id < first + count) last = std::max(last, *std::max_element(times.begin(), times.end()));
    }
    run.lastArrival[s] = static_cast<double>(last - startNs);
    run.messages[s] = arrivals.messagesNow(s);
  }
  run.dropped = dropped;
  if (!checkDeliveries(arrivals, first, count, dropped, "burst", &run.droppedInFlight)) return false;
  // Without what the benchmark kept of the arrivals; as the agent does once
  // a minute, free memory goes back to the system.
  arrivals.clear();
  releaseFreeMemory();
  std::this_thread::sleep_for(200ms);
  run.rssReleased = rssBytes();
  run.heapDrained = heapInUse();
  run.partsReleased = rssParts();
  return true;
}

// The reference: the very messages the outbox sends for those events (the
// Telegram and e-mail ones in groups of kMostInGroup, the webhook's one per
// event), through the bare senders, a thread per channel.
bool bareBurst(PeerSet& peerSet, Arrivals& arrivals, int64_t& nextId, int count, BurstRun& run) {
  arrivals.clear();
  const ConfigData config = peerSet.config(false);
  const OutsideAddresses outside = peerSet.outside();
  const MailOptions mailOptions{.caFile = peerSet.caFile()};
  const TelegramTarget target = *telegramTarget(config.rules.telegramChat);
  const int64_t first = nextId;
  nextId += count;
  std::vector<Event> events;
  events.reserve(count);
  for (int i = 0; i < count; ++i) events.push_back(makeEvent(first + i, "warn"));
  std::vector<std::vector<Event>> groups;
  for (size_t i = 0; i < events.size(); i += kMostInGroup) {
    groups.emplace_back(events.begin() + static_cast<ptrdiff_t>(i),
                        events.begin() + static_cast<ptrdiff_t>(std::min(events.size(), i + kMostInGroup)));
  }
  std::atomic<int> undelivered = 0;
  const auto tally = [&](const DeliveryOutcome& outcome) { undelivered += !outcome.delivered(); };

  const int64_t startNs = wallNanos();
  {
    std::jthread toTelegram([&] {
      for (const auto& g : groups) tally(sendTelegram(HttpClient(), outside.telegramApi, target, alertText(g, kAgentName)));
    });
    std::jthread toWebhook([&] {
      for (const Event& e : events) {
        tally(sendWebhook(HttpClient(), config.rules.webhookUrl,
                           {config.settings.id, kAgentName, e, alertText({e}, kAgentName)}));
      }
    });
    std::jthread toMail([&] {
      for (const auto& g : groups) {
        tally(sendEmail(config.smtp, config.rules.emailTo, alertTitle(g), alertText(g, kAgentName), mailOptions));
      }
    });
  }
  if (undelivered > 0) {
    fmt::print(stderr, "burst: the bare senders failed {} times\n", undelivered.load());
    return false;
  }
  if (!arrivals.await(
          [&](const Arrivals& a) {
            for (Server s : {telegram, webhook, mail}) {
              if (!a.has(s, first + count - 1)) return false;
            }
            return true;
          },
          kArrivalWait)) {
    fmt::print(stderr, "burst: the bare senders' last messages did not arrive\n");
    return false;
  }
  if (!checkDeliveries(arrivals, first, count, {}, "burst (bare senders)")) return false;
  for (Server s : {telegram, webhook, mail}) {
    int64_t last = 0;
    for (const auto& [id, times] : arrivals.all(s)) last = std::max(last, times.back());
    run.lastArrival[s] = static_cast<double>(last - startNs);
    run.messages[s] = arrivals.messagesNow(s);
  }
  return true;
}

double slowest(const BurstRun& r) { return std::max({r.lastArrival[telegram], r.lastArrival[webhook], r.lastArrival[mail]}); }

bool burst() {
  LogLines log;
  PeerSet peerSet;
  if (!peerSet.started()) {
    fmt::print(stderr, "burst: the peers did not start\n");
    return false;
  }
  Arrivals arrivals(peerSet.peers);
  int64_t nextId = 1;
  Samples outboxAll, bareAll, outboxBy[kServers], bareBy[kServers], raising;
  BurstRun last;
  size_t drops = 0;
  // One unmeasured round of each first: the peers' and the TLS code's
  // first use.
  for (int round = -1; round < kBurstRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const bool viaOutbox = (round + 1 + k) % 2 == 0;
      BurstRun r;
      if (viaOutbox ? !outboxBurst(peerSet, arrivals, log, nextId, kBurstEvents, r)
                    : !bareBurst(peerSet, arrivals, nextId, kBurstEvents, r)) {
        return false;
      }
      fmt::print(stderr, "  burst round {}: {} {}: last arrival {} / {} / {}\n", round + 1,
                 viaOutbox ? "outbox" : "bare senders", round < 0 ? "(warm-up)" : "", seconds(r.lastArrival[telegram]),
                 seconds(r.lastArrival[webhook]), seconds(r.lastArrival[mail]));
      if (round < 0) continue;
      (viaOutbox ? outboxAll : bareAll).add(slowest(r));
      for (Server s : {telegram, webhook, mail}) (viaOutbox ? outboxBy : bareBy)[s].add(r.lastArrival[s]);
      if (viaOutbox) {
        raising.add(r.raising);
        for (const auto& [channel, ids] : r.dropped) drops += ids.size();
        last = r;
      }
    }
  }

  fmt::print("burst: {} events raised at once, {} rounds, outbox and bare senders in turn (medians)\n", kBurstEvents,
             kBurstRounds);
  fmt::print("  raising them all (queueAlert x {})     {:.1f} ms\n", kBurstEvents, raising.median() / 1e6);
  for (Server s : {telegram, webhook, mail}) {
    fmt::print("  {:<8} last arrival: outbox {}  bare senders {}  ratio {:.2f}  ({} messages)\n", kServerNames[s],
               seconds(outboxBy[s].median()), seconds(bareBy[s].median()), outboxBy[s].median() / bareBy[s].median(),
               last.messages[s]);
  }
  fmt::print("  every channel drained: outbox {} (min {}, max {}), bare senders {}\n", seconds(outboxAll.median()),
             seconds(outboxAll.min()), seconds(outboxAll.max()), seconds(bareAll.median()));
  fmt::print("  drops logged: {}\n", drops);
  fmt::print("  saves of outbox.json (last outbox round): {}, {:.0f} MiB written, {:.2f} s in writeFileAtomically;"
             " the file at most {:.0f} KiB\n",
             last.saves, static_cast<double>(last.savedBytes) / (1024.0 * 1024.0), last.saveNanos / 1e9,
             static_cast<double>(last.outboxBytesPeak) / 1024);
  fmt::print("  memory (last outbox round): VmRSS {} before, {} at the peak, {} once drained, {} after\n"
             "    releaseFreeMemory (which the agent calls once a minute): {} before, {} after;\n"
             "    heap in use {} before, {} after\n",
             mib(static_cast<double>(last.rssBefore)), mib(static_cast<double>(last.rssPeak)),
             mib(static_cast<double>(last.rssDrained)), mib(static_cast<double>(last.rssReleased)), last.partsBefore,
             last.partsReleased, mib(static_cast<double>(last.heapBefore)), mib(static_cast<double>(last.heapDrained)));
  fmt::print("\n");

  printFigure(fmt::format("{} events: all channels drained", kBurstEvents), seconds(outboxAll.median()),
              "bare senders, a thread per channel", seconds(bareAll.median()),
              fmt::format("{:.2f}", outboxAll.median() / bareAll.median()), "-");
  for (Server s : {telegram, webhook, mail}) {
    printFigure(fmt::format("{} events: {} drained", kBurstEvents, kServerNames[s]), seconds(outboxBy[s].median()),
                "bare senders", seconds(bareBy[s].median()),
                fmt::format("{:.2f}", outboxBy[s].median() / bareBy[s].median()), "-");
  }
  const auto asDouble = [](size_t v) { return static_cast<double>(v); };
  printFigure(fmt::format("{} events: VmRSS at the peak", kBurstEvents), mib(asDouble(last.rssPeak)), "VmRSS before",
              mib(asDouble(last.rssBefore)), fmt::format("{:.2f}", asDouble(last.rssPeak) / asDouble(last.rssBefore)),
              "-");
  printFigure(fmt::format("{} events: VmRSS once drained, free memory released", kBurstEvents),
              mib(asDouble(last.rssReleased)), "VmRSS before", mib(asDouble(last.rssBefore)),
              fmt::format("{:.2f}", asDouble(last.rssReleased) / asDouble(last.rssBefore)), "-");
  printFigure(fmt::format("{} events: heap in use once drained", kBurstEvents), mib(asDouble(last.heapDrained)),
              "heap in use before", mib(asDouble(last.heapBefore)),
              fmt::format("{:.2f}", asDouble(last.heapDrained) / asDouble(last.heapBefore)), "-");
  printFigure(fmt::format("{} events: drops logged", kBurstEvents), fmt::format("{}", drops), "-", "-", "-", "0");
  return true;
}

// ---------------------------------------------------------------------------

bool drops() {
  LogLines log;
  PeerSet peerSet;
  if (!peerSet.started()) {
    fmt::print(stderr, "drops: the peers did not start\n");
    return false;
  }
  Arrivals arrivals(peerSet.peers);
  int64_t nextId = 1;
  BurstRun r;
  if (!outboxBurst(peerSet, arrivals, log, nextId, kDropEvents, r)) return false;
  const int64_t first = nextId - kDropEvents;
  fmt::print("drops: {} events raised at once ({} at most wait per channel), raised in {:.1f} ms, all in {}\n",
             kDropEvents, kOutboxCapacity, r.raising / 1e6, seconds(r.drained));
  size_t total = 0;
  bool newestKept = true;
  for (Channel c : kChannels) {
    const std::set<int64_t>& ids = r.dropped[c];
    total += ids.size();
    const std::string range =
        ids.empty() ? "none" : fmt::format("events {} to {}", *ids.begin() - first + 1, *ids.rbegin() - first + 1);
    fmt::print("  {:<8} dropped and logged {:4} ({}; {} of them under way, delivered all the same)\n",
               channelName(c), ids.size(), range, r.droppedInFlight[c]);
    // A drop takes the oldest of kOutboxCapacity waiting: the newest
    // kOutboxCapacity events are never dropped.
    if (!ids.empty() && *ids.rbegin() >= first + kDropEvents - static_cast<int64_t>(kOutboxCapacity)) newestKept = false;
  }
  fmt::print("  every event delivered once or dropped with a log line; the newest {} {}\n\n", kOutboxCapacity,
             newestKept ? "all kept" : "NOT all kept");
  printFigure(fmt::format("{} events: drops logged, all channels", kDropEvents), fmt::format("{}", total), "-", "-",
              "-", "-");
  return newestKept;
}

}  // namespace
}  // namespace brimol

int main(int argc, char** argv) {
  std::set<std::string> wanted(argv + 1, argv + argc);
  const bool all = wanted.empty();
  bool ok = true;
  if (all || wanted.count("latency")) ok = brimol::latency() && ok;
  if (all || wanted.count("burst")) ok = brimol::burst() && ok;
  if (all || wanted.count("drops")) ok = brimol::drops() && ok;
  return ok ? 0 : 1;
}
