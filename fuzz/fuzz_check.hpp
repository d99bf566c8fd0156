#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant is a crash to libFuzzer, which then keeps the input.
#define ZEM_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::zem::fuzz::InvariantBroken(#condition, __FILE__, __LINE__))

namespace zem::fuzz {

[[noreturn]] inline void InvariantBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace zem::fuzz
