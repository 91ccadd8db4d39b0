#include "notify/email.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/core.h>

#include "common/control_characters.h"
#include "platform/curl_list.h"
#include "platform/curl_transfer.h"

namespace brimol {

namespace {

bool hasControlCharacter(std::string_view text) { return withoutControlCharacters(text).size() != text.size(); }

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

// What the SMTP session did before the mail itself, read from the commands
// going out and the replies coming in. libcurl goes on without
// authentication when the server offers none, and goes on in the clear when
// the server refuses the STARTTLS it offered; either must fail the delivery
// instead. The check runs once the greeting, STARTTLS and authentication
// phase is over (a failed TLS handshake or AUTH has ended the transfer by
// then) and before MAIL FROM.
struct SessionWatch {
  bool authenticate = false;  // a User is set
  bool authSent = false;
  bool awaitingStartTlsReply = false;
  bool startTlsRefused = false;
};

int watchSession(CURL*, curl_infotype type, char* data, size_t size, void* watch) {
  SessionWatch& w = *static_cast<SessionWatch*>(watch);
  const std::string_view line(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    // Only the command's name is looked at: an AUTH line carries the credentials.
    if (line.starts_with("AUTH ")) w.authSent = true;
    if (line.starts_with("STARTTLS")) w.awaitingStartTlsReply = true;
  } else if (type == CURLINFO_HEADER_IN && w.awaitingStartTlsReply) {
    w.awaitingStartTlsReply = false;
    w.startTlsRefused = !line.starts_with("220");
  }
  return 0;
}

int sessionAcceptable(void* watch, char*, char*, int, int) {
  const SessionWatch& w = *static_cast<const SessionWatch*>(watch);
  const bool acceptable = !w.startTlsRefused && (!w.authenticate || w.authSent);
  return acceptable ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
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

}  // namespace

std::string emailMessage(const std::string& sender, const std::string& to, const std::string& title,
                         const std::string& text) {
  return "From: " + withoutControlCharacters(sender) + "\r\nTo: " + withoutControlCharacters(to) +
         "\r\nSubject: [Brimol] " + withoutControlCharacters(title) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + withCrlfLineEnds(text) + "\r\n";
}

Status sendEmail(const Smtp& smtp, const std::string& to, const std::string& title, const std::string& text,
                 const MailOptions& options) {
  const int port = smtp.port == 0 ? kDefaultSmtpPort : smtp.port;
  const std::string& sender = smtp.from.empty() ? smtp.user : smtp.from;
  // Addresses go into SMTP commands as well as headers: a line break there
  // would be a command of its own.
  if (hasControlCharacter(sender)) return Error("the sender address holds a control character");
  if (hasControlCharacter(to)) return Error("the recipient address holds a control character");
  auto url = mailServerUrl(smtp.host, port);
  if (!url) return url.error();

  CurlTransfer transfer("smtp");
  CurlList recipients;
  if (!transfer.ok() || !recipients.append(to)) return Error("cannot make an SMTP connection");
  const std::string message = emailMessage(sender, to, title, text);
  Upload upload{message};
  SessionWatch watch{.authenticate = !smtp.user.empty()};

  CURL* curl = transfer.handle();
  curl_easy_setopt(curl, CURLOPT_CURLU, url->get());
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
  if (code == CURLE_OK) return {};
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    const std::string server = fmt::format("{}:{}", withoutControlCharacters(smtp.host), port);
    if (watch.startTlsRefused) {
      return Error(server + " refused the STARTTLS it offered; the mail was not sent");
    }
    return Error(server + " offers no authentication; the mail was not sent");
  }
  return Error(transfer.error(code));
}

}  // namespace brimol
