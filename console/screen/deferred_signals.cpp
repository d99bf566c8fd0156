/*
 * Blocks the signals that end the run while an object lives; one arriving meanwhile stays pending
 * until the destructor unblocks it.
 */
#include "console/screen/deferred_signals.hpp"

#include <csignal>

namespace zem {
namespace {

sigset_t DeferredSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

DeferredSignals::DeferredSignals() {
  sigset_t set = DeferredSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

DeferredSignals::~DeferredSignals() {
  sigset_t set = DeferredSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zem
