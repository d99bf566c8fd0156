#pragma once

// Only the tests and the test build of the program link this: the shipped
// program has no way to make its system calls fail.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/files/system_calls.hpp"

namespace zem {

// Wraps other system calls and makes chosen ones fail, by comma-separated rules
// "operation@N[+][:part]=outcome": the Nth call (with "+", every call from the Nth
// on) of operation on a path containing part (a descriptor's path is the one it
// was opened with) gets outcome: an errno name, "short" (read or write moves half
// the bytes) or "fail" (memory). Operations: the fault names of the rows of
// system_call_rows.def, and "any", which counts the calls of every operation and
// fails only those that can give its errno (CanGive).
class FaultySystemCalls : public SystemCalls {
 public:
  // Throws std::invalid_argument when rules do not parse.
  FaultySystemCalls(SystemCalls& inner, std::string_view rules);

  // Whether a call of operation can fail with error on Linux, among the
  // errors a disk, a full disk, a signal and a lack of memory give: EIO,
  // ENOSPC, EINTR and ENOMEM. An open that may create a file is "create".
  static bool CanGive(std::string_view operation, int error);
  // The operation of every call made so far, in order, "create" for an open
  // that may create.
  const std::vector<std::string_view>& Calls() const { return calls_; }

#define ZEM_SYSTEM_CALL(result, Method, parameters, ...) result Method parameters override;
#include "console/files/system_call_rows.def"

 private:
  struct Rule {
    std::string operation;
    long first = 1;
    bool onward = false;
    std::string pathPart;
    int error = 0;  // 0 for a short transfer
    long seen = 0;
  };

  static Rule ParseRule(std::string_view text);
  // The fault due now for a call of operation on path: an errno, 0 for none,
  // or kShort. An "any" rule fails it only by an error that a call of kind
  // (the operation, unless it is an open that creates) can give.
  int FaultFor(std::string_view operation, std::string_view path, std::string_view otherPath = {},
               std::string_view kind = {});
  std::string PathOf(int descriptor) const;

  static constexpr int kShort = -1;

  SystemCalls& inner_;
  std::vector<Rule> rules_;
  std::map<int, std::string> openPaths_;
  std::vector<std::string_view> calls_;
};

}  // namespace zem
