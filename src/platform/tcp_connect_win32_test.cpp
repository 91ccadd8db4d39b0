// The attempts at once through Winsock, on loopback: an open port and a
// closed one.
#include "platform/tcp_connect.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/socket_library.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// A loopback socket on an ephemeral port, listening or only bound; its port
// is 0 when it could not be set up.
struct LoopbackSocket {
  explicit LoopbackSocket(bool listening) {
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        (!listening || listen(s, 8) == 0) && getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~LoopbackSocket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  SOCKET s;
  int port = 0;
};

TEST(TcpConnectEachTest, EachPortWithItsOwnOutcome) {
  ASSERT_TRUE(startSocketLibrary());
  const LoopbackSocket open(true);
  const LoopbackSocket closed(false);
  ASSERT_NE(open.port, 0);
  ASSERT_NE(closed.port, 0);
  EXPECT_EQ(tcpConnectEach("127.0.0.1", {closed.port, open.port}, 5s),
            (std::vector<ConnectOutcome>{ConnectOutcome::refused, ConnectOutcome::connected}));
  // A name is never looked up.
  EXPECT_EQ(tcpConnectEach("localhost", {open.port}, 5s), std::vector<ConnectOutcome>{ConnectOutcome::failed});
}

}  // namespace
}  // namespace brimol
