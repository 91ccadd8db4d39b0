/*
 * Tests the configuration store against real files in temporary directories. The cases cover the
 * exact text and permission bits of a fresh file, keeping the values a file holds, and refusing
 * bad files while leaving them byte for byte. They also cover pairing changes, dropping every
 * change whose save fails, and readers that don't wait on a save. The last ones run concurrent
 * saves and resolve the data directory and port. Tests that must control writes use readConfig
 * with their own FileWriter, because loadConfig saves at once through the real one.
 */
#include "agent/config.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/owner_only_files.h"
#include "testing/fake_environment.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

TEST(ConfigTest, FreshConfigHasDefaultsAndIsWrittenAtOnce) {
  TempDir tmp;
  // A directory that does not exist yet, so loadConfig has to create it.
  const std::string dir = tmp.path() + "/data";
  auto loaded = loadConfig(dir, "kitchen-pc.home.lan");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  const ConfigData c = (*loaded)->data();
  // Sixteen digits from the lowercase hex alphabet, checked by length and by searching for any
  // other character.
  EXPECT_EQ(c.settings.id.size(), 16u);
  EXPECT_EQ(c.settings.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The first label of "kitchen-pc.home.lan".
  EXPECT_EQ(c.name, "kitchen-pc");

  // Keys appear in the order jsonFields lists them. Absent paired and watch lists are written as
  // null, and the empty rule targets, interface and extraSubnets are left out. An all-empty smtp
  // block becomes {}, the zero Instant is 0001-01-01T00:00:00Z, and no newline follows the closing
  // brace.
  const std::string expected = R"({
  "id": ")" + c.settings.id + R"(",
  "name": "kitchen-pc",
  "port": 7621,
  "paired": null,
  "watch": null,
  "rules": {
    "newDevice": true,
    "deviceOffline": true,
    "internetDown": true,
    "newOpenPort": true,
    "nvrProblem": true,
    "cameraBlocked": true,
    "speedTestHours": 6,
    "quietHours": false,
    "quietFrom": 23,
    "quietTo": 7
  },
  "smtp": {},
  "scanEveryMinutes": 5,
  "lastBeat": "0001-01-01T00:00:00Z"
})";
  EXPECT_EQ(fileText(dir + "/config.json"), expected);

  // Only the owner may read or enter: 0700 for the directory, 0600 for the file.
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir + "/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigTest, AgentNameFromHostName) {
  struct Row {
    const char* host;
    const char* name;
  } rows[] = {{"nas", "nas"}, {"pc.local", "pc"}, {"", "Brimol Agent"}, {".hidden", "Brimol Agent"}};
  // "" and ".hidden" both leave an empty first label, hence the default name.
  for (const Row& r : rows) EXPECT_EQ(defaultAgentName(r.host), r.name) << r.host;
}

