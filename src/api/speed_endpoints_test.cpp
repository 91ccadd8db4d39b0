/*
 * Checks downloadSize against a table of queries, then drains a streamed download in slices of at
 * most 300 bytes.
 */
#include "api/speed_endpoints.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(DownloadSizeTest, CountRules) {
  // 25 MiB: 25 × 1024 × 1024.
  constexpr uint64_t kDefault = 26214400;
  struct Case {
    const char* query;
    uint64_t bytes;
  };
  // The %2B case gives 42, so the value is decoded before its sign is read; when "bytes" appears
  // twice, only the first counts.
  const Case cases[] = {
      {"bytes=0", 0},
      {"", 0},
      {"bytes=", 0},
      {"bytes=abc", 0},
      {"bytes=12x", 0},
      {"bytes=0x10", 0},
      {"bytes= 5", 0},
      {"bytes=1.5", 0},
      {"bytes=1048576", 1048576},
      {"bytes=%2B42", 42},
      {"bytes=-0", 0},
      {"bytes=1073741824", 1073741824},
      {"bytes=1073741825", kDefault},
      {"bytes=-1", kDefault},
      {"bytes=9223372036854775807", kDefault},
      {"bytes=9223372036854775808", kDefault},
      {"bytes=-9223372036854775809", kDefault},
      {"bytes=99999999999999999999999", kDefault},
      {"bytes=99999999999999999999999x", 0},
      {"bytes=7&bytes=9", 7},
      {"t=tok&bytes=3", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(downloadSize(c.query), c.bytes) << c.query;
}

TEST(SpeedDownTest, StreamsZerosOfTheCount) {
  HttpRequest r;
  r.query = "bytes=1000";
  const HttpReply reply = handleSpeedDown(r);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/octet-stream");
  EXPECT_TRUE(reply.body.empty());
  ASSERT_TRUE(reply.streamed);
  ASSERT_EQ(reply.streamed->size(), 1000u);
  std::string streamed;
  // An empty slice ends the loop; the 1000 bytes arrive as 300, 300, 300 and 100.
  for (std::span<const char> piece; !(piece = reply.streamed->next(300)).empty();) {
    EXPECT_LE(piece.size(), 300u);
    streamed.append(piece.data(), piece.size());
  }
  EXPECT_EQ(streamed, std::string(1000, '\0'));
}

}  // namespace
}  // namespace brimol
