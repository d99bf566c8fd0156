#pragma once

#include <csignal>

namespace zem {

// The signals that end the run. SIGPIPE comes from a pipe on standard output
// closed early.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The signals that end the run take effect, when they arrive while this
// lives, once it ends.
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
};

}  // namespace zem