TEST(ConfigTest, FileValuesAreKeptAndOnlyZeroValuesDefaulted) {
  TempDir tmp;
  // The key is spelled "ID", and the test expects it to fill id all the same; unknownKey is
  // accepted on reading and left out of the save.
  writeText(tmp.path() + "/config.json", R"({"ID":"abc","name":"Office","port":-1,
    "scanEveryMinutes":-2,"interface":"eth0","extraSubnets":["10.1.0.0/24"],"unknownKey":1,
    "rules":{"newDevice":false,"speedTestHours":12,"quietHours":true,"quietFrom":22,"quietTo":6,
             "telegramChat":"123:abc:-100","webhookUrl":"https://hook/x","emailTo":"me@x"},
    "smtp":{"host":"mail","port":465,"user":"u","pass":"p","from":"f@x"},
    "paired":[{"tokenHash":"h","device":"Phone","created":"2026-12-01T08:00:00+01:00"}],
    "watch":[{"id":"w1","name":"Door","ip":"192.168.1.20","port":554,"kind":"camera"}],
    "lastBeat":"2026-12-15T09:30:00.25+01:00"})");
  // loadConfig saves at once, so the file checked below is the rewritten one.
  auto loaded = loadConfig(tmp.path(), "host");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  const ConfigData c = (*loaded)->data();
  EXPECT_EQ(c.settings.id, "abc");
  EXPECT_EQ(c.name, "Office");
  EXPECT_EQ(c.settings.port, -1);  // only zero is replaced
  EXPECT_EQ(c.settings.scanEveryMinutes, -2);
  EXPECT_FALSE(c.rules.newDevice);
  EXPECT_TRUE(c.rules.deviceOffline);  // absent in the block: the default
  EXPECT_EQ(c.rules.speedTestHours, 12);
  EXPECT_EQ(c.rules.telegramChat, "123:abc:-100");
  EXPECT_EQ(c.smtp.port, 465);
  ASSERT_TRUE(c.paired.has_value());
  EXPECT_EQ((*c.paired)[0].created.text(), "2026-12-01T08:00:00+01:00");
  ASSERT_TRUE(c.watch.has_value());
  EXPECT_EQ((*c.watch)[0].kind, "camera");
  EXPECT_EQ(c.lastBeat.text(), "2026-12-15T09:30:00.25+01:00");

  const std::string saved = fileText(tmp.path() + "/config.json");
  EXPECT_EQ(saved.find("unknownKey"), std::string::npos);
  EXPECT_NE(saved.find(R"("interface": "eth0",)"), std::string::npos);
  EXPECT_NE(saved.find(R"("extraSubnets": [
    "10.1.0.0/24"
  ],)"),
            std::string::npos);
  EXPECT_NE(saved.find(R"("smtp": {
    "host": "mail",
    "port": 465,
    "user": "u",
    "pass": "p",
    "from": "f@x"
  },)"),
            std::string::npos);
  EXPECT_NE(saved.find(R"("created": "2026-12-01T08:00:00+01:00")"), std::string::npos);
  EXPECT_NE(saved.find(R"("webhookUrl": "https://hook/x")"), std::string::npos);
  // No newline at the end, as encode writes it.
  EXPECT_NE(saved.back(), '\n');
}

// A rules block written by hand with a few keys keeps them, and the keys it
// leaves out take their defaults: no key that is there is dropped, and a
// zero speedTestHours (or none) means the default 6.
TEST(ConfigTest, ARulesBlockWrittenByHandKeepsItsKeysAndDefaultsTheOthers) {
  struct Row {
    const char* rules;
    bool newDevice;
    bool quietHours;
    int speedTestHours;
    const char* telegramChat;
    const char* webhookUrl;
  } rows[] = {
      {R"({"telegramChat":"t:1","webhookUrl":"https://hook/x"})", true, false, 6, "t:1", "https://hook/x"},
      {R"({"speedTestHours":0,"telegramChat":"t:1","quietHours":true})", true, true, 6, "t:1", ""},
      {R"({"newDevice":false,"speedTestHours":3})", false, false, 3, "", ""},
      {R"({})", true, false, 6, "", ""},
      {R"(null)", true, false, 6, "", ""},
  };
  // Each row gets its own directory; port 0 in every file checks that zero becomes 7621 whatever
  // the rules block holds.
  for (const Row& r : rows) {
    TempDir tmp;
    writeText(tmp.path() + "/config.json", std::string(R"({"port":0,"rules":)") + r.rules + "}");
    auto loaded = loadConfig(tmp.path(), "host");
    ASSERT_TRUE(loaded.ok()) << r.rules;
    EXPECT_EQ((*loaded)->settings().port, 7621);
    const Rules got = (*loaded)->rules();
    EXPECT_EQ(got.newDevice, r.newDevice) << r.rules;
    EXPECT_TRUE(got.deviceOffline) << r.rules;
    EXPECT_EQ(got.quietHours, r.quietHours) << r.rules;
    EXPECT_EQ(got.quietFrom, 23) << r.rules;
    EXPECT_EQ(got.speedTestHours, r.speedTestHours) << r.rules;
    EXPECT_EQ(got.telegramChat, r.telegramChat) << r.rules;
    EXPECT_EQ(got.webhookUrl, r.webhookUrl) << r.rules;
    // Written back as it was read: what was there stays in the file.
    const std::string saved = fileText(tmp.path() + "/config.json");
    // The telegramChat member is in the saved file exactly when the row's block had it, so the
    // rewrite loses nothing that was read.
    EXPECT_EQ(saved.find(R"("telegramChat": "t:1")") != std::string::npos, std::string(r.telegramChat) == "t:1")
        << r.rules;
  }
}

TEST(ConfigTest, UndecodableFileIsAnErrorAndLeftUnchanged) {
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"{not json", "config.json: invalid JSON"},
      {R"({"port":"7621"})", "config.json: \"port\" holds a text"},
      {R"({"lastBeat":"yesterday"})", "config.json: \"lastBeat\": cannot parse"},
      {R"({"paired":{}})", "config.json: \"paired\" holds an object"},
  };
  for (const Row& r : rows) {
    TempDir tmp;
    writeText(tmp.path() + "/config.json", r.text);
    auto loaded = loadConfig(tmp.path(), "host");
    ASSERT_FALSE(loaded.ok()) << r.text;
    // rfind(prefix, 0) == 0 tests that the message starts with the prefix; more text may follow.
    EXPECT_EQ(loaded.error().message().rfind(r.error, 0), 0u) << loaded.error().message();
    // The file is still what was written, because loadConfig returned the error before its save.
    EXPECT_EQ(fileText(tmp.path() + "/config.json"), r.text);
  }
}

