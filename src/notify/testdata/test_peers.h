// Test support for the notification tests: the real servers of peers.py in
// a child process, and a certificate authority of the test's own. Linux
// only, like the tests that use it.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/loopback_listener.h"
#include "testing/own_network_namespace.h"
#include "platform/tools.h"

extern char** environ;

namespace brimol::test {

// The folder of this header and peers.py, as an absolute path from the
// build (BRIMOL_SOURCE_DIR is src/), so that the tests find peers.py from any
// working directory. __FILE__ won't do: under ccache with a base directory
// it is relative to the build folder.
#ifndef BRIMOL_SOURCE_DIR
#error "targets that use test_peers.h define BRIMOL_SOURCE_DIR (the src/ folder)"
#endif
inline std::string notifyTestdataDir() { return BRIMOL_SOURCE_DIR "/notify/testdata"; }

// peers.py running with one setup (see the script). The servers listen once
// the constructor returns (check started()); each observation they report
// is read with next(). The process ends with the object.
class Peers {
 public:
  explicit Peers(const nlohmann::json& setup) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]), close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string script = notifyTestdataDir() + "/peers.py";
    const std::string setupText = setup.dump();
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(setupText.c_str()), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    stdin_ = toChild[1];
    stdout_ = fromChild[0];
    if (pid_ <= 0) return;
    if (auto first = next(std::chrono::seconds(20))) ports_ = *first;
  }

  ~Peers() {
    if (stdin_ >= 0) close(stdin_);  // the script ends when its input closes
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }

  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  bool started() const { return ports_.is_object(); }
  int port(const std::string& name) const { return ports_.value(name, 0); }
  pid_t pid() const { return pid_; }

  // The next observation, or none when nothing came within `wait`.
  std::optional<nlohmann::json> next(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return nlohmann::json::parse(line, nullptr, false);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Every observation that arrives until none came for `quiet`.
  std::vector<nlohmann::json> rest(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::vector<nlohmann::json> out;
    while (auto r = next(quiet)) out.push_back(std::move(*r));
    return out;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  nlohmann::json ports_;
};

// A certificate authority made for one test and a server certificate that
// it issued for `serverNames` (subjectAltName entries, "DNS:localhost",
// "IP:10.99.0.1"), all as PEM files in `dir`: ca.pem, server.pem, server.key.
// Also other-ca.pem, an authority that issued nothing here.
inline bool makeTestCertificates(const std::string& dir, const std::string& serverNames) {
  RealTools tools;
  const auto ok = [&](std::vector<std::string> argv) {
    const ToolRun r = tools.run(argv);
    return !r.startError && r.exitStatus == 0;
  };
  const std::vector<std::string> newKey = {"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:P-256",
                                           "-nodes",  "-days", "2"};
  const auto req = [&](std::vector<std::string> tail) {
    std::vector<std::string> argv = {"openssl", "req", "-x509"};
    argv.insert(argv.end(), newKey.begin(), newKey.end());
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  };
  return ok(req({"-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-subj", "/CN=Brimol notify test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"})) &&
         ok(req({"-keyout", dir + "/other-ca.key", "-out", dir + "/other-ca.pem", "-subj", "/CN=Brimol notify other CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"})) &&
         ok(req({"-keyout", dir + "/server.key", "-out", dir + "/server.pem", "-subj", "/CN=brimol notify test server",
                 "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key", "-addext", "subjectAltName=" + serverNames,
                 "-addext", "basicConstraints=critical,CA:FALSE", "-addext", "extendedKeyUsage=serverAuth"}));
}

}  // namespace brimol::test
