// The configuration store: config.json in the data directory, loaded once
// per process with defaults filled in and written back at once, and saved
// whole whenever a setting changes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/instant.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "platform/environment.h"
#include "platform/host_name.h"
#include "platform/owner_only_files.h"

namespace brimol {

constexpr int kDefaultAgentPort = 7621;
constexpr int kDefaultScanMinutes = 5;

// Alert rules and delivery targets; replaced as a whole by the rules endpoint.
// A decoded block starts from zero values; defaultRules() is the fresh one.
struct Rules {
  bool NewDevice = false;
  bool DeviceOffline = false;
  bool InternetDown = false;
  bool NewOpenPort = false;
  bool NvrProblem = false;     // stored and written back only
  bool CameraBlocked = false;  // stored and written back only
  int SpeedTestHours = 0;
  bool QuietHours = false;
  int QuietFrom = 0;  // hour 0..23
  int QuietTo = 0;    // hour 0..23
  std::string EmailTo;
  std::string TelegramChat;  // bot token and chat id joined by ":"
  std::string WebhookURL;
};

// Every report on, a speed test every 6 hours, quiet hours off (23 to 7).
Rules defaultRules();

// E-mail delivery settings; every key is left out of the file when empty.
struct SMTP {
  std::string Host;
  int Port = 0;  // delivery uses 587 when 0
  std::string User;
  std::string Pass;
  std::string From;  // delivery uses User when empty
};

// A paired phone. Only the hash of its bearer token is kept.
struct Paired {
  std::string TokenHash;  // hashToken of the token
  std::string Device;
  Instant Created;
};

struct WatchHost {
  std::string ID;
  std::string Name;
  std::string IP;
  int Port = 0;  // 0 for none
  std::string Kind;
};

// `port` when it is one the API and the dashboard (one above it) can both
// listen on, 1 to 65534; else kDefaultAgentPort.
int usablePort(int port);

// One per process. Invariant: `mu` guards every field except `ID`, `Port`,
// `ScanMin`, `Iface` and `ExtraNets`, which never change once loaded. The
// running agent's tasks read and change the record through the operations
// below, which take `mu` themselves (callers must not hold it) and never
// hold it across a file write. Tests and the file decoder set fields
// directly on a record not shared yet.
class Config {
 public:
  std::string ID;
  std::string Name;
  int Port = 0;
  std::optional<std::vector<brimol::Paired>> Paired;  // absent: written as null
  std::optional<std::vector<WatchHost>> Watch;        // absent: written as null
  brimol::Rules Rules;
  brimol::SMTP SMTP;
  int ScanMin = 0;
  std::string Iface;                   // empty: any interface
  std::vector<std::string> ExtraNets;  // stored and written back only
  Instant LastBeatAt;

  mutable std::mutex mu;

  // Writes config.json whole (see writeFileAtomically): encodes under `mu`
  // and writes outside it, so that readers never wait on the disk. Two saves
  // never overlap, and the file ends with the later one's content.
  Status Save() const;

  // Whether `token` belongs to a paired phone.
  bool validToken(const std::string& token) const;

  // Copies of the settings that the API can change while the agent runs.
  brimol::Rules rules() const;
  brimol::SMTP smtp() const;
  std::string name() const;
  std::vector<WatchHost> watchList() const;
  Instant lastBeat() const;
  // The number of paired phones.
  size_t pairedCount() const;

  // Sets `lastBeat` to `now` and saves.
  Status beat(const Instant& now);
  // Replaces the e-mail settings and saves.
  Status setSmtp(brimol::SMTP smtp);
  // Appends a paired phone and saves.
  Status addPairing(brimol::Paired phone);
  // Removes every paired phone whose TokenHash is `tokenHash`, keeping the
  // others in order, and saves.
  Status unpair(const std::string& tokenHash);
  // Sets the agent's display name and saves. The caller has checked it.
  Status rename(std::string name);

  // The API port to use: usablePort of `Port`.
  int apiPort() const { return usablePort(Port); }

  // Replaces the alert rules whole and saves.
  Status setRules(brimol::Rules rules);
  // Merges `hosts` into the watch list by address: each received host
  // replaces any entry with the same `IP` and goes to the end, in the order
  // received; the others stay in their order. Saves, and returns the number
  // of hosts watched afterwards with the save's outcome.
  std::pair<size_t, Status> mergeWatch(const std::vector<WatchHost>& hosts);

  const std::string& path() const { return path_; }

  // The file's text: two-space indented JSON, no newline at the end.
  // REQUIRES: `mu` held, or the record not shared yet.
  std::string encode() const;

 private:
  friend Result<std::unique_ptr<Config>> readConfig(const std::string&, const std::string&, FileWriter);
  std::string path_;
  FileWriter write_;
  mutable std::mutex saveMu_;  // orders whole saves; always taken before `mu`
};

// Fills `config` from config.json's text, without defaults. Text that is not
// valid JSON or holds a value of the wrong type is an error; `config` may be
// partly filled then.
Status decodeConfig(std::string_view text, Config& config);

// Reads `dir`/config.json and fills in the defaults; a missing file gives
// the defaults alone. Writes nothing; its saves go through `write`. A file
// that exists but can't be read, is not valid JSON or holds a value of the
// wrong type is an error.
Result<std::unique_ptr<Config>> readConfig(const std::string& dir,
                                           const std::string& hostName = currentHostName(),
                                           FileWriter write = writeFileAtomically);

// readConfig after creating `dir` owner-only when missing, then saves the
// result at once. Any error, that final save's included, is returned instead
// of the record; a file that gave an error is left unchanged.
Result<std::unique_ptr<Config>> loadConfig(const std::string& dir,
                                           const std::string& hostName = currentHostName(),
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

// The records' JSON forms, keys in field order.
void encodeJson(JsonWriter& out, const Rules& r);
void encodeJson(JsonWriter& out, const SMTP& s);
void encodeJson(JsonWriter& out, const Paired& p);
void encodeJson(JsonWriter& out, const WatchHost& w);

void decodeFields(JsonFields& in, Rules& r);
void decodeFields(JsonFields& in, SMTP& s);
void decodeFields(JsonFields& in, Paired& p);
void decodeFields(JsonFields& in, WatchHost& w);
void decodeFields(JsonFields& in, Config& c);

}  // namespace brimol
