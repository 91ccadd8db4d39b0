/*
 * Hands out scripted tool answers queued per program name, first in, first out. run and start both
 * record the call under the mutex before taking the next answer, so each scripted answer is used
 * up by exactly one call of either kind.
 */
#include "testing/fake_tools.h"

namespace brimol {

void FakeTools::script(const std::string& program, ToolRun answer) {
  std::lock_guard lock(mu_);
  scripts_[program].push_back(std::move(answer));
}

// The caller must hold mu_. argv.at(0) throws std::out_of_range for an empty argv. An unscripted
// or exhausted program gives a notFound start error; for example, an unscripted "ping" gives
// "start ping: No such file or directory".
ToolRun FakeTools::answer(const std::vector<std::string>& argv) {
  auto it = scripts_.find(argv.at(0));
  if (it == scripts_.end() || it->second.empty()) {
    ToolRun missing;
    missing.startError = Error(ErrorCode::notFound, "start " + argv[0] + ": No such file or directory");
    return missing;
  }
  ToolRun next = std::move(it->second.front());
  it->second.pop_front();
  return next;
}

ToolRun FakeTools::run(const std::vector<std::string>& argv, ToolOptions options) {
  std::lock_guard lock(mu_);
  calls_.push_back({argv, options, true});
  return answer(argv);
}

Status FakeTools::start(const std::vector<std::string>& argv) {
  std::lock_guard lock(mu_);
  calls_.push_back({argv, {}, false});
  ToolRun a = answer(argv);
  // Only the start error reaches the caller; the scripted output and exit status are dropped,
  // though the answer is still consumed.
  if (a.startError) return *a.startError;
  return {};
}

std::vector<FakeTools::Call> FakeTools::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<FakeTools::Line> FakeTools::lines() const {
  std::vector<Line> all;
  for (const Call& call : calls()) all.push_back({call.argv, call.options.hideWindow});
  return all;
}

std::vector<std::vector<std::string>> FakeTools::argvs() const {
  std::vector<std::vector<std::string>> all;
  for (const Call& call : calls()) all.push_back(call.argv);
  return all;
}

void PrintTo(const FakeTools::Line& line, std::ostream* os) {
  *os << (line.hidden ? "hidden:" : "shown:");
  for (const std::string& arg : line.argv) *os << " [" << arg << "]";
}

ToolRun toolRun(std::string output, int exitStatus) {
  ToolRun run;
  run.output = std::move(output);
  run.exitStatus = exitStatus;
  return run;
}

}  // namespace brimol