// Each field of the file, one at a time, holding a value of another type in
// an otherwise good file: the load is refused with the field's name, and the
// file, the paired phone in it included, stays byte for byte as it was.
TEST(ConfigTest, EachFieldOfAnotherTypeIsRefusedByNameAndTheFileKept) {
  struct Row {
    const char* field;  // the member as it stands in the good file
    const char* bad;    // the same member with a value of another type
    const char* error;
  } rows[] = {
      {R"("id": "0badc0de")", R"("id": 7)", R"("id" holds the number 7 where a text belongs)"},
      {R"("name": "Office")", R"("name": ["Office"])", R"("name" holds a list where a text belongs)"},
      {R"("port": 7621)", R"("port": "7621")", R"("port" holds a text where a 32-bit whole number belongs)"},
      {R"("port": 7621)", R"("port": 7621.5)", R"("port" holds the number 7621.5 where a 32-bit whole number belongs)"},
      {R"("port": 7621)", R"("port": 4294967296)",
       R"("port" holds the number 4294967296 where a 32-bit whole number belongs)"},
      {R"("port": 7621)", R"("port": true)", R"("port" holds a boolean where a 32-bit whole number belongs)"},
      {R"("scanEveryMinutes": 5)", R"("scanEveryMinutes": {})",
       R"("scanEveryMinutes" holds an object where a 32-bit whole number belongs)"},
      {R"("interface": "eth0")", R"("interface": false)", R"("interface" holds a boolean where a text belongs)"},
      {R"("extraSubnets": ["10.1.0.0/24"])", R"("extraSubnets": "10.1.0.0/24")",
       R"("extraSubnets" holds a text where a list belongs)"},
      {R"("extraSubnets": ["10.1.0.0/24"])", R"("extraSubnets": [24])",
       R"("extraSubnets" holds the number 24 where a text belongs)"},
      {R"("lastBeat": "2026-12-15T09:30:00Z")", R"("lastBeat": 1765791000)",
       R"("lastBeat" holds the number 1765791000 where a time belongs)"},
      {R"("paired": [{"tokenHash": "h1", "device": "Phone", "created": "2026-12-01T08:00:00Z"}])", R"("paired": "h1")",
       R"("paired" holds a text where a list belongs)"},
      {R"("tokenHash": "h1")", R"("tokenHash": 1)", R"("tokenHash" holds the number 1 where a text belongs)"},
      {R"("device": "Phone")", R"("device": {})", R"("device" holds an object where a text belongs)"},
      {R"("created": "2026-12-01T08:00:00Z")", R"("created": "yesterday")", R"("created": cannot parse)"},
      {R"("watch": [{"id": "w1", "ip": "192.168.1.20", "port": 554}])", R"("watch": {"id": "w1"})",
       R"("watch" holds an object where a list belongs)"},
      {R"("ip": "192.168.1.20")", R"("ip": [192, 168, 1, 20])", R"("ip" holds a list where a text belongs)"},
      {R"("port": 554)", R"("port": "rtsp")", R"("port" holds a text where a 32-bit whole number belongs)"},
      {R"("rules": {"newDevice": true, "speedTestHours": 6, "quietFrom": 22})", R"("rules": [])",
       R"("rules" holds a list where an object belongs)"},
      {R"("newDevice": true)", R"("newDevice": "yes")", R"("newDevice" holds a text where true or false belongs)"},
      {R"("newDevice": true)", R"("newDevice": 1)", R"("newDevice" holds the number 1 where true or false belongs)"},
      {R"("speedTestHours": 6)", R"("speedTestHours": -1e99)",
       R"("speedTestHours" holds the number -1e+99 where a 32-bit whole number belongs)"},
      {R"("quietFrom": 22)", R"("quietFrom": "22:00")",
       R"("quietFrom" holds a text where a 32-bit whole number belongs)"},
      {R"("smtp": {"host": "mail", "port": 465})", R"("smtp": "mail:465")",
       R"("smtp" holds a text where an object belongs)"},
      {R"("host": "mail")", R"("host": 0)", R"("host" holds the number 0 where a text belongs)"},
      {R"("port": 465)", R"("port": [465])", R"("port" holds a list where a 32-bit whole number belongs)"},
  };
  const std::string good = R"({"id": "0badc0de", "name": "Office", "port": 7621, "scanEveryMinutes": 5,
    "interface": "eth0", "extraSubnets": ["10.1.0.0/24"], "lastBeat": "2026-12-15T09:30:00Z",
    "paired": [{"tokenHash": "h1", "device": "Phone", "created": "2026-12-01T08:00:00Z"}],
    "watch": [{"id": "w1", "ip": "192.168.1.20", "port": 554}],
    "rules": {"newDevice": true, "speedTestHours": 6, "quietFrom": 22},
    "smtp": {"host": "mail", "port": 465}})";
  {
    TempDir tmp;
    writeText(tmp.path() + "/config.json", good);
    // The unaltered file must load, so each failure below comes from the one substituted member.
    ASSERT_TRUE(loadConfig(tmp.path(), "host").ok()) << "the good file itself";
  }
  for (const Row& r : rows) {
    // The last occurrence of the member: "port" of the agent comes before
    // those of the watched host and of the mail server.
    std::string text = good;
    const size_t at = std::string_view(r.field) == R"("port": 7621)" ? text.find(r.field) : text.rfind(r.field);
    ASSERT_NE(at, std::string::npos) << r.field;
    // Replacing the member in place keeps every other part of the good file, the paired phone
    // included.
    text.replace(at, std::strlen(r.field), r.bad);
    TempDir tmp;
    writeText(tmp.path() + "/config.json", text);
    auto loaded = loadConfig(tmp.path(), "host");
    ASSERT_FALSE(loaded.ok()) << text;
    // Worked example: "port": 4294967296 is 2^32, outside any 32-bit integer, and the message
    // names the number. -1e99 is reported as -1e+99.
    EXPECT_EQ(loaded.error().message().rfind(std::string("config.json: ") + r.error, 0), 0u)
        << r.bad << ": " << loaded.error().message();
    EXPECT_EQ(fileText(tmp.path() + "/config.json"), text) << r.bad;
  }
}

