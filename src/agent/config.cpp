/*
 * Implements the configuration store around config.json. readConfig decodes the file, fills zero
 * values with defaults and attaches a FileWriter; loadConfig also makes the directory and saves at
 * once. Every change goes through updateIf, which copies the data, edits the copy and writes it
 * while holding only saveMu_, then swaps it in under mu_ once the write succeeds. Readers take
 * only mu_ and get copies, so they never wait on the disk. The free functions at the end find the
 * data directory and API port for console commands, and write nothing.
 */
#include "agent/config.h"

#include <algorithm>

#include <fmt/core.h>

#include "common/sha256.h"
#include "common/random.h"
#include "platform/owner_only_files.h"
#include "platform/program_files.h"

namespace brimol {

Rules defaultRules() {
  Rules r;
  r.newDevice = r.deviceOffline = r.internetDown = r.newOpenPort = true;
  r.nvrProblem = r.cameraBlocked = true;
  r.speedTestHours = 6;
  r.quietHours = false;
  r.quietFrom = 23;
  r.quietTo = 7;
  return r;
}

std::string Config::encode() const {
  std::lock_guard lock(mu_);
  JsonWriter out(2);
  encodeJson(out, data_);
  return out.take();
}

// A store built from ConfigData alone has no FileWriter, so this reports success without writing
// and its updates still take effect in memory. It is called with saveMu_ held and mu_ free, so
// readers keep running during the write.
Status Config::write(const ConfigData& data) const {
  if (!write_) return {};
  JsonWriter out(2);
  encodeJson(out, data);
  return write_(path_, out.text());
}

// data() copies under mu_ and releases it before the write; saveMu_ keeps an older copy from being
// written after a newer update's.
Status Config::Save() const {
  std::lock_guard saving(saveMu_);
  return write(data());
}

Status Config::update(const std::function<void(ConfigData&)>& edit) {
  return updateIf([&edit](ConfigData& c) {
    edit(c);
    return Status();
  });
}

Status Config::updateIf(const std::function<Status(ConfigData&)>& edit) {
  std::lock_guard saving(saveMu_);
  // The copy is taken with saveMu_ already held, so no other update can land between this copy and
  // the swap below and be lost.
  ConfigData next = data();
  if (Status edited = edit(next); !edited) return edited;
  // Any change the edit made to the settings is discarded here, which lets settings() hand out a
  // reference without locking.
  next.settings = data_.settings;  // never changes; read without the lock
  // Returning before the swap is what keeps memory equal to the file when a write fails.
  if (Status saved = write(next); !saved) return saved;
  std::lock_guard lock(mu_);
  data_ = std::move(next);
  return {};
}

ConfigData Config::data() const {
  std::lock_guard lock(mu_);
  return data_;
}

Rules Config::rules() const {
  std::lock_guard lock(mu_);
  return data_.rules;
}

Smtp Config::smtp() const {
  std::lock_guard lock(mu_);
  return data_.smtp;
}

std::string Config::name() const {
  std::lock_guard lock(mu_);
  return data_.name;
}

std::vector<WatchHost> Config::watchList() const {
  std::lock_guard lock(mu_);
  return data_.watch ? *data_.watch : std::vector<WatchHost>();
}

Instant Config::lastBeat() const {
  std::lock_guard lock(mu_);
  return data_.lastBeat;
}

size_t Config::pairedCount() const {
  std::lock_guard lock(mu_);
  return data_.paired ? data_.paired->size() : 0;
}

std::vector<brimol::Paired> Config::pairedClients() const {
  std::lock_guard lock(mu_);
  return data_.paired ? *data_.paired : std::vector<brimol::Paired>{};
}

Status Config::beat(const Instant& now) {
  return update([&](ConfigData& c) { c.lastBeat = now; });
}

Status Config::setSmtp(brimol::Smtp smtp) {
  return update([&](ConfigData& c) { c.smtp = std::move(smtp); });
}

Status Config::setRules(brimol::Rules rules) {
  return update([&](ConfigData& c) { c.rules = std::move(rules); });
}

Result<size_t> Config::mergeWatch(const std::vector<WatchHost>& hosts) {
  size_t watching = 0;
  Status saved = updateIf([&](ConfigData& c) -> Status {
    std::vector<WatchHost> merged;
    for (const WatchHost& kept : c.watch.value_or(std::vector<WatchHost>{})) {
      const bool replaced =
          std::any_of(hosts.begin(), hosts.end(), [&](const WatchHost& h) { return h.ip == kept.ip; });
      if (!replaced) merged.push_back(kept);
    }
    merged.insert(merged.end(), hosts.begin(), hosts.end());
    // The limit is checked on the merged list, so replaced entries never count twice; returning
    // the error makes updateIf skip both save and swap.
    if (merged.size() > kMaxWatchedHosts) {
      return Error(ErrorCode::badInput, fmt::format("the watch list holds at most {} hosts", kMaxWatchedHosts));
    }
    watching = merged.size();
    // Nothing watched is written as null, as in a fresh file.
    if (merged.empty()) {
      c.watch.reset();
    } else {
      c.watch = std::move(merged);
    }
    return {};
  });
  if (!saved) return saved.error();
  return watching;
}

Status Config::addPairing(brimol::Paired phone) {
  return update([&](ConfigData& c) {
    if (!c.paired) c.paired.emplace();
    c.paired->push_back(std::move(phone));
  });
}

Status Config::unpair(const std::string& tokenHash) {
  return update([&](ConfigData& c) {
    if (c.paired) std::erase_if(*c.paired, [&](const brimol::Paired& p) { return p.tokenHash == tokenHash; });
  });
}

Status Config::unpairExisting(const std::string& tokenHash) {
  return updateIf([&](ConfigData& c) -> Status {
    // erase_if returns how many entries it removed; zero, or no list at all, yields the error, and
    // updateIf then neither saves nor swaps.
    if (!c.paired || std::erase_if(*c.paired, [&](const brimol::Paired& p) { return p.tokenHash == tokenHash; }) == 0) {
      return Error(ErrorCode::notFound, "no such client");
    }
    return {};
  });
}

Status Config::rename(std::string name) {
  return update([&](ConfigData& c) { c.name = std::move(name); });
}

// The upper bound is 65534 so that port + 1 is still a port: 65534 is kept, while 65535, 0 and
// negatives give 7621.
int usablePort(int port) { return port >= 1 && port <= 65534 ? port : kDefaultAgentPort; }

bool Config::validToken(const std::string& token) const {
  if (token.empty()) return false;
  // The hash is computed before mu_ is taken, keeping the lock short; only hashes are compared,
  // never the raw token.
  const std::string hash = hashToken(token);
  std::lock_guard lock(mu_);
  if (!data_.paired) return false;
  for (const brimol::Paired& p : *data_.paired) {
    if (p.tokenHash == hash) return true;
  }
  return false;
}

std::string defaultAgentName(const std::string& hostName) {
  // find returns npos when there is no dot, and substr then takes the whole name: "nas" gives
  // "nas", "pc.local" gives "pc", and ".hidden" leaves an empty label and so the fixed default.
  const std::string firstLabel = hostName.substr(0, hostName.find('.'));
  return firstLabel.empty() ? "Brimol Agent" : firstLabel;
}

Result<ConfigData> decodeConfig(std::string_view text) {
  auto document = parseJson(text);
  if (!document) return document.error();
  ConfigData data;
  // A block written by hand with some rules only keeps the others on.
  data.rules = defaultRules();
  JsonDecoder decoder;
  decoder.decode(*document, data);
  if (decoder.error()) return *decoder.error();
  return data;
}

Result<std::unique_ptr<Config>> readConfig(const std::string& dir, const std::string& hostName, FileWriter write) {
  const std::string path = joinPath(dir, "config.json");
  // A file that exists but can't be read is an error rather than a fresh
  // start: the save that follows a load would replace it, and with it the
  // paired phones.
  auto read = readWholeFile(path);
  // Not-found falls through to the defaults; every other read error ends the load here.
  if (!read && !read.error().isNotFound()) return Error("config.json: " + read.error().message());
  ConfigData data;
  data.rules = defaultRules();
  if (read) {
    auto decoded = decodeConfig(*read);
    if (!decoded) return Error("config.json: " + decoded.error().message());
    data = std::move(*decoded);
  }

  AgentSettings& settings = data.settings;
  if (settings.id.empty()) settings.id = randHex(8);
  if (data.name.empty()) data.name = defaultAgentName(hostName);
  // Only zero is replaced: a stored -1 stays, and apiPort later maps it to 7621.
  if (settings.port == 0) settings.port = kDefaultAgentPort;
  if (settings.scanEveryMinutes == 0) settings.scanEveryMinutes = kDefaultScanMinutes;
  if (data.rules.speedTestHours == 0) data.rules.speedTestHours = defaultRules().speedTestHours;
  auto config = std::make_unique<Config>(std::move(data));
  // path_ and write_ are set after construction through friendship; a Config made any other way
  // keeps write_ empty and saves nowhere.
  config->path_ = path;
  config->write_ = std::move(write);
  return config;
}

Result<std::unique_ptr<Config>> loadConfig(const std::string& dir, const std::string& hostName, FileWriter write) {
  if (Status made = makeOwnerOnlyDirectory(dir); !made) return made.error();
  auto config = readConfig(dir, hostName, std::move(write));
  if (!config) return config;
  // The immediate save puts the filled-in defaults on disk; when it fails, the whole store is
  // dropped and only the error is returned.
  if (Status saved = (*config)->Save(); !saved) return saved.error();
  return config;
}

std::string dataDir(const Environment& env, const std::string& serviceDataDir) {
  if (std::string dir = env.get("BRIMOL_DATA"); !dir.empty()) return dir;
  if (std::string programData = env.get("ProgramData"); !programData.empty()) {
    return joinPath(programData, "Brimol Agent");
  }
  if (pathExists(serviceDataDir)) return serviceDataDir;
  return ".";
}

int configuredPort(const std::string& dir) {
  // readConfig neither saves nor creates a directory, so a console command leaves the file as it
  // is; any read or decode error falls back to the default port.
  auto config = readConfig(dir);
  if (!config) return kDefaultAgentPort;
  return (*config)->settings().apiPort();
}

int agentPort(const Environment& env) { return configuredPort(dataDir(env)); }

std::string hashToken(const std::string& token) { return sha256Hex(token); }

}  // namespace brimol
