// Running other programs. Always an argument vector, never a shell: some of
// the arguments come from the network.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace brimol {

struct ToolOptions {
  // Start the program without a console window (Windows); no effect elsewhere.
  bool hideWindow = false;
};

struct ToolRun {
  std::string output;               // standard output and standard error, as they came
  int exitStatus = -1;              // -1 when the program did not end normally
  std::optional<Error> startError;  // set when the program could not be started

  // Success when the program started and ended with exit status 0; else the
  // start error or "exit status N".
  Status status() const {
    if (startError) return *startError;
    if (exitStatus != 0) return Error("exit status " + std::to_string(exitStatus));
    return {};
  }
};

class Tools {
 public:
  virtual ~Tools() = default;

  // Runs argv[0], found on the PATH, with the other elements as its
  // arguments, waits for it to end and collects its output.
  // REQUIRES: !argv.empty()
  virtual ToolRun run(const std::vector<std::string>& argv, ToolOptions options = {}) = 0;

  // Starts argv[0] the same way and returns without waiting for it. The
  // child is not reaped: only short-lived console commands start programs.
  virtual Status start(const std::vector<std::string>& argv) = 0;
};

// The programs of this computer.
class RealTools final : public Tools {
 public:
  ToolRun run(const std::vector<std::string>& argv, ToolOptions options = {}) override;
  Status start(const std::vector<std::string>& argv) override;
};

}  // namespace brimol