TEST(ConfigTest, DirectoryThatCannotBeMadeIsAnError) {
  TempDir tmp;
  writeText(tmp.path() + "/file", "x");
  // file/data can't be made, because file is a regular file, so loadConfig fails at its first
  // step.
  EXPECT_FALSE(loadConfig(tmp.path() + "/file/data", "host").ok());
}

TEST(ConfigTest, ValidTokenMatchesTheStoredHashOnly) {
  TempDir tmp;
  auto loaded = loadConfig(tmp.path(), "host");
  ASSERT_TRUE(loaded.ok());
  Config& c = **loaded;
  EXPECT_FALSE(c.validToken("anything"));  // nobody paired
  ASSERT_TRUE(c.addPairing({hashToken("secret-token"), "Phone", Instant()}));
  // An entry whose hash is empty, to show that an empty token still fails.
  ASSERT_TRUE(c.addPairing({"", "Broken", {}}));
  EXPECT_TRUE(c.validToken("secret-token"));
  // One changed letter gives another hash.
  EXPECT_FALSE(c.validToken("secret-tokeN"));
  // The stored hash is not itself a token: it would be hashed again.
  EXPECT_FALSE(c.validToken(hashToken("secret-token")));
  EXPECT_FALSE(c.validToken(""));  // even with an entry whose hash is empty
}

