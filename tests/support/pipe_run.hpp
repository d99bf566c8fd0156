#pragma once

// A program run with its standard streams on pipes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace zem::test {

struct PipeOptions {
  std::vector<std::string> argv{};
  Environment environment{};
  std::filesystem::path workingDirectory{};  // empty: the caller's
  std::optional<std::string> input{};        // empty: stdin is /dev/null
  std::chrono::milliseconds timeout = kDefaultTimeout;
};

struct PipeResult {
  std::string out{};
  std::string err{};
  int status = -1;  // exit code, or 128 + signal
  bool timedOut = false;
};

// Runs a program in a new session (no controlling terminal) with stdout and
// stderr captured; a program still running at the timeout is killed.
// The first call makes this process ignore SIGPIPE; the child gets it back.
PipeResult PipeRun(const PipeOptions& options);

}  // namespace zem::test
