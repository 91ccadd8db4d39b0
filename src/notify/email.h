// Notification by e-mail, sent with SMTP to the user's mail server.
#pragma once

#include <chrono>
#include <string>

#include "agent/config.h"
#include "notify/delivery_outcome.h"

namespace brimol {

constexpr int kDefaultSmtpPort = 587;

// The whole SMTP conversation, from the connection to the server's answer
// to the message, ends within this time: a server that accepts the
// connection and then says nothing holds a channel's sender no longer.
// Mail servers answer within seconds; a slow one on a slow link still fits.
constexpr std::chrono::seconds kEmailTimeout{60};

// Settings for tests; the agent sends with the defaults.
struct MailOptions {
  // Certificates that the mail server's certificate is checked against
  // instead of the system's store: a PEM file, for tests with a server of
  // their own. Empty (always, in the agent): the system's store. The check
  // itself (chain and host name) is the same either way.
  std::string caFile;
  // The bound on the whole conversation: kEmailTimeout in the agent, less
  // in a test that waits for a silent server to be given up on.
  std::chrono::milliseconds timeout = kEmailTimeout;
};

// The message as sent: From, To, Subject ("[Brimol] " and the title) and
// Content-Type headers, an empty line, `text` and a final line end, every
// line end CR LF. Header values lose their control characters, so no CR or
// LF can start a header of its own. `text`'s line ends (LF, CR or CR LF)
// all become CR LF.
std::string emailMessage(const std::string& sender, const std::string& to, const std::string& title,
                         const std::string& text);

// Sends emailMessage(sender, to, title, text) to the one recipient `to`
// through `smtp`: Host, Port (587 when 0), sender From or else User.
//
// The connection switches to TLS with STARTTLS when the server offers it,
// checking the server's certificate against Host; a failed handshake, or a
// server that refuses the STARTTLS it offered, fails the delivery. With a
// User, it authenticates with AUTH PLAIN (no authorisation identity) and:
//  - sends the credentials only over TLS, or in the clear only when Host is
//    localhost, 127.0.0.1 or ::1: with any other Host, a server that offers
//    no STARTTLS fails the delivery before anything is sent after EHLO;
//  - a server that offers no authentication, or not PLAIN, fails the
//    delivery before the mail is sent.
// Without a User, nothing authenticates and the mail goes in the clear when
// the server offers no STARTTLS. Lines of the message that begin with "."
// are dot-stuffed on the wire. Addresses holding a control character fail
// before any connection. Only SMTP is spoken, whatever the Host.
//
// What it comes to:
//  - the server took the message: delivered;
//  - the server answered with a 4xx reply (busy, out of room, try later),
//    STARTTLS refused with one included: retry;
//  - no conversation (refused, TLS failure, the connection dropped), or
//    none finished within options.timeout (a server that accepts the
//    connection and never greets included): retry;
//  - the server answered with a 5xx reply (an unknown recipient, a wrong
//    password, a message it rejects): refused;
//  - the settings can't work (a control character in an address, an
//    invalid Host, credentials where the server offers no STARTTLS or no
//    AUTH PLAIN, STARTTLS refused with anything but a 4xx reply): refused.
// A reply's failure text names the server, the command it answered and
// quotes the reply: "mail.example.com:587 answered RCPT with 550 5.1.1
// unknown user", "... answered the message with 554 ...", "... greeted with
// 421 ..."; a reply to AUTH is given by its code alone. Other failure texts
// say what went wrong in libcurl's words or ours, on one line.
//
// Failure texts never hold the password. Safe from any thread; the
// connection is closed before it returns.
DeliveryOutcome sendEmail(const Smtp& smtp, const std::string& to, const std::string& title, const std::string& text,
                          const MailOptions& options = {});

}  // namespace brimol
