// The record that every task of the running agent shares. It is built once
// by `run` before any task starts and lives as long as the process.
#pragma once

#include <string>

#include "agent/config.h"
#include "agent/state.h"
#include "common/instant.h"

namespace brimol {

struct Agent {
  Config& cfg;            // its fields are guarded by cfg.mu
  State& st;              // its fields are guarded by st.mu
  const std::string dir;  // the data directory
  const Instant startedAt;
};

}  // namespace brimol