// The phone's changes reach the file at once, the other phones kept in order.
TEST(ConfigTest, PairingsAddedAndRemovedAreSaved) {
  TempDir tmp;
  auto loaded = loadConfig(tmp.path(), "host");
  ASSERT_TRUE(loaded.ok());
  Config& c = **loaded;
  EXPECT_EQ(c.pairedCount(), 0u);
  const Instant at = *Instant::parse("2026-12-15T14:00:00+01:00");
  ASSERT_TRUE(c.addPairing({"hash-a", "Anna's phone", at}).ok());
  ASSERT_TRUE(c.addPairing({"hash-b", "", at}).ok());
  // hash-a a second time: addPairing accepts a repeated hash.
  ASSERT_TRUE(c.addPairing({"hash-a", "Anna's tablet", at}).ok());
  ASSERT_TRUE(c.addPairing({"hash-c", "Ben", at}).ok());
  EXPECT_EQ(c.pairedCount(), 4u);

  auto devices = [&] {
    // readConfig rereads the file and saves nothing, so this shows what is on disk rather than in
    // memory.
    auto reloaded = readConfig(tmp.path(), "host");
    std::string list;
    // A failed reread and an absent list both give "(none)".
    const std::optional<std::vector<Paired>> paired = reloaded.ok() ? (*reloaded)->data().paired : std::nullopt;
    if (!paired) return std::string("(none)");
    for (const Paired& p : *paired) list += p.tokenHash + "/" + p.device + "/" + p.created.text() + ";";
    return list;
  };
  EXPECT_EQ(devices(),
            "hash-a/Anna's phone/2026-12-15T14:00:00+01:00;hash-b//2026-12-15T14:00:00+01:00;"
            "hash-a/Anna's tablet/2026-12-15T14:00:00+01:00;hash-c/Ben/2026-12-15T14:00:00+01:00;");

  // Both hash-a entries go; hash-b and hash-c keep their order.
  ASSERT_TRUE(c.unpair("hash-a").ok());
  EXPECT_EQ(c.pairedCount(), 2u);
  EXPECT_EQ(devices(), "hash-b//2026-12-15T14:00:00+01:00;hash-c/Ben/2026-12-15T14:00:00+01:00;");
  // An unknown hash removes nothing and still succeeds, unlike unpairExisting.
  ASSERT_TRUE(c.unpair("hash-unknown").ok());
  EXPECT_EQ(devices(), "hash-b//2026-12-15T14:00:00+01:00;hash-c/Ben/2026-12-15T14:00:00+01:00;");
}

TEST(ConfigTest, UnpairWithNobodyPairedKeepsTheListAbsent) {
  TempDir tmp;
  auto loaded = loadConfig(tmp.path(), "host");
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE((*loaded)->unpair(hashToken("x")).ok());
  // The save after such an unpair keeps null rather than writing an empty list.
  EXPECT_NE(fileText(tmp.path() + "/config.json").find(R"("paired": null)"), std::string::npos);
}

TEST(ConfigTest, RenameIsSaved) {
  TempDir tmp;
  auto loaded = loadConfig(tmp.path(), "host");
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE((*loaded)->rename("Office PC").ok());
  EXPECT_EQ((*loaded)->name(), "Office PC");
  // A second store read from disk shows that the rename reached the file.
  auto reloaded = readConfig(tmp.path(), "host");
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ((*reloaded)->name(), "Office PC");
}

// A change is kept only once it is saved: the running agent never holds a
// pairing, a name or a watched host that the next start would not know, and
// the error goes back to the caller.
TEST(ConfigTest, AChangeIsKeptOnlyOnceItIsSaved) {
  TempDir tmp;
  bool diskFull = false;
  // readConfig, not loadConfig, so this writer decides every save; the flag turns it into a
  // failing disk.
  auto loaded = readConfig(tmp.path(), "host", [&](const std::string& path, std::string_view text) -> Status {
    if (diskFull) return Error("disk full");
    return writeFileAtomically(path, text);
  });
  ASSERT_TRUE(loaded.ok());
  Config& c = **loaded;
  ASSERT_TRUE(c.addPairing({hashToken("kept"), "Phone", Instant()}).ok());
  // The first Save writes a file to compare against once writes fail.
  ASSERT_TRUE(c.Save().ok());
  const std::string before = fileText(tmp.path() + "/config.json");

  diskFull = true;
  // The writer's message reaches the caller unchanged.
  const Status added = c.addPairing({hashToken("tok"), "Phone", Instant()});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message(), "disk full");
  EXPECT_FALSE(c.validToken("tok"));
  EXPECT_FALSE(c.rename("Den").ok());
  // "host" is defaultAgentName of the host name given to readConfig.
  EXPECT_EQ(c.name(), "host");
  EXPECT_FALSE(c.unpair(hashToken("kept")).ok());
  EXPECT_TRUE(c.validToken("kept"));
  EXPECT_FALSE(c.setRules(Rules{}).ok());
  // Rules{} would turn newDevice off; the default stays on because the save failed.
  EXPECT_TRUE(c.rules().newDevice);
  EXPECT_FALSE(c.mergeWatch({{"w", "Door", "192.168.1.20", 554, "camera"}}).ok());
  EXPECT_TRUE(c.watchList().empty());
  EXPECT_FALSE(c.beat(*Instant::parse("2026-12-15T14:00:00+01:00")).ok());
  // The zero Instant stays, since the heartbeat's save failed.
  EXPECT_TRUE(c.lastBeat().isZero());
  EXPECT_EQ(c.pairedCount(), 1u);
  // Not one of the failed changes reached the file.
  EXPECT_EQ(fileText(tmp.path() + "/config.json"), before);

  diskFull = false;
  // Once writes succeed, the same change goes through: the failures left nothing stuck.
  ASSERT_TRUE(c.rename("Den").ok());
  EXPECT_EQ(c.name(), "Den");
}

