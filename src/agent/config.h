// The configuration store: config.json in the data directory, loaded once
// per process with defaults filled in and written back at once, and saved
// whole whenever a setting changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/instant.h"
#include "common/json_reader.h"
#include "common/json_record.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "platform/environment.h"
#include "platform/host_name.h"
#include "platform/owner_only_files.h"

namespace brimol {

constexpr int kDefaultAgentPort = 7621;
constexpr int kDefaultScanMinutes = 5;

// Alert rules and delivery targets. The file fills in the defaults of the
// keys it leaves out (defaultRules); the rules endpoint replaces the record
// whole, where a key left out is false, 0 or empty.
struct Rules {
  bool newDevice = false;
  bool deviceOffline = false;
  bool internetDown = false;
  bool newOpenPort = false;
  bool nvrProblem = false;     // stored and written back only
  bool cameraBlocked = false;  // stored and written back only
  int speedTestHours = 0;
  bool quietHours = false;
  int quietFrom = 0;  // hour 0..23
  int quietTo = 0;    // hour 0..23
  std::string emailTo;
  std::string telegramChat;  // bot token and chat id joined by ":"
  std::string webhookUrl;
};

template <RecordOf<Rules> Self, class Field>
void jsonFields(Self& r, Field&& field) {
  field("newDevice", r.newDevice);
  field("deviceOffline", r.deviceOffline);
  field("internetDown", r.internetDown);
  field("newOpenPort", r.newOpenPort);
  field("nvrProblem", r.nvrProblem);
  field("cameraBlocked", r.cameraBlocked);
  field("speedTestHours", r.speedTestHours);
  field("quietHours", r.quietHours);
  field("quietFrom", r.quietFrom);
  field("quietTo", r.quietTo);
  field("emailTo", r.emailTo, Omit::whenEmpty);
  field("telegramChat", r.telegramChat, Omit::whenEmpty);
  field("webhookUrl", r.webhookUrl, Omit::whenEmpty);
}

// Every report on, a speed test every 6 hours, quiet hours off (23 to 7).
Rules defaultRules();

// E-mail delivery settings; every key is left out of the file when empty.
struct Smtp {
  std::string host;
  int port = 0;  // delivery uses 587 when 0
  std::string user;
  std::string pass;
  std::string from;  // delivery uses `user` when empty
};

template <RecordOf<Smtp> Self, class Field>
void jsonFields(Self& s, Field&& field) {
  field("host", s.host, Omit::whenEmpty);
  field("port", s.port, Omit::whenEmpty);
  field("user", s.user, Omit::whenEmpty);
  field("pass", s.pass, Omit::whenEmpty);
  field("from", s.from, Omit::whenEmpty);
}

// A paired phone. Only the hash of its bearer token is kept.
struct Paired {
  std::string tokenHash;  // hashToken of the token
  std::string device;
  Instant created;
};

template <RecordOf<Paired> Self, class Field>
void jsonFields(Self& p, Field&& field) {
  field("tokenHash", p.tokenHash);
  field("device", p.device);
  field("created", p.created);
}

// The most hosts the watch list holds: each is checked every minute and
// answered in full to every /api/uptime read.
inline constexpr size_t kMaxWatchedHosts = 256;

struct WatchHost {
  std::string id;
  std::string name;
  std::string ip;
  int port = 0;  // 0 for none
  std::string kind;
};

template <RecordOf<WatchHost> Self, class Field>
void jsonFields(Self& w, Field&& field) {
  field("id", w.id);
  field("name", w.name);
  field("ip", w.ip);
  field("port", w.port);
  field("kind", w.kind);
}

// `port` when it is one the API and the dashboard (one above it) can both
// listen on, 1 to 65534; else kDefaultAgentPort.
int usablePort(int port);

// The settings that never change while the agent runs: read freely,
// without a lock.
struct AgentSettings {
  std::string id;
  int port = 0;  // as stored; apiPort() is the one to use
  int scanEveryMinutes = 0;
  std::string iface;                      // the file's "interface"; empty: any
  std::vector<std::string> extraSubnets;  // stored and written back only

  // The API port to use: usablePort of `port`.
  int apiPort() const { return usablePort(port); }
};

// config.json's content as plain data: what the configuration store
// guards, and what a test builds one from.
struct ConfigData {
  AgentSettings settings;
  std::string name;
  std::optional<std::vector<Paired>> paired;    // absent: written as null
  std::optional<std::vector<WatchHost>> watch;  // absent: written as null
  Rules rules;
  Smtp smtp;
  Instant lastBeat;
};

template <RecordOf<ConfigData> Self, class Field>
void jsonFields(Self& c, Field&& field) {
  field("id", c.settings.id);
  field("name", c.name);
  field("port", c.settings.port);
  field("paired", c.paired);
  field("watch", c.watch);
  field("rules", c.rules);
  field("smtp", c.smtp);
  field("scanEveryMinutes", c.settings.scanEveryMinutes);
  field("interface", c.settings.iface, Omit::whenEmpty);
  field("extraSubnets", c.settings.extraSubnets, Omit::whenEmpty);
  field("lastBeat", c.lastBeat);
}

// The configuration store, one per process. Its settings() never change;
// everything else is read and changed through the operations below, which
// take the store's lock themselves (callers hold none of the agent's locks)
// and never hold it across a file write. A change is kept only once it is
// saved: when the save fails, the change is dropped and the error returned,
// so that what the agent runs with is what the file holds.
class Config {
 public:
  // A store of `data` that saves nowhere; loadConfig makes the one of a
  // data directory.
  explicit Config(ConfigData data = {}) : data_(std::move(data)) {}

