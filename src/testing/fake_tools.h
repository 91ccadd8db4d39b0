// A Tools for tests: records every argument vector it is given and answers
// with scripted results, so that tool lines are checked word for word.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <ostream>

#include "platform/tools.h"

namespace brimol {

class FakeTools final : public Tools {
 public:
  struct Call {
    std::vector<std::string> argv;
    ToolOptions options;
    bool waited;  // run() rather than start()
  };

  // The answer to the next call whose program is `program`; calls with no
  // scripted answer fail to start, as a missing program does.
  void script(const std::string& program, ToolRun answer);

  ToolRun run(const std::vector<std::string>& argv, ToolOptions options = {}) override;
  Status start(const std::vector<std::string>& argv) override;

  std::vector<Call> calls() const;

  // The calls as tests compare them: argument vector and hidden window.
  struct Line {
    std::vector<std::string> argv;
    bool hidden;
    bool operator==(const Line&) const = default;
  };
  std::vector<Line> lines() const;
  std::vector<std::vector<std::string>> argvs() const;

 private:
  ToolRun answer(const std::vector<std::string>& argv);

  mutable std::mutex mu_;
  std::map<std::string, std::deque<ToolRun>> scripts_;
  std::vector<Call> calls_;
};

// Prints a line as "hidden: [arg] [arg]…" in test failure messages.
void PrintTo(const FakeTools::Line& line, std::ostream* os);

// A run to script: it wrote `output`, then ended with `exitStatus`.
ToolRun toolRun(std::string output, int exitStatus = 0);

}  // namespace brimol
