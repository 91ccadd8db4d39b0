/*
 * Tests building and reading of the single-device mDNS queries. Built queries are checked by
 * parsing their questions back out with readName. Replies are written as hex wire text from fixed
 * record pieces. Each reply case checks whether the reply is accepted and exactly what it adds:
 * reverse name, service host, model and service types. Other tests cover the host-name preference,
 * the cap and deduplication of services, and reading every truncation of a full reply.
 */
#include "monitor/mdns_device_query.h"

#include <gtest/gtest.h>

#include "common/dns_name.h"
#include "testing/wire_text.h"

namespace brimol {
namespace {

using test::wire;

constexpr uint32_t kDevice = 0xC0A84D05;  // 192.168.77.5
constexpr uint16_t kId = 0x1234;

// The questions of a query: each name with its type.
std::vector<std::pair<std::string, int>> questionsOf(const std::vector<uint8_t>& query) {
  std::vector<std::pair<std::string, int>> questions;
  // The question count is the big-endian word at header bytes 4 and 5, and the questions begin
  // after the 12-byte header.
  const int count = (query[4] << 8) | query[5];
  size_t at = 12;
  for (int i = 0; i < count; ++i) {
    const ReadName name = readName(query, at);
    questions.emplace_back(name.name, (query[name.next] << 8) | query[name.next + 1]);
    // Each question ends in a 2-byte type and a 2-byte class, so the next name starts 4 bytes on.
    // Ending exactly at the query's size shows nothing trails the questions.
    at = name.next + 4;
  }
  EXPECT_EQ(at, query.size());
  return questions;
}

TEST(MdnsDeviceQueryTest, TheFirstQueryAsksForTheReverseNameAndTheServiceTypes) {
  const std::vector<uint8_t> query = mdnsFirstQuery(kId, kDevice);
  EXPECT_EQ(std::vector<uint8_t>(query.begin(), query.begin() + 12), wire("1234 0000 0002 0000 0000 0000"));
  // The reverse name lists the address's bytes low first, so 0xC0A84D05 gives 5.77.168.192.
  const std::vector<std::pair<std::string, int>> want = {{"5.77.168.192.in-addr.arpa.", 12},
                                                         {"_services._dns-sd._udp.local.", 12}};
  EXPECT_EQ(questionsOf(query), want);
}

TEST(MdnsDeviceQueryTest, TheFollowUpAsksForEachServiceAndTheModelOfTheHost) {
  MdnsDeviceAnswers known;
  // With no services and no host name there is nothing to ask, so no query is built.
  EXPECT_TRUE(mdnsFollowUpQuery(kId, known).empty());

  known.services = {"_ipp._tcp", "_http._tcp"};
  std::vector<std::pair<std::string, int>> want = {{"_ipp._tcp.local.", 12}, {"_http._tcp.local.", 12}};
  EXPECT_EQ(questionsOf(mdnsFollowUpQuery(kId, known)), want);

  // A host name without a model adds the device-info TXT question, type 16, after the service
  // PTRs.
  known.serviceHost = "Office-Printer";
  want.emplace_back("Office-Printer._device-info._tcp.local.", 16);
  EXPECT_EQ(questionsOf(mdnsFollowUpQuery(kId, known)), want);

  // Once the model is known, only the service PTRs remain.
  known.model = "LaserJet";  // known already: not asked again
  want.pop_back();
  EXPECT_EQ(questionsOf(mdnsFollowUpQuery(kId, known)), want);

  known.services.clear();
  for (int i = 0; i < 12; ++i) known.services.push_back("_s" + std::to_string(i) + "._tcp");
  // Twelve services are known, but only the first kMaxFollowedServices are asked.
  EXPECT_EQ(questionsOf(mdnsFollowUpQuery(kId, known)).size(), kMaxFollowedServices);
}

// A response header with ID 1234, flags 8400 and the given counts, then
// the records.
std::vector<uint8_t> response(std::string_view counts, std::string_view records) {
  return wire("1234 8400 " + std::string(counts) + " " + std::string(records));
}

// Records as a responder writes them (classes with the cache-flush bit,
// TTL 120), the names in full unless the case shows compression.
constexpr std::string_view kReversePtr =
    "01 '5' 02 '77' 03 '168' 03 '192' 07 'in-addr' 04 'arpa' 00 000C 8001 00000078 0016"
    "  0E 'Office-Printer' 05 'local' 00";
constexpr std::string_view kServiceTypesPtr =
    "09 '_services' 07 '_dns-sd' 04 '_udp' 05 'local' 00 000C 0001 00000078 0011"
    "  04 '_IPP' 04 '_tcp' 05 'local' 00";
// Instance "Office Printer._ipp._tcp.local." at offset 12, its SRV target
// "Office-Printer.local." after 6 bytes of priority, weight and port.
constexpr std::string_view kSrv =
    "0E 'Office Printer' 04 '_ipp' 04 '_tcp' 05 'local' 00 0021 8001 00000078 001C"
    "  0000 0000 0277 0E 'Office-Printer' 05 'local' 00";
constexpr std::string_view kDeviceInfoTxt =
    "0E 'Office-Printer' 0C '_device-info' 04 '_tcp' 05 'local' 00 0010 8001 00001194 0018"
    "  08 'txtvers=' 0E 'model=LaserJet'";

TEST(MdnsDeviceQueryTest, ReadsWhatEachRecordTells) {
  struct Case {
    std::string name;
    std::vector<uint8_t> reply;
    bool replied;
    MdnsDeviceAnswers want;
  };
  // Each case names only the answer fields it expects; the rest stay empty. The first case echoes
  // a question before its answer, which the reader skips. The lying-count cases show the reader
  // stops at the datagram's end yet still reads the records present. A foreign ID, a query and a
  // short header are refused. "_IPP" is lowered, and a type without a leading underscore or
  // another address's reverse name adds nothing.
  const std::vector<Case> cases = {
      {"reverse name",
       response("0001 0001 0000 0000", "00 000C 0001 " + std::string(kReversePtr)),
       true,
       {.reverseName = "Office-Printer"}},
      {"service types, lower-cased",
       response("0000 0001 0000 0000", kServiceTypesPtr),
       true,
       {.services = {"_ipp._tcp"}}},
      {"SRV host and its service",
       response("0000 0001 0000 0000", kSrv),
       true,
       {.serviceHost = "Office-Printer", .services = {"_ipp._tcp"}}},
      {"model from device-info", response("0000 0001 0000 0000", kDeviceInfoTxt), true, {.model = "LaserJet"}},
      {"SRV target compressed to the owner's labels",
       response("0000 0001 0000 0000",
                "0E 'Office Printer' 04 '_ipp' 04 '_tcp' 05 'local' 00 0021 8001 00000078 000D"
                "  0000 0000 0277 04 'host' C0 25"),
       true,
       {.serviceHost = "host", .services = {"_ipp._tcp"}}},
      {"everything, the additional section too",
       response("0000 0002 0000 0002", std::string(kReversePtr) + std::string(kServiceTypesPtr) + std::string(kSrv) +
                                           std::string(kDeviceInfoTxt)),
       true,
       {"Office-Printer", "Office-Printer", "LaserJet", {"_ipp._tcp"}}},
      {"the reverse name of another address",
       response("0000 0001 0000 0000",
                "01 '6' 02 '77' 03 '168' 03 '192' 07 'in-addr' 04 'arpa' 00 000C 8001 00000078 0007"
                "  05 'Other' 00"),
       true,
       {}},
      {"counts that claim more than is there", response("FFFF FFFF FFFF FFFF", kServiceTypesPtr), true, {}},
      {"answers past questions that claim more",
       response("0000 FFFF FFFF FFFF", kServiceTypesPtr),
       true,
       {.services = {"_ipp._tcp"}}},
      {"another ID", wire("4321 8400 0000 0001 0000 0000 " + std::string(kServiceTypesPtr)), false, {}},
      {"a query, not a response", wire("1234 0000 0000 0001 0000 0000 " + std::string(kServiceTypesPtr)), false, {}},
      {"shorter than a header", wire("1234 84"), false, {}},
      {"a service type that is no service type",
       response("0000 0001 0000 0000",
                "09 '_services' 07 '_dns-sd' 04 '_udp' 05 'local' 00 000C 0001 00000078 0010"
                "  03 'ipp' 04 '_tcp' 05 'local' 00"),
       true,
       {}},
  };
  // Every field is compared, so each case also shows nothing else was added.
  for (const Case& c : cases) {
    MdnsDeviceAnswers got;
    EXPECT_EQ(readMdnsReply(c.reply, kId, kDevice, got), c.replied) << c.name;
    EXPECT_EQ(got.reverseName, c.want.reverseName) << c.name;
    EXPECT_EQ(got.serviceHost, c.want.serviceHost) << c.name;
    EXPECT_EQ(got.model, c.want.model) << c.name;
    EXPECT_EQ(got.services, c.want.services) << c.name;
  }
}

// hostName prefers the PTR's reverse name over the SRV host once both are known.
TEST(MdnsDeviceQueryTest, TheReverseNameComesBeforeTheServicesHost) {
  MdnsDeviceAnswers answers;
  answers.serviceHost = "from-srv";
  EXPECT_EQ(answers.hostName(), "from-srv");
  answers.reverseName = "from-ptr";
  EXPECT_EQ(answers.hostName(), "from-ptr");
}

TEST(MdnsDeviceQueryTest, KeepsEachServiceOnceAndAtMostSixteen) {
  MdnsDeviceAnswers answers;
  // Forty replies cycle through twenty types, each told twice. Only the first sixteen distinct
  // ones, _s0 through _s15, are kept, in the order told.
  for (int i = 0; i < 40; ++i) {
    const std::string type = "_s" + std::to_string(i % 20) + "._tcp.local.";
    std::vector<uint8_t> name = encodeName(type);
    std::vector<uint8_t> reply =
        response("0000 0001 0000 0000", "09 '_services' 07 '_dns-sd' 04 '_udp' 05 'local' 00 000C 0001 00000078");
    reply.push_back(0);
    reply.push_back(static_cast<uint8_t>(name.size()));
    reply.insert(reply.end(), name.begin(), name.end());
    readMdnsReply(reply, kId, kDevice, answers);
  }
  ASSERT_EQ(answers.services.size(), kMaxMdnsServices);
  EXPECT_EQ(answers.services.front(), "_s0._tcp");
  EXPECT_EQ(answers.services.back(), "_s15._tcp");
}

TEST(MdnsDeviceQueryTest, EveryCutOfAReplyIsReadSafely) {
  const std::vector<uint8_t> whole =
      response("0000 0002 0000 0002", std::string(kReversePtr) + std::string(kServiceTypesPtr) + std::string(kSrv) +
                                          std::string(kDeviceInfoTxt));
  // Every prefix of the full reply is read, from empty to whole.
  for (size_t length = 0; length <= whole.size(); ++length) {
    MdnsDeviceAnswers got;
    // The result is ignored: short prefixes are refused, longer ones are read in part.
    readMdnsReply(std::span(whole).first(length), kId, kDevice, got);
    // A cut reply tells at most what the whole one does.
    if (!got.reverseName.empty()) {
      EXPECT_EQ(got.reverseName, "Office-Printer") << length;
    }
    if (!got.model.empty()) {
      EXPECT_EQ(got.model, "LaserJet") << length;
    }
    // The whole reply tells one distinct type, _ipp._tcp, through both the types PTR and the SRV
    // owner, so no prefix may yield more.
    EXPECT_LE(got.services.size(), 1u) << length;
  }
}

}  // namespace
}  // namespace brimol
