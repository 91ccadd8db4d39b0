// Uses each library of the windows/386 build once, the way the agent does,
// so that linking it proves the headers and static libraries fit together.
// Under Wine it runs as an ordinary gtest program.
#include <boost/asio/ssl.hpp>
#include <curl/curl.h>
#include <expat.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <re2/re2.h>
#include <zlib.h>

#include <array>
#include <string>
#include <string_view>

namespace {

std::string sha256Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

TEST(DepsCheck, OpenSslSha256) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DepsCheck, AsioTlsServerContextOnOpenSsl) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
  EXPECT_EQ(SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION), 1);
}

TEST(DepsCheck, CurlSpeaksHttpsAndSmtpsOverOpenSsl) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_THAT(info->ssl_version, testing::StartsWith("OpenSSL/3"));
  EXPECT_NE(info->libz_version, nullptr);
  std::string protocols;
  for (const char* const* p = info->protocols; *p != nullptr; ++p) protocols += std::string(*p) + " ";
  EXPECT_THAT(protocols, testing::HasSubstr("https "));
  EXPECT_THAT(protocols, testing::HasSubstr("smtps "));
  EXPECT_THAT(protocols, testing::Not(testing::HasSubstr("ftp ")));
}

TEST(DepsCheck, Re2CaseInsensitiveMatch) {
  EXPECT_TRUE(RE2::FullMatch("HIKVISION DS-2CD", R"((?i)hikvision\s+ds-\w+)"));
}

// Namespace processing puts the namespace URI before the local name; the
// parser takes its hash salt from the system's random source (rand_s).
TEST(DepsCheck, ExpatReadsNamespacedElements) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  ASSERT_NE(parser, nullptr);
  std::string first;
  XML_SetUserData(parser, &first);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char**) {
    auto* seen = static_cast<std::string*>(data);
    if (seen->empty()) *seen = name;
  });
  const std::string_view xml = "<root xmlns='urn:x'><a/></root>";
  EXPECT_EQ(XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE), XML_STATUS_OK);
  EXPECT_EQ(first, "urn:x root");
  XML_ParserFree(parser);
}

TEST(DepsCheck, ZlibCrc32) {
  const std::string_view abc = "abc";
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(abc.data()), static_cast<uInt>(abc.size())), 0x352441c2u);
}

TEST(DepsCheck, JsonKeepsFieldOrder) {
  nlohmann::ordered_json j;
  j["b"] = 1;
  j["a"] = 2;
  EXPECT_EQ(j.dump(), R"({"b":1,"a":2})");
}

}  // namespace
