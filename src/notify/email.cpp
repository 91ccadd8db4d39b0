#include "notify/email.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/core.h>

#include "common/control_characters.h"
#include "common/white_space.h"
#include "notify/failure_text.h"
#include "platform/curl_list.h"
#include "platform/curl_transfer.h"

namespace brimol {

namespace {

std::string withCrlfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

bool isLocalHost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  const bool localhost = std::equal(host.begin(), host.end(), kLocalhost.begin(), kLocalhost.end(),
                                    [](char a, char b) { return (a | 0x20) == b; });
  return localhost || host == "127.0.0.1" || host == "::1";
}

struct Upload {
  std::string_view rest;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* upload) {
  std::string_view& rest = static_cast<Upload*>(upload)->rest;
  const size_t n = std::min(size * count, rest.size());
  std::memcpy(buffer, rest.data(), n);
  rest.remove_prefix(n);
  return n;
}

// What the SMTP session did, read from the commands going out and the
// replies coming in.
//
// libcurl goes on without authentication when the server offers none, and
// goes on in the clear when the server refuses the STARTTLS it offered;
// either must fail the delivery instead. The check (sessionAcceptable) runs
// once the greeting, STARTTLS and authentication phase is over (a failed TLS
// handshake or AUTH has ended the transfer by then) and before MAIL FROM.
//
// A failure quotes the 4xx or 5xx reply that ended the session and names
// the command it answered (what follows it, a QUIT, changes neither).
// Credentials are never looked at: of a command only its name is kept, and
// the lines that answer a 334 challenge are passed over whole.
struct SessionWatch {
  bool authenticate = false;  // a User is set
  bool authSent = false;
  std::string startTlsRefusal;  // the reply to a STARTTLS that was refused
  // The last command's name; "" during the greeting, "the message" once
  // DATA's 354 has let the message go.
  std::string command;
  bool challenged = false;  // the last reply was a 334: credentials go out next
  // The last 4xx or 5xx reply line, without its line end, and `command` then.
  std::string errorReply;
  std::string errorCommand;
};

int watchSession(CURL*, curl_infotype type, char* data, size_t size, void* watch) {
  SessionWatch& w = *static_cast<SessionWatch*>(watch);
  const std::string_view line(data, size);
  if (type == CURLINFO_HEADER_OUT && !w.challenged) {
    w.command = line.substr(0, line.find_first_of(" \r\n"));
    if (w.command == "AUTH") w.authSent = true;
  } else if (type == CURLINFO_HEADER_IN) {
    const std::string_view reply = trimmedWhiteSpace(line);
    w.challenged = reply.starts_with("334");
    if (w.command == "STARTTLS" && !reply.starts_with("220")) w.startTlsRefusal = reply;
    if (w.command == "DATA" && reply.starts_with("354")) w.command = "the message";
    if (reply.starts_with('4') || reply.starts_with('5')) w.errorReply = reply, w.errorCommand = w.command;
  }
  return 0;
}

int sessionAcceptable(void* watch, char*, char*, int, int) {
  const SessionWatch& w = *static_cast<const SessionWatch*>(watch);
  const bool acceptable = w.startTlsRefusal.empty() && (!w.authenticate || w.authSent);
  return acceptable ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool isTemporaryReply(std::string_view reply) { return reply.starts_with('4'); }

// The failure text of a session that a 4xx or 5xx reply (`code`) ended.
std::string replyFailure(const std::string& server, const SessionWatch& w, long code) {
  const std::string codeText = std::to_string(code);
  if (!w.errorReply.starts_with(codeText)) return fmt::format("{} answered {}", server, codeText);
  // A reply to AUTH might echo what it was sent: its code alone is given.
  const std::string reply = w.errorCommand == "AUTH" ? codeText : failureText(w.errorReply);
  if (w.errorCommand.empty()) return fmt::format("{} greeted with {}", server, reply);
  return fmt::format("{} answered {} with {}", server, w.errorCommand, reply);
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// smtp://Host:port, with Host checked by libcurl's URL parser, so that no
// text in it can change the scheme, the port or the path.
Result<CurlUrl> mailServerUrl(const std::string& host, int port) {
  CurlUrl url(curl_url(), curl_url_cleanup);
  if (url == nullptr) return Error("cannot make a mail server address");
  const std::string hostPart = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::string portText = std::to_string(port);
  if (curl_url_set(url.get(), CURLUPART_SCHEME, "smtp", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, hostPart.c_str(), 0) != CURLUE_OK) {
    return Error(fmt::format("invalid mail server host \"{}\"", withoutControlCharacters(host)));
  }
  if (curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK) {
    return Error(fmt::format("invalid mail server port {}", port));
  }
  return url;
}

// What a session that ended with `code` came to; `server` names the mail
// server ("host:port") in the failure text.
DeliveryOutcome sessionOutcome(CurlTransfer& transfer, CURLcode code, const SessionWatch& watch,
                               const std::string& server) {
  if (code == CURLE_OK) return DeliveryOutcome::done();
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    if (!watch.startTlsRefusal.empty()) {
      std::string why = fmt::format("{} refused the STARTTLS it offered ({}); the mail was not sent", server,
                                    failureText(watch.startTlsRefusal));
      if (isTemporaryReply(watch.startTlsRefusal)) return DeliveryOutcome::later(std::move(why));
      return DeliveryOutcome::never(std::move(why));
    }
    return DeliveryOutcome::never(server + " offers no authentication; the mail was not sent");
  }
  // The last reply's code, which libcurl keeps whatever ended the session.
  const long reply = transfer.responseStatus();
  if (reply / 100 == 4) return DeliveryOutcome::later(replyFailure(server, watch, reply));
  if (reply / 100 == 5) return DeliveryOutcome::never(replyFailure(server, watch, reply));
  // No AUTH PLAIN on offer, or no STARTTLS where credentials need it: the
  // settings won't work with this server until one of them changes.
  if (code == CURLE_LOGIN_DENIED || code == CURLE_USE_SSL_FAILED) {
    return DeliveryOutcome::never(failureText(transfer.error(code)));
  }
  return DeliveryOutcome::later(failureText(transfer.error(code)));
}

}  // namespace

std::string emailMessage(const std::string& sender, const std::string& to, const std::string& title,
                         const std::string& text) {
  return "From: " + withoutControlCharacters(sender) + "\r\nTo: " + withoutControlCharacters(to) +
         "\r\nSubject: [Brimol] " + withoutControlCharacters(title) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + withCrlfLineEnds(text) + "\r\n";
}

DeliveryOutcome sendEmail(const Smtp& smtp, const std::string& to, const std::string& title, const std::string& text,
                          const MailOptions& options) {
  const int port = smtp.port == 0 ? kDefaultSmtpPort : smtp.port;
  const std::string& sender = smtp.from.empty() ? smtp.user : smtp.from;
  // Addresses go into SMTP commands as well as headers: a line break there
  // would be a command of its own.
  if (hasControlCharacter(sender)) return DeliveryOutcome::never("the sender address holds a control character");
  if (hasControlCharacter(to)) return DeliveryOutcome::never("the recipient address holds a control character");
  auto url = mailServerUrl(smtp.host, port);
  if (!url) return DeliveryOutcome::never(url.error().message());

  CurlTransfer transfer("smtp");
  CurlList recipients;
  if (!transfer.ok() || !recipients.append(to)) return DeliveryOutcome::later("cannot make an SMTP connection");
  const std::string message = emailMessage(sender, to, title, text);
  Upload upload{message};
  SessionWatch watch{.authenticate = !smtp.user.empty()};

  CURL* curl = transfer.handle();
  curl_easy_setopt(curl, CURLOPT_CURLU, url->get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // STARTTLS whenever the server offers it. Credentials for a server other
  // than this computer may travel only inside TLS, so there it is required.
  const bool tlsRequired = watch.authenticate && !isLocalHost(smtp.host);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, tlsRequired ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  if (watch.authenticate) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, smtp.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp.pass.c_str());
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  }
  // Verbose output goes to watchSession alone, never to a stream.
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watchSession);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &watch);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, sessionAcceptable);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &watch);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, sender.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

  const CURLcode code = transfer.perform();
  return sessionOutcome(transfer, code, watch, fmt::format("{}:{}", withoutControlCharacters(smtp.host), port));
}

}  // namespace brimol