  const AgentSettings& settings() const { return data_.settings; }

  // Writes config.json whole as it is now (see writeFileAtomically). Two
  // saves never overlap, and the file ends with the later one's content.
  Status Save() const;

  // Whether `token` belongs to a paired phone.
  bool validToken(const std::string& token) const;

  // Copies of the settings that can change while the agent runs.
  brimol::Rules rules() const;
  brimol::Smtp smtp() const;
  std::string name() const;
  std::vector<WatchHost> watchList() const;
  Instant lastBeat() const;
  // The number of paired phones.
  size_t pairedCount() const;
  // A copy of the paired clients, in the order they paired.
  std::vector<brimol::Paired> pairedClients() const;
  // A copy of everything, as the file holds it.
  ConfigData data() const;

  // Each saves, and changes nothing when the save fails.
  // Applies `edit` to a copy of everything, settings() aside (an edit of
  // them is undone), and keeps the copy once it is saved. Edits apply one at
  // a time, in the order they are saved. REQUIRES: `edit` takes no lock of
  // the agent's and does no I/O.
  Status update(const std::function<void(ConfigData&)>& edit);
  // As update, but an edit that returns an error saves and keeps nothing,
  // and the error is returned.
  Status updateIf(const std::function<Status(ConfigData&)>& edit);
  // Sets `lastBeat` to `now`.
  Status beat(const Instant& now);
  // Replaces the e-mail settings.
  Status setSmtp(brimol::Smtp smtp);
  // Appends a paired phone.
  Status addPairing(brimol::Paired phone);
  // Removes every paired phone whose tokenHash is `tokenHash`, keeping the
  // others in order.
  Status unpair(const std::string& tokenHash);
  // As unpair, but a notFound error, and no save, when none has that hash.
  Status unpairExisting(const std::string& tokenHash);
  // Sets the agent's display name. The caller has checked it.
  Status rename(std::string name);
  // Replaces the alert rules whole.
  Status setRules(brimol::Rules rules);
  // Merges `hosts` into the watch list by address: each received host
  // replaces any entry with the same `ip` and goes to the end, in the order
  // received; the others stay in their order. Returns the number of hosts
  // watched afterwards; a badInput error, and no change, when that would be
  // more than kMaxWatchedHosts.
  Result<size_t> mergeWatch(const std::vector<WatchHost>& hosts);

  const std::string& path() const { return path_; }

  // The file's text: two-space indented JSON, no newline at the end.
  std::string encode() const;

 private:
  Status write(const ConfigData& data) const;  // REQUIRES: saveMu_ held

  friend Result<std::unique_ptr<Config>> readConfig(const std::string&, const std::string&, FileWriter);
  std::string path_;
  FileWriter write_;  // none: saves go nowhere

  // Orders whole saves and updates, and is held across the file write of
  // each (mu_ never is); always taken before mu_.
  mutable std::mutex saveMu_;
  mutable std::mutex mu_;  // guards data_, but for data_.settings, which never changes
  ConfigData data_;
};

// config.json's text as data. An alert rule the file leaves out (or the
// whole block) takes its default (defaultRules); every other value left out
// is zero here, for readConfig to fill in. Text that is not valid JSON or
// holds a value of the wrong type is an error.
Result<ConfigData> decodeConfig(std::string_view text);

// Reads `dir`/config.json (decodeConfig) and fills in the defaults of the
// values that are left out or zero: a new random id, the host's name, the
// ports, 5 scan minutes, 6 speed-test hours; every value present stays. A
// missing file gives the defaults alone. Writes nothing; its saves go through `write`. A file
// that exists but can't be read, is not valid JSON or holds a value of the
// wrong type is an error.
Result<std::unique_ptr<Config>> readConfig(const std::string& dir, const std::string& hostName = currentHostName(),
                                           FileWriter write = writeFileAtomically);

// readConfig after creating `dir` owner-only when missing, then saves the
// result at once. Any error, that final save's included, is returned instead
// of the record; a file that gave an error is left unchanged.
Result<std::unique_ptr<Config>> loadConfig(const std::string& dir, const std::string& hostName = currentHostName(),
                                           FileWriter write = writeFileAtomically);

// The agent's display name from a host name: the part before the first ".",
// or "Brimol Agent" when that part is empty.
std::string defaultAgentName(const std::string& hostName);

// Where the Linux service keeps its data (its unit sets BRIMOL_DATA to it).
inline constexpr char kLinuxServiceDataDir[] = "/var/lib/brimol-agent";

// BRIMOL_DATA when set; else "Brimol Agent" inside ProgramData when that is
// set (Windows); else `serviceDataDir` when it exists, so that console
// commands read and write what the installed service does; else the current
// directory.
std::string dataDir(const Environment& env, const std::string& serviceDataDir = kLinuxServiceDataDir);

// The API port configured in `dir` (see usablePort), or 7621 when the
// configuration can't be read. Reads only: a console command run with
// other rights (sudo) must not rewrite, and so take over, the user's file.
int configuredPort(const std::string& dir);

// configuredPort of the data directory: for console commands that run
// without an agent.
int agentPort(const Environment& env);

// SHA-256 of the token as 64 lowercase hexadecimal digits.
std::string hashToken(const std::string& token);

}  // namespace brimol
