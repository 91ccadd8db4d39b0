#include "platform/tools.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/errno_error.h"

extern char** environ;

namespace brimol {

namespace {

std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

Error spawnError(const std::string& program, int err) { return errorFromErrno(err, "start " + program); }

// The spawn's file actions and attributes, ended whatever path the caller
// leaves by.
//
// The agent blocks its stop signals in every thread, so that only its
// watcher takes them (stop_on_signals.h). A child would inherit that mask
// and never see a stop: a ping would outlive Ctrl+C and the SIGTERM that
// systemd sends to every process of the service. So children start with
// nothing blocked, and with SIGINT and SIGTERM at their default action even
// when the agent was started ignoring them, since it stops on them itself.
// SIGHUP keeps its disposition: ignored only when the agent was started
// under nohup, where the agent ignores it too.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &stop);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

ToolRun RealTools::run(const std::vector<std::string>& argv, ToolOptions) {
  ToolRun result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.startError = spawnError(argv[0], errno);
    return result;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 2);
  pid_t pid;
  auto args = argvPointers(argv);
  const int err = posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  ::close(pipeFds[1]);
  if (err != 0) {
    ::close(pipeFds[0]);
    result.startError = spawnError(argv[0], err);
    return result;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Status RealTools::start(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  auto args = argvPointers(argv);
  const int err = posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  if (err != 0) return spawnError(argv[0], err);
  return {};
}

}  // namespace brimol
