// Benchmarks of notification delivery against real servers on loopback
// (src/notify/testdata/peers.py: Python's HTTP server as the webhook
// receiver and the Telegram stand-in, aiosmtpd as the mail server).
//
//   latency: time from a call of sendWebhook() to the webhook's arrival at
//            the receiver, beside the same POST made by bare libcurl and by
//            the curl command-line tool.
//   burst:   50 events delivered at once, each on a thread of its own,
//            through all three senders (Telegram, webhook, e-mail, one after
//            the other); every delivery must arrive, and
//            the process must hold as many threads and sockets afterwards as
//            before. The reference is the same 50 events delivered one after
//            another on one thread.
//
// Usage: notify_bench [latency] [burst]   (no argument: both)
//
// Traffic goes to 127.0.0.1 only. Exits with status 1 when a delivery is
// missing or wrong, or a thread or socket is left behind.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "agent/config.h"
#include "agent/state.h"
#include "notify/email.h"
#include "notify/http_client.h"
#include "notify/telegram.h"
#include "notify/testdata/test_peers.h"
#include "notify/webhook.h"
#include "testing/temp_dir.h"
#include "platform/tools.h"
#include "bench_rounds.h"
#include "figure_line.h"

namespace brimol {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Stopwatch = std::chrono::steady_clock;

constexpr int kLatencyRounds = 20;  // samples per figure, after one warm-up
constexpr int kBurstEvents = 50;    // deliveries started at once
constexpr int kBurstRounds = 5;     // after one warm-up
constexpr auto kArrivalWait = 30s;  // a delivery not in by then counts as lost

int64_t wallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using bench::printFigure;
using bench::Samples;

std::string millis(const Samples& s) {
  return fmt::format("{:8.2f} ms  (min {:.2f}, max {:.2f})", s.median() / 1e6, s.min() / 1e6, s.max() / 1e6);
}

// The three-line text that every channel sends.
std::string messageText(const Event& e) {
  return fmt::format("{}\n{}\n\u2014 Brimol Agent \u00b7 Office", e.title, e.detail);
}

Event makeEvent(int64_t id) {
  Event e;
  e.id = id;
  e.time = Instant::fromUnix(1772926200 + id, 0);
  e.kind = "deviceOffline";
  e.title = fmt::format("Device {} is offline", id);
  e.detail = "10.0.0.20 · check power / PoE port and cable";
  e.severity = "critical";
  return e;
}

size_t countEntries(const char* dir, bool socketsOnly) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!socketsOnly) {
      ++n;
      continue;
    }
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}
size_t threadCount() { return countEntries("/proc/self/task", false); }
size_t socketCount() { return countEntries("/proc/self/fd", true); }

// The reference transfer: the same POST with bare libcurl, nothing around it.
bool bareLibcurlPost(const std::string& url, const std::string& body, const std::string& eventHeader) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, eventHeader.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return code == CURLE_OK;
}

// ---------------------------------------------------------------------------

