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
#include <boost/beast/http/rfc7230.hpp>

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

// A flat buffer grown by a large body is given back once it is empty, so
// that an idle connection holds little.
constexpr size_t kIdleBufferCapacity = 16 * 1024;

// A reply body up to this size goes out in one write with its header; a
// larger one is sent from the reply itself rather than copied after it.
constexpr size_t kInlineBodyLimit = 16 * 1024;

// The most handed to the socket at once by one write; progress is seen
// after each such part (Asio's own default).
constexpr size_t kWritePart = 64 * 1024;

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// Whether the body's end can be found: it has no transfer coding (its
// length is Content-Length, or none), or the chunked one alone. Under any
// other (gzip, or chunked applied twice) the body's end is unknown, and
// reading on would parse the body as the next request.
template <class Fields>
bool bodyFramingKnown(const Fields& header, bool chunked) {
  size_t fields = 0;
  size_t codings = 0;
  const auto [first, end] = header.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != end; ++field) {
    ++fields;
    for ([[maybe_unused]] const auto& coding : http::token_list(field->value())) ++codings;
  }
  return fields == 0 || (codings == 1 && chunked);
}

// Where a request target points: its path (never empty) and query, and for
// a target in absolute form ("http://host:port/path?query", which RFC 9112
// has servers accept) its authority.
struct Target {
  std::string_view path;
  std::string_view query;
  std::optional<std::string_view> authority;
};
// Nothing when the authority is empty or carries user information, which
// http and https URIs may not.
std::optional<Target> splitTarget(std::string_view target) {
  Target split;
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() < scheme.size() || !boost::beast::iequals(target.substr(0, scheme.size()), scheme)) continue;
    target.remove_prefix(scheme.size());
    const size_t end = target.find_first_of("/?");
    split.authority = target.substr(0, end);
    if (split.authority->empty() || split.authority->find('@') != std::string_view::npos) return std::nullopt;
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
    break;
  }
  const size_t question = target.find('?');
  split.path = target.substr(0, question);
  if (split.path.empty()) split.path = "/";
  if (question != std::string_view::npos) split.query = target.substr(question + 1);
  return split;
}

