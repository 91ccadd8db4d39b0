#include "agent/config.h"

#include <algorithm>

#include "common/sha256.h"
#include "common/random.h"
#include "platform/owner_only_files.h"
#include "platform/program_files.h"

namespace brimol {

Rules defaultRules() {
  Rules r;
  r.NewDevice = r.DeviceOffline = r.InternetDown = r.NewOpenPort = true;
  r.NvrProblem = r.CameraBlocked = true;
  r.SpeedTestHours = 6;
  r.QuietHours = false;
  r.QuietFrom = 23;
  r.QuietTo = 7;
  return r;
}

void encodeJson(JsonWriter& out, const Rules& r) {
  out.beginObject();
  out.key("newDevice"), out.boolean(r.NewDevice);
  out.key("deviceOffline"), out.boolean(r.DeviceOffline);
  out.key("internetDown"), out.boolean(r.InternetDown);
  out.key("newOpenPort"), out.boolean(r.NewOpenPort);
  out.key("nvrProblem"), out.boolean(r.NvrProblem);
  out.key("cameraBlocked"), out.boolean(r.CameraBlocked);
  out.key("speedTestHours"), out.integer(r.SpeedTestHours);
  out.key("quietHours"), out.boolean(r.QuietHours);
  out.key("quietFrom"), out.integer(r.QuietFrom);
  out.key("quietTo"), out.integer(r.QuietTo);
  if (!r.EmailTo.empty()) out.key("emailTo"), out.string(r.EmailTo);
  if (!r.TelegramChat.empty()) out.key("telegramChat"), out.string(r.TelegramChat);
  if (!r.WebhookURL.empty()) out.key("webhookUrl"), out.string(r.WebhookURL);
  out.endObject();
}

void encodeJson(JsonWriter& out, const SMTP& s) {
  out.beginObject();
  if (!s.Host.empty()) out.key("host"), out.string(s.Host);
  if (s.Port != 0) out.key("port"), out.integer(s.Port);
  if (!s.User.empty()) out.key("user"), out.string(s.User);
  if (!s.Pass.empty()) out.key("pass"), out.string(s.Pass);
  if (!s.From.empty()) out.key("from"), out.string(s.From);
  out.endObject();
}

void encodeJson(JsonWriter& out, const Paired& p) {
  out.beginObject();
  out.key("tokenHash"), out.string(p.TokenHash);
  out.key("device"), out.string(p.Device);
  out.key("created"), out.instant(p.Created);
  out.endObject();
}

void encodeJson(JsonWriter& out, const WatchHost& w) {
  out.beginObject();
  out.key("id"), out.string(w.ID);
  out.key("name"), out.string(w.Name);
  out.key("ip"), out.string(w.IP);
  out.key("port"), out.integer(w.Port);
  out.key("kind"), out.string(w.Kind);
  out.endObject();
}

namespace {

template <class T>
void encodeList(JsonWriter& out, const std::optional<std::vector<T>>& list) {
  if (!list) return out.null();
  out.beginArray();
  for (const T& item : *list) encodeJson(out, item);
  out.endArray();
}

}  // namespace

void decodeFields(JsonFields& in, Rules& r) {
  in.read("newDevice", r.NewDevice);
  in.read("deviceOffline", r.DeviceOffline);
  in.read("internetDown", r.InternetDown);
  in.read("newOpenPort", r.NewOpenPort);
  in.read("nvrProblem", r.NvrProblem);
  in.read("cameraBlocked", r.CameraBlocked);
  in.read("speedTestHours", r.SpeedTestHours);
  in.read("quietHours", r.QuietHours);
  in.read("quietFrom", r.QuietFrom);
  in.read("quietTo", r.QuietTo);
  in.read("emailTo", r.EmailTo);
  in.read("telegramChat", r.TelegramChat);
  in.read("webhookUrl", r.WebhookURL);
}

void decodeFields(JsonFields& in, SMTP& s) {
  in.read("host", s.Host);
  in.read("port", s.Port);
  in.read("user", s.User);
  in.read("pass", s.Pass);
  in.read("from", s.From);
}

void decodeFields(JsonFields& in, Paired& p) {
  in.read("tokenHash", p.TokenHash);
  in.read("device", p.Device);
  in.read("created", p.Created);
}

void decodeFields(JsonFields& in, WatchHost& w) {
  in.read("id", w.ID);
  in.read("name", w.Name);
  in.read("ip", w.IP);
  in.read("port", w.Port);
  in.read("kind", w.Kind);
}

void decodeFields(JsonFields& in, Config& c) {
  in.read("id", c.ID);
  in.read("name", c.Name);
  in.read("port", c.Port);
  in.read("paired", c.Paired);
  in.read("watch", c.Watch);
  in.read("rules", c.Rules);
  in.read("smtp", c.SMTP);
  in.read("scanEveryMinutes", c.ScanMin);
  in.read("interface", c.Iface);
  in.read("extraSubnets", c.ExtraNets);
  in.read("lastBeat", c.LastBeatAt);
}

std::string Config::encode() const {
  JsonWriter out(2);
  out.beginObject();
  out.key("id"), out.string(ID);
  out.key("name"), out.string(Name);
  out.key("port"), out.integer(Port);
  out.key("paired"), encodeList(out, Paired);
  out.key("watch"), encodeList(out, Watch);
  out.key("rules"), encodeJson(out, Rules);
  out.key("smtp"), encodeJson(out, SMTP);
  out.key("scanEveryMinutes"), out.integer(ScanMin);
  if (!Iface.empty()) out.key("interface"), out.string(Iface);
  if (!ExtraNets.empty()) {
    out.key("extraSubnets");
    out.beginArray();
    for (const std::string& net : ExtraNets) out.string(net);
    out.endArray();
  }
  out.key("lastBeat"), out.instant(LastBeatAt);
  out.endObject();
  return out.take();
}

Status Config::Save() const {
  std::lock_guard saving(saveMu_);
  std::string text;
  {
    std::lock_guard lock(mu);
    text = encode();
  }
  return write_(path_, text);
}

Rules Config::rules() const {
  std::lock_guard lock(mu);
  return Rules;
}

SMTP Config::smtp() const {
  std::lock_guard lock(mu);
  return SMTP;
}

std::string Config::name() const {
  std::lock_guard lock(mu);
  return Name;
}

std::vector<WatchHost> Config::watchList() const {
  std::lock_guard lock(mu);
  return Watch ? *Watch : std::vector<WatchHost>();
}

Instant Config::lastBeat() const {
  std::lock_guard lock(mu);
  return LastBeatAt;
}

size_t Config::pairedCount() const {
  std::lock_guard lock(mu);
  return Paired ? Paired->size() : 0;
}

Status Config::beat(const Instant& now) {
  {
    std::lock_guard lock(mu);
    LastBeatAt = now;
  }
  return Save();
}

Status Config::setSmtp(brimol::SMTP smtp) {
  {
    std::lock_guard lock(mu);
    SMTP = std::move(smtp);
  }
  return Save();
}

Status Config::setRules(brimol::Rules rules) {
  {
    std::lock_guard lock(mu);
    Rules = std::move(rules);
  }
  return Save();
}

std::pair<size_t, Status> Config::mergeWatch(const std::vector<WatchHost>& hosts) {
  size_t watching = 0;
  {
    std::lock_guard lock(mu);
    std::vector<WatchHost> merged;
    for (const WatchHost& kept : Watch.value_or(std::vector<WatchHost>{})) {
      const bool replaced =
          std::any_of(hosts.begin(), hosts.end(), [&](const WatchHost& h) { return h.IP == kept.IP; });
      if (!replaced) merged.push_back(kept);
    }
    merged.insert(merged.end(), hosts.begin(), hosts.end());
    watching = merged.size();
    // Nothing watched is written as null, as in a fresh file.
    if (merged.empty()) {
      Watch.reset();
    } else {
      Watch = std::move(merged);
    }
  }
  return {watching, Save()};
}

Status Config::addPairing(brimol::Paired phone) {
  {
    std::lock_guard lock(mu);
    if (!Paired) Paired.emplace();
    Paired->push_back(std::move(phone));
  }
  return Save();
}

Status Config::unpair(const std::string& tokenHash) {
  {
    std::lock_guard lock(mu);
    if (Paired) std::erase_if(*Paired, [&](const brimol::Paired& p) { return p.TokenHash == tokenHash; });
  }
  return Save();
}

Status Config::rename(std::string name) {
  {
    std::lock_guard lock(mu);
    Name = std::move(name);
  }
  return Save();
}

int usablePort(int port) { return port >= 1 && port <= 65534 ? port : kDefaultAgentPort; }

bool Config::validToken(const std::string& token) const {
  if (token.empty()) return false;
  const std::string hash = hashToken(token);
  std::lock_guard lock(mu);
  if (!Paired) return false;
  for (const brimol::Paired& p : *Paired) {
    if (p.TokenHash == hash) return true;
  }
  return false;
}

std::string defaultAgentName(const std::string& hostName) {
  const std::string firstLabel = hostName.substr(0, hostName.find('.'));
  return firstLabel.empty() ? "Brimol Agent" : firstLabel;
}

Status decodeConfig(std::string_view text, Config& config) {
  auto document = parseJson(text);
  if (!document) return document.error();
  JsonDecoder decoder;
  decoder.decode(*document, config);
  if (decoder.error()) return *decoder.error();
  return {};
}

Result<std::unique_ptr<Config>> readConfig(const std::string& dir, const std::string& hostName,
                                           FileWriter write) {
  auto config = std::make_unique<Config>();
  config->path_ = joinPath(dir, "config.json");
  config->write_ = std::move(write);

  // A file that exists but can't be read is an error rather than a fresh
  // start: the save that follows a load would replace it, and with it the
  // paired phones.
  auto read = readWholeFile(config->path_);
  if (!read && !read.error().isNotFound()) return Error("config.json: " + read.error().message());
  if (read) {
    if (Status decoded = decodeConfig(*read, *config); !decoded) return Error("config.json: " + decoded.error().message());
  }

  Config& c = *config;
  if (c.ID.empty()) c.ID = randHex(8);
  if (c.Name.empty()) c.Name = defaultAgentName(hostName);
  if (c.Port == 0) c.Port = kDefaultAgentPort;
  if (c.ScanMin == 0) c.ScanMin = kDefaultScanMinutes;
  if (c.Rules.SpeedTestHours == 0) c.Rules = defaultRules();
  return config;
}

Result<std::unique_ptr<Config>> loadConfig(const std::string& dir, const std::string& hostName,
                                           FileWriter write) {
  if (Status made = makeOwnerOnlyDirectory(dir); !made) return made.error();
  auto config = readConfig(dir, hostName, std::move(write));
  if (!config) return config;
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
  auto config = readConfig(dir);
  if (!config) return kDefaultAgentPort;
  return (*config)->apiPort();
}

int agentPort(const Environment& env) { return configuredPort(dataDir(env)); }

std::string hashToken(const std::string& token) { return sha256Hex(token); }

}  // namespace brimol
