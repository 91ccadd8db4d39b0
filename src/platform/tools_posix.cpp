#include "platform/tools.h"

#include <cerrno>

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

// Ends the spawn's extra objects whatever path the caller leaves by.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  SpawnSetup() { posix_spawn_file_actions_init(&actions); }
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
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
  const int err = posix_spawnp(&pid, argv[0].c_str(), &setup.actions, nullptr, args.data(), environ);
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
  const int err = posix_spawnp(&pid, argv[0].c_str(), &setup.actions, nullptr, args.data(), environ);
  if (err != 0) return spawnError(argv[0], err);
  return {};
}

}  // namespace brimol
