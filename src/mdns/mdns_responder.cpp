#include "mdns/mdns_responder.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/unicast.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/core.h>

#include "common/result.h"
#include "mdns/mdns_answer.h"
#include "mdns/mdns_reply.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace brimol {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr unsigned short kMdnsUdpPort = 5353;
const asio::ip::address_v4 kMdnsGroup({224, 0, 0, 251});

// Unasked announcements, counted from the start: RFC 6762 section 8.3 asks
// for at least two, one second or more apart, the gap doubling.
constexpr std::array kAnnouncements = {2s, 6s, 12s};

// The largest mDNS message (RFC 6762 section 17); a longer datagram is cut
// and read as far as it goes.
constexpr size_t kReceiveBufferBytes = 9000;

// RFC 6762 section 11: responses go out with an IP TTL of 255, multicast
// and unicast alike, and a receiver may take a smaller one as coming from
// off the link.
constexpr int kResponseHops = 255;

// The socket set up for mDNS, or what went wrong and where.
Result<udp::socket> openMdnsSocket(asio::io_context& loop) {
  udp::socket socket(loop);
  error_code ec;
  auto failed = [&](std::string_view step) { return Error(fmt::format("{}: {}", step, ec.message())); };
  socket.open(udp::v4(), ec);
  if (ec) return failed("open");
  // Other responders on this computer hold the port too; each gets a copy
  // of every multicast datagram.
  socket.set_option(udp::socket::reuse_address(true), ec);
  if (ec) return failed("open");
  socket.bind(udp::endpoint(asio::ip::address_v4::any(), kMdnsUdpPort), ec);
  if (ec) return failed(fmt::format("bind 0.0.0.0:{}", kMdnsUdpPort));
  socket.set_option(asio::ip::multicast::enable_loopback(false), ec);
  if (!ec) socket.set_option(asio::ip::multicast::hops(kResponseHops), ec);
  if (!ec) socket.set_option(asio::ip::unicast::hops(kResponseHops), ec);
  if (ec) return failed("open");
  socket.set_option(asio::ip::multicast::join_group(kMdnsGroup), ec);
  if (ec) return failed("join " + kMdnsGroup.to_string());
  return socket;
}

class Responder {
 public:
  Responder(asio::io_context& loop, udp::socket socket, const Agent& agent, const Clock& clock)
      : socket_(std::move(socket)),
        announcer_(loop),
        agent_(agent),
        clock_(clock),
        started_(std::chrono::steady_clock::now()) {}

  void start() {
    receive();
    announceNext();
  }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_), peer_, [this](error_code ec, size_t length) {
      // A datagram longer than the buffer is cut without an error on POSIX
      // systems; Windows reports it, and it is cut all the same.
      if (ec == asio::error::message_size) ec = {};
      if (ec) {
        if (ec != asio::error::operation_aborted) logf("mdns: receive: {}", ec.message());
        close();
        return;
      }
      if (auto reply = mdnsReply(std::span(buffer_.data(), length), peer_.port(), clock_.steadyNow(), pace_, agent_)) {
        send(reply->message, reply->destination == MdnsDestination::querier ? peer_ : groupEndpoint());
      }
      receive();
    });
  }

  void announceNext() {
    if (next_ == kAnnouncements.size()) return;
    announcer_.expires_at(started_ + kAnnouncements[next_++]);
    announcer_.async_wait([this](error_code ec) {
      if (ec) return;
      if (pace_.take(clock_.steadyNow())) {
        if (auto answer = mdnsAnswer(agent_)) send(*answer, groupEndpoint());
      }
      announceNext();
    });
  }

  static udp::endpoint groupEndpoint() { return udp::endpoint(kMdnsGroup, kMdnsUdpPort); }

  void send(const std::vector<uint8_t>& message, const udp::endpoint& to) {
    error_code ignored;  // a lost answer is asked again, or announced again
    socket_.send_to(asio::buffer(message), to, 0, ignored);
  }

  void close() {
    error_code ignored;
    socket_.close(ignored);
    announcer_.cancel();
  }

  udp::socket socket_;
  asio::steady_timer announcer_;
  const Agent& agent_;
  const Clock& clock_;
  MdnsMulticastPace pace_;  // of answers and announcements alike
  const std::chrono::steady_clock::time_point started_;
  size_t next_ = 0;  // the next of kAnnouncements
  std::array<uint8_t, kReceiveBufferBytes> buffer_;
  udp::endpoint peer_;  // filled by each receive; unicast answers go to it
};

}  // namespace

void runMdnsResponder(std::stop_token stop, const Agent& agent, const Clock& clock) {
  asio::io_context loop(1);
  Result<udp::socket> socket = openMdnsSocket(loop);
  if (!socket) {
    logf("mdns: {} (the app can still pair by IP)", socket.error().message());
    return;
  }
  Responder responder(loop, std::move(*socket), agent, clock);
  responder.start();
  std::stop_callback onStop(stop, [&loop] { loop.stop(); });
  loop.run();
}

}  // namespace brimol