// An update can't change what the running agent reads without a lock.
TEST(ConfigTest, AnUpdateLeavesTheSettingsAsTheyWere) {
  ConfigData data;
  data.settings.id = "abc";
  data.settings.scanEveryMinutes = 5;
  data.name = "Office";
  // Built from data alone, this store has no FileWriter, so its updates apply without any file.
  Config c(data);
  ASSERT_TRUE(c.update([](ConfigData& d) {
    d.settings.id = "changed";
    d.settings.scanEveryMinutes = 1;
    d.name = "Den";
  }));
  // The edit of the settings was undone; the edit of the name was kept.
  EXPECT_EQ(c.settings().id, "abc");
  EXPECT_EQ(c.settings().scanEveryMinutes, 5);
  EXPECT_EQ(c.name(), "Den");
}

TEST(ConfigTest, HashTokenIsLowercaseSha256) {
  // Both values are fixed 64-digit lowercase hex strings; the one for "abc" is also what
  // deps_check expects from OpenSSL.
  EXPECT_EQ(hashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ConfigTest, DataDirFromTheEnvironment) {
  TempDir service;
  const std::string missing = service.path() + "/missing";
  // BRIMOL_DATA wins even when ProgramData is set too.
  EXPECT_EQ(dataDir(FakeEnvironment{{"BRIMOL_DATA", "/srv/b"}, {"ProgramData", "C:/PD"}}, service.path()), "/srv/b");
  EXPECT_EQ(dataDir(FakeEnvironment{{"ProgramData", "/pd"}}, service.path()), "/pd/Brimol Agent");
  // With neither set, the installed service's directory once it exists.
  EXPECT_EQ(dataDir(FakeEnvironment(), service.path()), service.path());
  // A service directory that does not exist is skipped, leaving ".".
  EXPECT_EQ(dataDir(FakeEnvironment(), missing), ".");
}

TEST(ConfigTest, AgentPortFallsBackTo7621) {
  // BRIMOL_DATA points at the temp directory, so agentPort reads its config.json.
  TempDir tmp;
  FakeEnvironment env({{"BRIMOL_DATA", tmp.path()}});
  struct Row {
    const char* file;
    int port;
  } rows[] = {{R"({"port":8000})", 8000},   {R"({"port":-1})", 7621},         {R"({"port":1})", 1},
              {R"({"port":65534})", 65534}, {R"({"port":65535})", 7621},  // the dashboard, one above, has no port
              {R"({"port":70000})", 7621},  {R"({"port":2147483647})", 7621}, {"{oops", 7621}};
  // 1 and 65534 are the bounds that are kept; -1, 65535, 70000 and 2147483647 fall back, and
  // "{oops" fails to decode and falls back too.
  for (const Row& r : rows) {
    // The same file is rewritten for each row, so each agentPort call reads that row's text.
    writeText(tmp.path() + "/config.json", r.file);
    EXPECT_EQ(agentPort(env), r.port) << r.file;
  }
  writeText(tmp.path() + "/file", "x");
  // A data directory beneath a regular file can't be read at all, and the port still falls back.
  EXPECT_EQ(agentPort(FakeEnvironment{{"BRIMOL_DATA", tmp.path() + "/file/sub"}}), 7621);
}

// Console commands may run with other rights than the agent (sudo): reading
// the port writes nothing, so it can't take the user's file over.
TEST(ConfigTest, AgentPortWritesNothing) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/data";
  EXPECT_EQ(agentPort(FakeEnvironment{{"BRIMOL_DATA", dir}}), 7621);
  // No directory appeared: configuredPort reads through readConfig and never creates or saves.
  EXPECT_FALSE(std::filesystem::exists(dir));

  std::filesystem::create_directories(dir);
  writeText(dir + "/config.json", R"({"port":8000})");
  EXPECT_EQ(configuredPort(dir), 8000);
  // The file keeps its one-key text; a loadConfig would have rewritten it with every default.
  EXPECT_EQ(fileText(dir + "/config.json"), R"({"port":8000})");
}

