/*
 * Puts a layer over another set of system calls that makes chosen calls fail, move fewer bytes or
 * pause, as a list of textual rules asks. The constructor parses the rules once; after that each
 * wrapped call asks FaultFor first, which logs the call, counts it against the rules that match
 * and returns the fault due. The wrapper then sets errno and returns -1, halves the transfer, or
 * passes the call to the inner object. Open and Close keep a map from descriptor to path, so that
 * rules on a path also reach calls that have only a descriptor.
 */
#include "console/files/faulty_system_calls.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <stdexcept>

namespace zem {
namespace {

struct ErrorName {
  std::string_view name;
  int error;
};

// On Linux EAGAIN and EWOULDBLOCK are one number; both spellings are listed so that a rule may use
// either.
constexpr std::array kErrorNames = {
    ErrorName{"EPERM", EPERM},           ErrorName{"ENOENT", ENOENT},
    ErrorName{"EINTR", EINTR},           ErrorName{"EIO", EIO},
    ErrorName{"ENXIO", ENXIO},           ErrorName{"EBADF", EBADF},
    ErrorName{"EAGAIN", EAGAIN},         ErrorName{"EWOULDBLOCK", EWOULDBLOCK},
    ErrorName{"ENOMEM", ENOMEM},         ErrorName{"EACCES", EACCES},
    ErrorName{"EBUSY", EBUSY},           ErrorName{"EEXIST", EEXIST},
    ErrorName{"EXDEV", EXDEV},           ErrorName{"ENODEV", ENODEV},
    ErrorName{"ENOTDIR", ENOTDIR},       ErrorName{"EISDIR", EISDIR},
    ErrorName{"EINVAL", EINVAL},         ErrorName{"ENFILE", ENFILE},
    ErrorName{"EMFILE", EMFILE},         ErrorName{"ETXTBSY", ETXTBSY},
    ErrorName{"EFBIG", EFBIG},           ErrorName{"ENOSPC", ENOSPC},
    ErrorName{"EROFS", EROFS},           ErrorName{"ENAMETOOLONG", ENAMETOOLONG},
    ErrorName{"ENOSYS", ENOSYS},         ErrorName{"ELOOP", ELOOP},
    ErrorName{"EOPNOTSUPP", EOPNOTSUPP}, ErrorName{"EDQUOT", EDQUOT},
    ErrorName{"ENOMEDIUM", ENOMEDIUM},   ErrorName{"EMEDIUMTYPE", EMEDIUMTYPE},
};

constexpr std::string_view kAnyOperation = "any";

// Each operation with the errors of EIO, ENOSPC, EINTR and ENOMEM that it can
// give; an open that may create a file is an operation of its own.
struct OperationErrors {
  std::string_view name;
  std::array<int, 4> errors;
};

// An operation with fewer than four errors leaves the remaining places 0, which is no errno, so a
// search for a real error passes over them.
constexpr std::array kOperations = {
    OperationErrors{"create", {EIO, ENOSPC, EINTR, ENOMEM}},
#define ZEM_SYSTEM_CALL(result, Method, parameters, arguments, name, paths, errors, ...) \
  OperationErrors{name, {ZEM_UNPAREN errors}},
#include "console/files/system_call_rows.def"
};

// The operation's own name, which outlives any call.
std::string_view KnownOperation(std::string_view name) {
  for (const OperationErrors& operation : kOperations) {
    if (operation.name == name) return operation.name;
  }
  return {};
}

// "create" is refused because Open matches rules under "open" even when it may create; a rule for
// "create" would never match a call.
bool IsOperationName(std::string_view name) {
  return name == kAnyOperation || (name != "create" && !KnownOperation(name).empty());
}

// Sets errno and reports true when fault is an error due now.
bool Fails(int fault) {
  // kShort is negative, so a short transfer passes here as no failure, with errno untouched, and
  // Read and Write test for it afterwards.
  if (fault <= 0) return false;
  errno = fault;
  return true;
}

}  // namespace

FaultySystemCalls::FaultySystemCalls(SystemCalls& inner, std::string_view rules) : inner_(inner) {
  // Without this an empty list would reach ParseRule as one empty rule and be refused.
  if (rules.empty()) return;
  for (;;) {
    std::size_t comma = rules.find(',');
    rules_.push_back(ParseRule(rules.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rules.remove_prefix(comma + 1);
  }
}

FaultySystemCalls::Rule FaultySystemCalls::ParseRule(std::string_view text) {
  // Throws, so the lines after each check can rely on what was checked.
  auto refuse = [text]() { throw std::invalid_argument("bad fault rule \"" + std::string(text) + "\""); };
  Rule rule;
  std::size_t at = text.find('@');
  // The last equals sign ends the path part, which may therefore contain others. In
  // "write@2+:work=ENOSPC" the operation is "write", the middle is "2+:work" and the outcome is
  // "ENOSPC".
  std::size_t equals = text.rfind('=');
  if (at == std::string_view::npos || equals == std::string_view::npos || equals < at) refuse();
  rule.operation = text.substr(0, at);
  if (!IsOperationName(rule.operation)) refuse();

  std::string_view middle = text.substr(at + 1, equals - at - 1);
  const char* begin = middle.data();
  const char* end = begin + middle.size();
  auto [rest, status] = std::from_chars(begin, end, rule.first);
  // No digits, a number too large for long, zero and negative numbers are all refused, since calls
  // are counted from 1.
  if (status != std::errc() || rule.first < 1) refuse();
  if (rest != end && *rest == '+') {
    rule.onward = true;
    ++rest;
  }
  if (rest != end) {
    // A colon needs text after it, because an empty path part means that the rule holds for every
    // path.
    if (*rest != ':' || rest + 1 == end) refuse();
    rule.pathPart.assign(rest + 1, end);
  }

  std::string_view outcome = text.substr(equals + 1);
  if (outcome == "stop") {
    rule.error = kStop;
  } else if (outcome == "short") {
    if (rule.operation != "read" && rule.operation != "write") refuse();
    rule.error = 0;
  } else if (outcome == "fail") {
    if (rule.operation != "memory") refuse();
    rule.error = ENOMEM;
  } else {
    // Stands for a name not found; errno values are positive, so it cannot be mistaken for one.
    rule.error = -1;
    for (const ErrorName& known : kErrorNames) {
      if (outcome == known.name) rule.error = known.error;
    }
    if (rule.error < 0) refuse();
  }
  return rule;
}

bool FaultySystemCalls::CanGive(std::string_view operation, int error) {
  for (const OperationErrors& known : kOperations) {
    if (known.name == operation) return std::ranges::find(known.errors, error) != known.errors.end();
  }
  return false;
}

int FaultySystemCalls::FaultFor(std::string_view operation, std::string_view path, std::string_view otherPath,
                                std::string_view kind) {
  if (kind.empty()) kind = operation;
  // The log keeps views, so it takes the name from the constant table and not the caller's text.
  calls_.push_back(KnownOperation(kind));
  int fault = 0;
  for (Rule& rule : rules_) {
    bool any = rule.operation == kAnyOperation;
    if (rule.operation != operation && !any) continue;
    // Either path of a two-path call may contain the part. A descriptor missing from openPaths_
    // has an empty path, which no such rule matches.
    if (!rule.pathPart.empty() && path.find(rule.pathPart) == std::string_view::npos &&
        otherPath.find(rule.pathPart) == std::string_view::npos) {
      continue;
    }
    // Counted before the error is weighed, so an "any" rule spends its count on calls that cannot
    // give its error. With any@3=ENOSPC, a third call that cannot give ENOSPC passes and the rule
    // never fires; with any@3+=ENOSPC the next call that can give it fails.
    ++rule.seen;
    bool due = rule.onward ? rule.seen >= rule.first : rule.seen == rule.first;
    if (any && (rule.error == kStop || !CanGive(kind, rule.error))) due = false;
    if (due && rule.error == kStop) {
      // Held here until the test lets it go on; the call is then made.
      ::raise(SIGSTOP);
      continue;
    }
    // The first due rule in the list decides, but the loop goes on so that later rules still count
    // this call.
    if (due && fault == 0) fault = rule.error == 0 ? kShort : rule.error;
  }
  return fault;
}

std::string FaultySystemCalls::PathOf(int descriptor) const {
  auto found = openPaths_.find(descriptor);
  return found == openPaths_.end() ? std::string() : found->second;
}

int FaultySystemCalls::Open(const std::string& path, int flags, mode_t mode) {
  if (Fails(FaultFor("open", path, {}, (flags & O_CREAT) != 0 ? "create" : "open"))) return -1;
  int descriptor = inner_.Open(path, flags, mode);
  if (descriptor >= 0) openPaths_[descriptor] = path;
  return descriptor;
}

int FaultySystemCalls::Close(int descriptor) {
  // Asked before the erase, which would lose the path that the rules are matched against.
  int fault = FaultFor("close", PathOf(descriptor));
  openPaths_.erase(descriptor);
  int result = inner_.Close(descriptor);
  // As on Linux, a failing close still releases the descriptor.
  if (Fails(fault)) return -1;
  return result;
}

ssize_t FaultySystemCalls::Read(int descriptor, void* buffer, std::size_t count) {
  int fault = FaultFor("read", PathOf(descriptor));
  if (Fails(fault)) return -1;
  if (fault == kShort) count /= 2;
  return inner_.Read(descriptor, buffer, count);
}

ssize_t FaultySystemCalls::Write(int descriptor, const void* bytes, std::size_t count) {
  int fault = FaultFor("write", PathOf(descriptor));
  if (Fails(fault)) return -1;
  if (fault == kShort) {
    // A count of 5 becomes 2, and 1 becomes 0, which is answered here without an inner call.
    count /= 2;
    if (count == 0) return 0;
  }
  return inner_.Write(descriptor, bytes, count);
}

int FaultySystemCalls::ListDirectory(const std::string& path, std::vector<std::string>& names) {
  // Cleared first, so that an injected failure leaves no names from an earlier listing.
  names.clear();
  if (Fails(FaultFor("listdir", path))) return -1;
  return inner_.ListDirectory(path, names);
}

// The calls whose faults are a failure before the call.
#define ZEM_FAULTS_plain(result, Method, parameters, arguments, name, paths) \
  result FaultySystemCalls::Method parameters {                              \
    if (Fails(FaultFor(name, ZEM_UNPAREN paths))) return -1;                 \
    return inner_.Method arguments;                                          \
  }
// Rows marked own produce nothing here, as their methods are written out above; a plain row gets a
// body that either fails with -1 or forwards its arguments unchanged.
#define ZEM_FAULTS_own(...)
#define ZEM_SYSTEM_CALL(result, Method, parameters, arguments, name, paths, errors, real, faults) \
  ZEM_FAULTS_##faults(result, Method, parameters, arguments, name, paths)
#include "console/files/system_call_rows.def"
#undef ZEM_FAULTS_plain
#undef ZEM_FAULTS_own

}  // namespace zem