bool latency() {
  test::Peers peers(json{{"http", json::array({{{"name", "webhook"}}})}});
  if (!peers.started()) {
    fmt::print(stderr, "latency: the webhook receiver did not start\n");
    return false;
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/hook", peers.port("webhook"));
  RealTools tools;

  Samples viaSender, senderReturned, viaLibcurl, libcurlReturned, viaCli;
  // One way of sending: `send` POSTs `body` and says whether it succeeded;
  // the time to arrival and until `send` returned go to the two samples.
  const auto measure = [&](const char* what, const std::function<bool()>& send, const std::string& body, bool keep,
                           Samples& toArrival, Samples* toReturn) {
    const int64_t start = wallNanos();
    const auto stopwatch = Stopwatch::now();
    const bool sent = send();
    const double returned = std::chrono::duration<double, std::nano>(Stopwatch::now() - stopwatch).count();
    const auto arrived = peers.next(kArrivalWait);
    if (!sent || !arrived || (*arrived)["body"] != body) {
      fmt::print(stderr, "latency: {}: the webhook did not arrive as sent\n", what);
      return false;
    }
    if (keep) {
      toArrival.add(static_cast<double>((*arrived)["arrivedNs"].get<int64_t>() - start));
      if (toReturn != nullptr) toReturn->add(returned);
    }
    return true;
  };
  for (int round = -1; round < kLatencyRounds; ++round) {
    const Event e = makeEvent(round + 2);
    const WebhookPost post{"bench-agent", "Office", e, messageText(e)};
    const std::string body = webhookBody(post);
    const bool keep = round >= 0;
    const std::function<bool()> ways[] = {
        [&] {
          return measure(
              "sendWebhook", [&] { return sendWebhook(HttpClient(), url, post).delivered(); }, body, keep, viaSender,
              &senderReturned);
        },
        [&] {
          return measure(
              "bare libcurl", [&] { return bareLibcurlPost(url, body, webhookEventHeader(post)); }, body, keep,
              viaLibcurl, &libcurlReturned);
        },
        [&] {
          return measure(
              "curl command",
              [&] {
                const ToolRun r = tools.run({"curl", "-s", "-o", "/dev/null", "--noproxy", "*", "-H",
                                             "Content-Type: application/json", "-H", webhookEventHeader(post),
                                             "--data-binary", body, url});
                return !r.startError && r.exitStatus == 0;
              },
              body, keep, viaCli, nullptr);
        },
    };
    // Each way goes first in turn, so that none always follows the same one.
    for (int i = 0; i < 3; ++i) {
      if (!ways[(round + 1 + i) % 3]()) return false;
    }
  }

  fmt::print("latency: call to the webhook's arrival on loopback, {} rounds (medians)\n", kLatencyRounds);
  fmt::print("  sendWebhook() to arrival              {}\n", millis(viaSender));
  fmt::print("  sendWebhook() call until it returned  {}\n", millis(senderReturned));
  fmt::print("  reference: bare libcurl POST          {}\n", millis(viaLibcurl));
  fmt::print("    its call until it returned          {}\n", millis(libcurlReturned));
  fmt::print("  reference: curl command-line POST     {}\n", millis(viaCli));
  fmt::print("  sendWebhook / bare libcurl              {:8.2f}\n", viaSender.median() / viaLibcurl.median());
  fmt::print("  sendWebhook / curl command              {:8.2f}\n\n", viaSender.median() / viaCli.median());
  const std::string toArrival = fmt::format("{:.2f} ms", viaSender.median() / 1e6);
  printFigure("sendWebhook() to the webhook's arrival", toArrival, "bare libcurl POST",
              fmt::format("{:.2f} ms", viaLibcurl.median() / 1e6),
              fmt::format("{:.2f}", viaSender.median() / viaLibcurl.median()), "-");
  printFigure("sendWebhook() to the webhook's arrival", toArrival, "curl command-line POST",
              fmt::format("{:.2f} ms", viaCli.median() / 1e6),
              fmt::format("{:.2f}", viaSender.median() / viaCli.median()), "-");
  return true;
}

// ---------------------------------------------------------------------------

// Collects the deliveries of one burst from the peers' reports.
class Arrivals {
 public:
  // Reads until every channel has `events` deliveries or the wait is over.
  void collect(test::Peers& peers, int events) {
    const auto deadline = Stopwatch::now() + kArrivalWait;
    while (complete() < 3 * static_cast<size_t>(events) && Stopwatch::now() < deadline) {
      auto r = peers.next(1s);
      if (!r) continue;
      const std::string server = (*r)["server"];
      if (server == "mail" && (*r)["event"] != "message") continue;
      lastNs_ = std::max(lastNs_, (*r)["arrivedNs"].get<int64_t>());
      records_[server].push_back(std::move(*r));
    }
  }

  size_t complete() const {
    size_t n = 0;
    for (const auto& [server, list] : records_) n += list.size();
    return n;
  }

  // Whether each channel got every event once, the ids from `first` on.
  bool everyEventOnce(int64_t first, int events, std::string& why) const {
    for (const std::string server : {"telegram", "webhook", "mail"}) {
      std::multiset<int64_t> ids;
      const auto it = records_.find(server);
      if (it != records_.end()) {
        for (const json& r : it->second) ids.insert(idOf(server, r));
      }
      for (int64_t id = first; id < first + events; ++id) {
        if (ids.count(id) != 1) {
          why = fmt::format("{}: event {} arrived {} times", server, id, ids.count(id));
          return false;
        }
      }
      if (ids.size() != static_cast<size_t>(events)) {
        why = fmt::format("{}: {} deliveries for {} events", server, ids.size(), events);
        return false;
      }
    }
    return true;
  }

  int64_t lastArrivalNs() const { return lastNs_; }

 private:
  static int64_t idOf(const std::string& server, const json& r) {
    if (server == "webhook") {
      return json::parse(r["body"].get<std::string>())["event"]["id"].get<int64_t>();
    }
    // Telegram's text and the mail's subject carry the title, which names the id.
    const std::string text =
        server == "telegram" ? r["form"]["text"][0].get<std::string>() : r["data"].get<std::string>();
    const size_t at = text.find("Device ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + 7));
  }

  std::map<std::string, std::vector<json>> records_;
  int64_t lastNs_ = 0;
};

bool burst() {
  TempDir dir;
  if (!test::makeTestCertificates(dir.path(), "DNS:localhost")) {
    fmt::print(stderr, "burst: openssl could not make the test CA\n");
    return false;
  }
  test::Peers peers(json{{"http", json::array({{{"name", "telegram"}}, {{"name", "webhook"}}})},
                         {"smtp", json::array({{{"name", "mail"},
                                                {"cert", dir.path() + "/server.pem"},
                                                {"key", dir.path() + "/server.key"},
                                                {"user", "agent@example.com"},
                                                {"password", "bench-password"}}})}});
  if (!peers.started()) {
    fmt::print(stderr, "burst: the peers did not start\n");
    return false;
  }
  const TelegramTarget telegram{"123456:AAbb-bench_token", "-1001234567"};
  const std::string telegramApi = fmt::format("http://127.0.0.1:{}", peers.port("telegram"));
  const std::string webhookUrl = fmt::format("http://127.0.0.1:{}/hook", peers.port("webhook"));
  Smtp smtp;
  smtp.host = "localhost";
  smtp.port = peers.port("mail");
  smtp.user = "agent@example.com";
  smtp.pass = "bench-password";
  const MailOptions mail{.caFile = dir.path() + "/ca.pem"};
  // One event through the three senders, one after the other, as a
  // delivery task would; every sender that does not deliver is counted.
  std::atomic<int> undelivered = 0;
  std::mutex failureMu;
  std::string lastFailure;
  const auto deliver = [&](const Event& e) {
    const HttpClient http;
    const std::string text = messageText(e);
    for (const DeliveryOutcome& outcome : {sendTelegram(http, telegramApi, telegram, text),
                                           sendWebhook(http, webhookUrl, {"bench-agent", "Office", e, text}),
                                           sendEmail(smtp, "me@example.com", e.title, text, mail)}) {
      if (outcome.delivered()) continue;
      ++undelivered;
      std::lock_guard hold(failureMu);
      lastFailure = outcome.failure;
    }
  };

  Samples together, serial, toLastArrival;
  size_t threadsBefore = 0, threadsAfter = 0, socketsBefore = 0, socketsAfter = 0;
  int64_t nextId = 1;
  for (int round = -1; round < kBurstRounds; ++round) {
    for (const bool atOnce : {true, false}) {
      // Counted without the collector, which runs only meanwhile.
      const size_t threads = threadCount(), sockets = socketCount();
      Arrivals arrivals;
      std::thread collector([&] { arrivals.collect(peers, kBurstEvents); });
      const int64_t first = nextId;
      nextId += kBurstEvents;

      const int64_t startNs = wallNanos();
      const auto start = Stopwatch::now();
      if (atOnce) {
        std::vector<std::thread> deliveries;
        for (int i = 0; i < kBurstEvents; ++i) {
          deliveries.emplace_back([&, id = first + i] { deliver(makeEvent(id)); });
        }
        for (std::thread& t : deliveries) t.join();
      } else {
        for (int i = 0; i < kBurstEvents; ++i) {
          deliver(makeEvent(first + i));
        }
      }
      const double elapsed = std::chrono::duration<double, std::nano>(Stopwatch::now() - start).count();
      collector.join();
      const size_t threadsNow = threadCount(), socketsNow = socketCount();

      std::string why;
      if (undelivered > 0) {
        fmt::print(stderr, "burst: {} deliveries not taken, the last: {}\n", undelivered.load(), lastFailure);
        return false;
      }
      if (!arrivals.everyEventOnce(first, kBurstEvents, why)) {
        fmt::print(stderr, "burst: {}\n", why);
        return false;
      }
      if (threadsNow != threads || socketsNow != sockets) {
        fmt::print(stderr, "burst: threads {} -> {}, sockets {} -> {}\n", threads, threadsNow, sockets, socketsNow);
        return false;
      }
      if (round < 0) continue;
      if (atOnce) {
        together.add(elapsed);
        toLastArrival.add(static_cast<double>(arrivals.lastArrivalNs() - startNs));
        threadsBefore = threads, threadsAfter = threadsNow;
        socketsBefore = sockets, socketsAfter = socketsNow;
      } else {
        serial.add(elapsed);
      }
    }
  }

  fmt::print(
      "burst: {} events at once, each on its own thread, Telegram + webhook + e-mail "
      "(STARTTLS, AUTH PLAIN), {} rounds (medians)\n",
      kBurstEvents, kBurstRounds);
  fmt::print("  deliveries                             {} per round, every one arrived once\n", 3 * kBurstEvents);
  fmt::print("  start to every delivery returned      {}\n", millis(together));
  fmt::print("  start to the last arrival             {}\n", millis(toLastArrival));
  fmt::print("  reference: one after another          {}\n", millis(serial));
  fmt::print("  at once / one after another             {:8.2f}\n", together.median() / serial.median());
  fmt::print("  threads before/after (last round)     {} / {}\n", threadsBefore, threadsAfter);
  fmt::print("  sockets before/after (last round)     {} / {}\n", socketsBefore, socketsAfter);
  printFigure(fmt::format("burst of {} events at once", kBurstEvents),
              fmt::format("{:.2f} ms", together.median() / 1e6), "one after another",
              fmt::format("{:.2f} ms", serial.median() / 1e6),
              fmt::format("{:.2f}", together.median() / serial.median()), "-");
  return true;
}

}  // namespace
}  // namespace brimol

int main(int argc, char** argv) {
  std::set<std::string> wanted(argv + 1, argv + argc);
  const bool all = wanted.empty();
  bool ok = true;
  if (all || wanted.count("latency")) ok = brimol::latency() && ok;
  if (all || wanted.count("burst")) ok = brimol::burst() && ok;
  return ok ? 0 : 1;
}