// A config.json that exists but can't be read stops the load; it is not
// replaced by a fresh one (which would unpair every phone).
TEST(ConfigTest, UnreadableFileIsAnErrorAndStaysAsItIs) {
  TempDir tmp;
  const std::string file = tmp.path() + "/config.json";
  // A directory in the file's place can't be read as a file, whoever runs
  // the test (permission bits don't stop root).
  std::filesystem::create_directories(file);
  auto loaded = loadConfig(tmp.path(), "host");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message().rfind("config.json: ", 0), 0u) << loaded.error().message();
  // The load failed on reading, and the directory is still there: nothing was saved over it.
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

// The heartbeat saves every minute and token checks come with every API
// request: a save must not keep readers waiting on the disk.
TEST(ConfigTest, ReadersDoNotWaitForASavesWrite) {
  TempDir tmp;
  std::mutex mu;
  std::condition_variable changed;
  bool inWrite = false, release = false;
  // loadConfig first leaves a file on disk for the second store, whose writer blocks inside each
  // write until it is released.
  auto loaded = loadConfig(tmp.path(), "host");
  ASSERT_TRUE(loaded.ok());
  auto held = readConfig(tmp.path(), "host", [&](const std::string& path, std::string_view text) {
    std::unique_lock lock(mu);
    inWrite = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    lock.unlock();
    return writeFileAtomically(path, text);
  });
  ASSERT_TRUE(held.ok());
  Config& c = **held;
  // beat holds saveMu_ across the blocked write, the very window readers must not wait through.
  std::thread saver([&] { EXPECT_TRUE(c.beat(*Instant::parse("2026-12-15T14:00:00+01:00")).ok()); });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return inWrite; });
  }
  // The save is inside its write now. A reader finishes, or the write is let
  // go after a while so that the test ends either way.
  std::atomic<bool> read{false};
  // validToken and rules take only mu_; if either needed saveMu_, it would stay blocked behind the
  // saver until the two-second timeout.
  std::thread reader([&] {
    (void)c.validToken("abc");
    (void)c.rules();
    read = true;
    std::lock_guard lock(mu);
    changed.notify_all();
  });
  {
    std::unique_lock lock(mu);
    // wait_for bounds the wait, so a blocked reader fails the expectation rather than hanging the
    // test.
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return read.load(); });
    EXPECT_TRUE(read) << "a reader waited for the save's write";
    // The write is released in every case so that saver finishes and the joins can't hang.
    release = true;
    changed.notify_all();
  }
  saver.join();
  reader.join();
  // The beat was swapped in only after its write returned, and the file holds it too.
  EXPECT_EQ(c.lastBeat().text(), "2026-12-15T14:00:00+01:00");
  EXPECT_NE(fileText(tmp.path() + "/config.json").find(R"("lastBeat": "2026-12-15T14:00:00+01:00")"),
            std::string::npos);
}

TEST(ConfigTest, ConcurrentSavesLeaveACompleteFile) {
  TempDir tmp;
  auto loaded = loadConfig(tmp.path(), "host");
  ASSERT_TRUE(loaded.ok());
  Config& c = **loaded;
  std::vector<std::thread> writers;
  // Four threads, fifty rename-and-Save rounds each, all on the same store.
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&c, w] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(c.rename("writer-" + std::to_string(w)).ok());
        EXPECT_TRUE(c.Save().ok());
      }
    });
  }
  for (auto& t : writers) t.join();
  auto reloaded = loadConfig(tmp.path(), "host");
  ASSERT_TRUE(reloaded.ok()) << reloaded.error().message();
  // saveMu_ orders the writes, so the reloaded file is a whole one holding one writer's name;
  // which writer's is not fixed.
  EXPECT_EQ((*reloaded)->name().rfind("writer-", 0), 0u);
}

}  // namespace
}  // namespace brimol
