/*
 * Checks statusText for common statuses, each followed by its reason phrase. Codes with no phrase
 * in the table (418, 599, 0) must come out as the bare number.
 */
#include "common/http_status.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(HttpStatusTest, StatusWithItsReasonPhrase) {
  const std::pair<int, std::string> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {408, "408 Request Timeout"},
      {413, "413 Content Too Large"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      // Without a phrase in the table, the number alone.
      {418, "418"},
      {599, "599"},
      {0, "0"},
  };
  // The status is streamed on failure, so a mismatch names the code that broke.
  for (const auto& [status, want] : cases) EXPECT_EQ(statusText(status), want) << status;
}

}  // namespace
}  // namespace brimol
