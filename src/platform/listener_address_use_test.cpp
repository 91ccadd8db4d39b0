#include "platform/listener_address_use.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(ListenerAddressUseTest, SetsReuseAddressOnASocket) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int on = 0;
  socklen_t length = sizeof on;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, &length), 0);
  // The option starts off, so the later check shows that the call set it.
  ASSERT_EQ(on, 0);
  EXPECT_TRUE(setListenerAddressUse(static_cast<std::uintptr_t>(fd)));
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, &length), 0);
  EXPECT_NE(on, 0);
  ::close(fd);
}

// A pipe end is a descriptor but not a socket, so setsockopt fails, and the message must name the
// option.
TEST(ListenerAddressUseTest, FailsOnWhatIsNotASocket) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const Status s = setListenerAddressUse(static_cast<std::uintptr_t>(pipeEnds[0]));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("SO_REUSEADDR"), std::string::npos) << s.error().message();
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace brimol
