#include "platform/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brimol {
namespace {

// A listener on an ephemeral loopback port; nothing is sent anywhere.
TEST(PortProbeTest, HeldPortCannotBeTakenFreedPortCan) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const int port = ntohs(a.sin_port);

  EXPECT_FALSE(canListenTcp(port));
  ::close(fd);
  EXPECT_TRUE(canListenTcp(port));
  EXPECT_FALSE(canListenTcp(-1));
  EXPECT_FALSE(canListenTcp(70000));
}

}  // namespace
}  // namespace brimol
