#include "http/http_session.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "common/http_status.h"
#include "http/connection_registry.h"
#include "http/http_date.h"
#include "http/later_replies.h"
#include "http/router.h"

namespace brimol {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The most of a streamed body asked for and written at once.
constexpr size_t kStreamedPiece = 256 * 1024;

// Where request bodies are read: kept ones are copied out, dropped ones are
// overwritten. One per thread, made on its first use there, so only the
// event-loop threads hold one (a thread_local array would be set up in
// every thread of the process). A session runs on one thread and reads into
// it only inside its own completion.
constexpr size_t kBodyChunk = 64 * 1024;
std::span<char> bodyScratch() {
  thread_local const std::unique_ptr<char[]> scratch = std::make_unique_for_overwrite<char[]>(kBodyChunk);
  return {scratch.get(), kBodyChunk};
}

// After a reply whose request was not read to its end, the time the
// connection keeps reading and dropping what the client still sends, so
// that closing does not reset the connection before the reply has arrived.
constexpr auto kLingerLimit = std::chrono::seconds(1);

// A flat buffer grown by a large body is given back once it is empty, so
// that an idle connection holds little.
constexpr size_t kIdleBufferCapacity = 16 * 1024;

// A reply body up to this size goes out in one write with its header; a
// larger one is sent from the reply itself rather than copied after it.
constexpr size_t kInlineBodyLimit = 16 * 1024;

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

template <class Stream>
class Session final : public RegisteredConnection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  template <class... StreamArgs>
  Session(const Site& site, const SessionShared& shared, StreamArgs&&... streamArgs)
      : stream_(std::forward<StreamArgs>(streamArgs)...),
        timer_(stream_.get_executor()),
        site_(site),
        registry_(shared.registry),
        blockingHandlers_(shared.blockingHandlers),
        clock_(shared.clock),
        later_(shared.later) {}

  ~Session() override {
    if (registered_) registry_.remove(slot_);
  }