template <class Stream>
class Session final : public RegisteredConnection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  template <class... StreamArgs>
  Session(ConnectionRegistry::Place place, const Site& site, const SessionShared& shared, StreamArgs&&... streamArgs)
      : stream_(std::forward<StreamArgs>(streamArgs)...),
        timer_(stream_.get_executor()),
        site_(site),
        place_(std::move(place)),
        blockingHandlers_(shared.blockingHandlers),
        clock_(shared.clock),
        later_(shared.later) {}

  void start() {
    error_code ec;
    const tcp::endpoint peer = socket().remote_endpoint(ec);
    if (ec) return;  // already gone
    peerAddress_ = peer.address().to_string();
    // A reply goes out as soon as it is written, whatever is still unacknowledged.
    socket().set_option(tcp::no_delay(true), ec);
    place_.attach(this->weak_from_this());
    setDeadline(steadyAfter(clock_.steadyNow(), kHeaderReadLimit));
    // Until its first byte arrives the connection counts as idle: silent
    // connections, however many, can be closed to make room for one that
    // speaks (the phone's), rather than hold it out until their time is up.
    place_->idle();
    socket().async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](error_code ec) {
      self->place_->busy();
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
    place_->idle();
    stream_.async_read_some(buffer_.prepare(1024), [self = this->shared_from_this()](error_code ec, size_t n) {
      self->place_->busy();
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
    if (!bodyFramingKnown(header, parser_->chunked())) return sendFinal(errorReply(501, "Not Implemented"));
    // HTTP/1.1 requests name their host, and no request names it twice
    // (RFC 9112): which one a guard saw would be a guess.
    const size_t hosts = header.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && header.version() >= 11)) return sendFinal(errorReply(400, "Bad Request"));
    const std::optional<Target> target = splitTarget(header.target());
    if (!target) return sendFinal(errorReply(400, "Bad Request"));
    request_.path = std::string(target->path);
    request_.query = std::string(target->query);
    // An absolute-form target's authority stands for the Host field (RFC 9112).
    request_.host = std::string(target->authority.value_or(header[http::field::host]));
    request_.authorization = std::string(header[http::field::authorization]);
    request_.origin = std::string(header[http::field::origin]);
    request_.cookie = std::string(header[http::field::cookie]);
    request_.userAgent = std::string(header[http::field::user_agent]);
    request_.peerAddress = peerAddress_;
    keepAlive_ = header.keep_alive();

    Admission admission = site_.admit(request_);
    if (!admission.route) return send(std::move(admission.refusal));
    route_ = admission.route;
    bodyRead_ = 0;
    // Refused before it is sent, rather than once it has passed the limit.
    const boost::optional<uint64_t> length = parser_->content_length();
    if (route_->body == BodyUse::keep && length && *length > kMaxKeptBody) {
      return sendFinal(errorReply(413, "request body too large"));
    }
    if (parser_->is_done()) return respond();
    // A kept body is small: it must follow its header within the header's
    // own time, or one trickled a byte at a time would hold the connection
    // busy for good. A dropped one (an upload being timed) takes its time.
    if (route_->body == BodyUse::keep) setDeadline(steadyAfter(clock_.steadyNow(), kHeaderReadLimit));
    const bool expectsContinue = boost::beast::iequals(header[http::field::expect], "100-continue");
    if (!expectsContinue) return readBody();
    out_ = "HTTP/1.1 100 Continue\r\n\r\n";
    write(asio::buffer(out_), [this](error_code ec) {
      if (ec) return close();
      readBody();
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

  // Sends `reply` and closes: the request was not read to its end, or what
  // follows its header can't be told apart from its body.
  void sendFinal(HttpReply reply) {
    keepAlive_ = false;
    unreadInput_ = true;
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
    for (const auto& [name, value] : site_.defaultHeaders) {
      if (!hasHeader(reply, name)) out_ += name + ": " + value + "\r\n";
    }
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
    write(buffers, [this](error_code ec) { onWritten(ec); });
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
      return write(asio::buffer(piece.data(), piece.size()), [this](error_code ec) { onWritten(ec); });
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

  // Writes `buffers` whole, then calls `then` with the result. The write
  // has kWriteStallLimit from its start, and again from each part the
  // socket takes: a client that stops reading loses its connection, one
  // that reads slowly does not. Meanwhile the connection waits on its
  // client, so it counts as idle: at the bound it may be closed to make room.
  template <class Buffers, class Then>
  void write(const Buffers& buffers, Then then) {
    setDeadline(steadyAfter(clock_.steadyNow(), kWriteStallLimit));
    place_->idle();
    asio::async_write(
        stream_, buffers,
        [this](const error_code& ec, size_t written) -> size_t {
          if (ec) return 0;
          // Called before the first part and after each one.
          if (written > 0) {
            setDeadline(steadyAfter(clock_.steadyNow(), kWriteStallLimit));
            place_->idleFromNow();
          }
          return kWritePart;
        },
        [self = this->shared_from_this(), then = std::move(then)](error_code ec, size_t) mutable {
          self->place_->busy();
          self->clearDeadline();
          then(ec);
        });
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
  ConnectionRegistry::Place place_;
  asio::thread_pool& blockingHandlers_;
  const Clock& clock_;
  LaterReplies& later_;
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

void startPlainSession(tcp::socket socket, ConnectionRegistry::Place place, const Site& site,
                       const SessionShared& shared) {
  std::make_shared<Session<tcp::socket>>(std::move(place), site, shared, std::move(socket))->start();
}

void startTlsSession(tcp::socket socket, ConnectionRegistry::Place place, asio::ssl::context& tls, const Site& site,
                     const SessionShared& shared) {
  std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(std::move(place), site, shared, std::move(socket), tls)
      ->start();
}

}  // namespace brimol
