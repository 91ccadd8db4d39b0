// Loopback sockets for tests that need a port to talk to or to be refused.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimol::test {

// A socket on an ephemeral loopback port. Listening, its connections
// complete in the kernel whether or not anyone accepts them; bound only, it
// refuses them and keeps anything else from taking the port.
class LoopbackListener {
 public:
  enum Mode { kListening, kBoundOnly };

  explicit LoopbackListener(Mode mode = kListening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        (mode == kBoundOnly || listen(fd_, 8) == 0) &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }  // 0 when the socket could not be set up

  // Whether a connection is waiting to be accepted.
  bool connectionPending() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A socket that connected to 127.0.0.1:`port` (the result true) or tried to
// (false), each receive on it bounded to 5 s. The caller closes it.
inline bool connectToLoopback(int port, int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A loopback port that refuses connections for as long as the object lives:
// bound, so that nothing else takes it, but not listening.
class ClosedPort {
 public:
  int port() const { return socket_.port(); }  // 0 when no port could be bound

 private:
  LoopbackListener socket_{LoopbackListener::kBoundOnly};
};

}  // namespace brimol::test