  void start() {
    error_code ec;
    const tcp::endpoint peer = socket().remote_endpoint(ec);
    if (ec) return;  // already gone
    peerAddress_ = peer.address().to_string();
    // A reply goes out as soon as it is written, whatever is still unacknowledged.
    socket().set_option(tcp::no_delay(true), ec);
    slot_ = registry_.add(this->weak_from_this());
    registered_ = true;
    setDeadline(steadyAfter(clock_.steadyNow(), kHeaderReadLimit));
    // Until its first byte arrives the connection counts as idle: silent
    // connections, however many, can be closed to make room for one that
    // speaks (the phone's), rather than hold it out until their time is up.
    slot_->idle();
    socket().async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](error_code ec) {
      self->slot_->busy();
      if (ec) return self->close();
      self->beginFirstRequest();
    });
  }

  void closeSoon() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->close(); });
  }

 private:
  tcp::socket& socket() { return boost::beast::get_lowest_layer(stream_); }

  void beginFirstRequest() {
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->close();
        self->readHeader();
      });
    } else {
      readHeader();
    }
  }

  // --- time-outs: one timer that looks at the deadline when it fires, so
  // that moving the deadline costs nothing. It fires at the deadline or
  // after kDeadlineCheckEvery, whichever comes first, and judges the
  // deadline on the server's clock.

  void setDeadline(SteadyTime deadline) {
    deadline_ = deadline;
    if (timerArmed_) return;
    timerArmed_ = true;
    const auto left = std::max(deadline - clock_.steadyNow(), SteadyTime::duration::zero());
    timer_.expires_after(std::min<SteadyTime::duration>(left, kDeadlineCheckEvery));
    timer_.async_wait([self = this->shared_from_this()](error_code) { self->onTimer(); });
  }
  void clearDeadline() { deadline_ = SteadyTime::max(); }

  void onTimer() {
    timerArmed_ = false;
    if (closed_ || deadline_ == SteadyTime::max()) return;
    if (clock_.steadyNow() >= deadline_) return close();
    setDeadline(deadline_);
  }

  // --- requests

  // Between requests: waits for the next one's first bytes without a limit,
  // then gives its header kHeaderReadLimit.
  void awaitRequest() {
    if (buffer_.size() > 0) {
      setDeadline(steadyAfter(clock_.steadyNow(), kHeaderReadLimit));
      return readHeader();
    }
    if (buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
    parser_.reset();  // and its header fields
    slot_->idle();
    stream_.async_read_some(buffer_.prepare(1024), [self = this->shared_from_this()](error_code ec, size_t n) {
      self->slot_->busy();
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->setDeadline(steadyAfter(self->clock_.steadyNow(), kHeaderReadLimit));
      self->readHeader();
    });
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(boost::none);  // the route's own limit applies
    headerRead_ = 0;
    readHeaderPart();
  }

  // The parser's own limit bounds what it parses of one read only: fields
  // parsed from an earlier read are not counted again, so that a header of
  // many short fields would pass it. The whole header is counted here.
  void readHeaderPart() {
    http::async_read_some(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code ec, size_t n) {
      self->headerRead_ += n;
      if (!ec && self->headerRead_ > kMaxHeaderBytes) ec = http::error::header_limit;
      if (!ec && !self->parser_->is_header_done()) return self->readHeaderPart();
      self->onHeader(ec);
    });
  }

  void onHeader(error_code ec) {
    clearDeadline();
    if (ec == http::error::header_limit) return sendFinal(errorReply(431, "Request Header Fields Too Large"));
    if (ec && isParseError(ec)) return sendFinal(errorReply(400, "Bad Request"));
    if (ec) return close();

    const auto& header = parser_->get();
    request_ = HttpRequest{};
    request_.method = std::string(header.method_string());
    const std::string_view target = header.target();
    const size_t question = target.find('?');
    request_.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));
    request_.host = std::string(header[http::field::host]);
    request_.authorization = std::string(header[http::field::authorization]);
    request_.origin = std::string(header[http::field::origin]);
    request_.peerAddress = peerAddress_;
    keepAlive_ = header.keep_alive();

    Admission admission = site_.admit(request_);
    if (!admission.route) return send(std::move(admission.refusal));
    route_ = admission.route;
    bodyRead_ = 0;
    if (parser_->is_done()) return respond();
    // A kept body is small: it must follow its header within the header's
    // own time, or one trickled a byte at a time would hold the connection
    // busy for good. A dropped one (an upload being timed) takes its time.
    if (route_->body == BodyUse::keep) setDeadline(steadyAfter(clock_.steadyNow(), kHeaderReadLimit));
    const bool expectsContinue = boost::beast::iequals(header[http::field::expect], "100-continue");
    if (!expectsContinue) return readBody();
    out_ = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(out_), [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->close();
      self->readBody();
    });
  }

  void readBody() {
    auto& body = parser_->get().body();
    const std::span<char> scratch = bodyScratch();
    body.data = scratch.data();
    body.size = scratch.size();
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, size_t) { self->onBody(ec); });
  }

  void onBody(error_code ec) {
    if (ec && ec != http::error::need_buffer) {
      if (isParseError(ec)) return sendFinal(errorReply(400, "Bad Request"));
      return close();
    }
    const std::span<char> scratch = bodyScratch();
    const size_t got = scratch.size() - parser_->get().body().size;
    bodyRead_ += got;
    if (route_->body == BodyUse::keep) {
      if (bodyRead_ > kMaxKeptBody) return sendFinal(errorReply(413, "request body too large"));
      request_.body.append(scratch.data(), got);
    } else if (bodyRead_ >= kMaxDiscardedBody) {
      keepAlive_ = keepAlive_ && parser_->is_done();
      return respond();
    }
    if (parser_->is_done()) return respond();
    readBody();
  }

  void respond() {
    clearDeadline();
    if (route_->later) return respondLater();
    if (!route_->blocks) {
      std::optional<HttpReply> reply = runHandler();
      return reply ? send(std::move(*reply)) : close();
    }
    // The connection does nothing else until the reply is back on its own
    // thread, so the handler may read `request_` meanwhile.
    asio::post(blockingHandlers_, [self = this->shared_from_this()] {
      std::optional<HttpReply> reply = self->runHandler();
      asio::post(self->stream_.get_executor(), [self, reply = std::move(reply)]() mutable {
        if (self->closed_) return;
        return reply ? self->send(std::move(*reply)) : self->close();
      });
    });
  }

  // The connection waits, holding no thread, for the reply that the route
  // sends from elsewhere; meanwhile the reply's sender keeps it.
  void respondLater() {
    Reply reply = later_.add([self = this->shared_from_this()](HttpReply sent) {
      asio::post(self->stream_.get_executor(), [self, sent = std::move(sent)]() mutable {
        if (!self->closed_) self->send(std::move(sent));
      });
    });
    try {
      route_->later(request_, std::move(reply));
    } catch (const std::exception&) {
      close();
    }
  }

  // The route's reply; none when the handler failed, which ends this
  // connection only, silently.
  std::optional<HttpReply> runHandler() {
    try {
      return route_->handler(request_);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // --- replies

  // Sends `reply` and closes: the request was not read to its end.
  void sendFinal(HttpReply reply) {
    keepAlive_ = false;
    send(std::move(reply));
  }

  void send(HttpReply reply) {
    if (!parser_ || !parser_->is_done()) {
      keepAlive_ = false;
      unreadInput_ = true;
    }
    const bool head = request_.method == "HEAD";
    out_.clear();
    out_ += "HTTP/1.1 ";
    out_ += std::to_string(reply.status);
    out_ += ' ';
    out_ += reasonPhrase(reply.status);
    out_ += "\r\nDate: ";
    out_ += httpDateNow();
    out_ += "\r\n";
    if (!reply.contentType.empty()) out_ += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers) out_ += name + ": " + value + "\r\n";
    const size_t sharedSize = reply.sharedBody ? reply.sharedBody->size() : 0;
    out_ += "Content-Length: ";
    const uint64_t streamedSize = reply.streamed ? reply.streamed->size() : 0;
    out_ += std::to_string(reply.body.size() + sharedSize + streamedSize);
    out_ += "\r\n";
    if (!keepAlive_) out_ += "Connection: close\r\n";
    out_ += "\r\n";
    if (!head && reply.body.size() <= kInlineBodyLimit) out_ += reply.body;
    if (!head && reply.body.size() > kInlineBodyLimit) body_ = std::move(reply.body);
    if (!head) sharedBody_ = std::move(reply.sharedBody);
    streamedLeft_ = head ? 0 : streamedSize;
    if (!head) streamed_ = std::move(reply.streamed);
    const std::array<asio::const_buffer, 3> buffers{asio::buffer(out_), asio::buffer(body_),
                                                    sharedBody_ ? asio::buffer(*sharedBody_) : asio::const_buffer()};
    asio::async_write(stream_, buffers,
                      [self = this->shared_from_this()](error_code ec, size_t) { self->onWritten(ec); });
  }

  void onWritten(error_code ec) {
    if (ec) return close();
    if (streamedLeft_ > 0) {
      const std::span<const char> piece =
          streamed_->next(static_cast<size_t>(std::min<uint64_t>(streamedLeft_, kStreamedPiece)));
      // A body shorter than it said it was can't be finished: the client
      // would wait for the rest, so the connection ends.
      if (piece.empty()) return close();
      streamedLeft_ -= std::min<uint64_t>(piece.size(), streamedLeft_);
      return asio::async_write(stream_, asio::buffer(piece.data(), piece.size()),
                               [self = this->shared_from_this()](error_code ec, size_t) { self->onWritten(ec); });
    }
    if (out_.capacity() > kIdleBufferCapacity) std::string().swap(out_);
    std::string().swap(body_);
    sharedBody_.reset();
    streamed_.reset();
    request_ = HttpRequest{};
    if (keepAlive_) return awaitRequest();
    if (unreadInput_) return linger();
    close();
  }

  // Stops sending and reads what the client still sends, for kLingerLimit
  // at most, so that the reply is not lost to a reset; then closes.
  void linger() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    setDeadline(steadyAfter(clock_.steadyNow(), kLingerLimit));
    drain();
  }
  void drain() {
    const std::span<char> scratch = bodyScratch();
    socket().async_read_some(asio::buffer(scratch.data(), scratch.size()),
                             [self = this->shared_from_this()](error_code ec, size_t) {
                               if (ec) return self->close();
                               self->drain();
                             });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    socket().close(ignored);
    timer_.cancel();
  }

  Stream stream_;
  asio::steady_timer timer_;
  const Site& site_;
  ConnectionRegistry& registry_;
  asio::thread_pool& blockingHandlers_;
  const Clock& clock_;
  LaterReplies& later_;
  ConnectionRegistry::SlotHandle slot_;
  bool registered_ = false;
  std::string peerAddress_;

  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  HttpRequest request_;
  const Route* route_ = nullptr;
  size_t headerRead_ = 0;
  uint64_t bodyRead_ = 0;
  bool keepAlive_ = false;
  bool unreadInput_ = false;

  std::string out_;                                // the reply's header, with its body when that is small
  std::string body_;                               // a large reply body, while it is sent
  std::shared_ptr<const std::string> sharedBody_;  // while it is sent
  std::shared_ptr<StreamedBody> streamed_;         // while it is sent
  uint64_t streamedLeft_ = 0;

  SteadyTime deadline_ = SteadyTime::max();
  bool timerArmed_ = false;
  bool closed_ = false;
};

}  // namespace

void startPlainSession(tcp::socket socket, const Site& site, const SessionShared& shared) {
  std::make_shared<Session<tcp::socket>>(site, shared, std::move(socket))->start();
}

void startTlsSession(tcp::socket socket, asio::ssl::context& tls, const Site& site, const SessionShared& shared) {
  std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(site, shared, std::move(socket), tls)->start();
}

}  // namespace brimol
