/*
 * Checks that pagePolicy names by hash only the first attribute-free inline script and style
 * blocks, and that pageReply sets status, content type, body and its two headers without adding
 * caching ones.
 */
#include "http/page_reply.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

// The hashes were made apart from the code under test:
//   printf 'b' | openssl dgst -sha256 -binary | base64
constexpr char kHashOfA[] = "'sha256-ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs='";
constexpr char kHashOfB[] = "'sha256-PiPoFgA5WUoziU9lZOGxNIu9egCI1CxKy3PurtWcAJ0='";

TEST(PagePolicyTest, NamesThePagesOwnInlineBlocksOnly) {
  struct Case {
    const char* html;
    std::string script;
    std::string style;
  };
  // An unclosed block, or a tag with attributes, gives 'none'. Of two <style> blocks, only the
  // first is hashed.
  const Case cases[] = {
      {"<style>a</style><p>x</p><script>b</script>", kHashOfB, kHashOfA},
      {"<style>a</style><style>b</style>", "'none'", kHashOfA},
      {"<p>no code</p>", "'none'", "'none'"},
      {"<script>b", "'none'", "'none'"},
      {"<script src=\"x.js\"></script>", "'none'", "'none'"},
  };
  for (const Case& c : cases) {
    const std::string policy = pagePolicy(c.html);
    EXPECT_NE(policy.find("script-src " + c.script + ";"), std::string::npos) << c.html << "\n" << policy;
    EXPECT_NE(policy.find("style-src " + c.style + ";"), std::string::npos) << c.html << "\n" << policy;
    // rfind from position 0 checks that the policy begins with default-src.
    EXPECT_EQ(policy.rfind("default-src 'none';", 0), 0u) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  }
}

TEST(PageReplyTest, HtmlWithItsPolicy) {
  const HttpReply reply = pageReply("<p>hi</p>", "default-src 'none'", 403);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(reply.body, "<p>hi</p>");
  // The lower-case name expects hasHeader to match header names regardless of case.
  EXPECT_TRUE(hasHeader(reply, "content-security-policy"));
  EXPECT_TRUE(hasHeader(reply, "X-Content-Type-Options"));
  EXPECT_FALSE(hasHeader(reply, "Cache-Control"));
}

}  // namespace
}  // namespace brimol
