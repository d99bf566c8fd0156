#include "console/files/faulty_system_calls.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace zem {
namespace {

struct ErrorName {
  std::string_view name;
  int error;
};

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
// give: its manual's, and EIO wherever a file system in user space may answer it.
struct OperationErrors {
  std::string_view name;
  std::array<int, 4> errors;
};

constexpr std::array kOperations = {
    OperationErrors{"open", {EIO, EINTR, ENOMEM}},
    OperationErrors{"create", {EIO, ENOSPC, EINTR, ENOMEM}},
    OperationErrors{"close", {EIO, ENOSPC, EINTR}},
    OperationErrors{"read", {EIO, EINTR, ENOMEM}},
    OperationErrors{"write", {EIO, ENOSPC, EINTR}},
    OperationErrors{"lseek", {EIO}},
    OperationErrors{"fstat", {EIO, ENOMEM}},
    OperationErrors{"stat", {EIO, ENOMEM}},
    OperationErrors{"lstat", {EIO, ENOMEM}},
    OperationErrors{"unlink", {EIO, ENOMEM}},
    OperationErrors{"fsync", {EIO, ENOSPC, EINTR}},
    OperationErrors{"fdatasync", {EIO, ENOSPC, EINTR}},
    OperationErrors{"writeback", {EIO, ENOSPC, ENOMEM}},
    // Dropping clean pages reaches no disk and waits for nothing.
    OperationErrors{"fadvise", {}},
    OperationErrors{"flock", {EIO, EINTR}},
    OperationErrors{"ofdlock", {EIO, EINTR}},
    OperationErrors{"ftruncate", {EIO, EINTR}},
    OperationErrors{"fallocate", {EIO, ENOSPC, EINTR}},
    OperationErrors{"fstatvfs", {EIO, EINTR, ENOMEM}},
    OperationErrors{"fchmod", {EIO, ENOMEM}},
    OperationErrors{"rename", {EIO, ENOSPC, ENOMEM}},
    OperationErrors{"copy_file_range", {EIO, ENOSPC, EINTR, ENOMEM}},
    OperationErrors{"listdir", {EIO, ENOMEM}},
    OperationErrors{"memory", {ENOMEM}},
};

// The operation's own name, which outlives any call.
std::string_view KnownOperation(std::string_view name) {
  for (const OperationErrors& operation : kOperations) {
    if (operation.name == name) return operation.name;
  }
  return {};
}

bool IsOperationName(std::string_view name) {
  return name == kAnyOperation || (name != "create" && !KnownOperation(name).empty());
}

// Sets errno and reports true when fault is an error due now.
bool Fails(int fault) {
  if (fault <= 0) return false;
  errno = fault;
  return true;
}

}  // namespace

FaultySystemCalls::FaultySystemCalls(SystemCalls& inner, std::string_view rules) : inner_(inner) {
  if (rules.empty()) return;
  for (;;) {
    std::size_t comma = rules.find(',');
    rules_.push_back(ParseRule(rules.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rules.remove_prefix(comma + 1);
  }
}

FaultySystemCalls::Rule FaultySystemCalls::ParseRule(std::string_view text) {
  auto refuse = [text]() { throw std::invalid_argument("bad fault rule \"" + std::string(text) + "\""); };
  Rule rule;
  std::size_t at = text.find('@');
  std::size_t equals = text.rfind('=');
  if (at == std::string_view::npos || equals == std::string_view::npos || equals < at) refuse();
  rule.operation = text.substr(0, at);
  if (!IsOperationName(rule.operation)) refuse();

  std::string_view middle = text.substr(at + 1, equals - at - 1);
  const char* begin = middle.data();
  const char* end = begin + middle.size();
  auto [rest, status] = std::from_chars(begin, end, rule.first);
  if (status != std::errc() || rule.first < 1) refuse();
  if (rest != end && *rest == '+') {
    rule.onward = true;
    ++rest;
  }
  if (rest != end) {
    if (*rest != ':' || rest + 1 == end) refuse();
    rule.pathPart.assign(rest + 1, end);
  }

  std::string_view outcome = text.substr(equals + 1);
  if (outcome == "short") {
    if (rule.operation != "read" && rule.operation != "write") refuse();
    rule.error = 0;
  } else if (outcome == "fail") {
    if (rule.operation != "memory") refuse();
    rule.error = ENOMEM;
  } else {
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
  calls_.push_back(KnownOperation(kind));
  int fault = 0;
  for (Rule& rule : rules_) {
    bool any = rule.operation == kAnyOperation;
    if (rule.operation != operation && !any) continue;
    if (!rule.pathPart.empty() && path.find(rule.pathPart) == std::string_view::npos &&
        otherPath.find(rule.pathPart) == std::string_view::npos) {
      continue;
    }
    ++rule.seen;
    bool due = rule.onward ? rule.seen >= rule.first : rule.seen == rule.first;
    if (any && !CanGive(kind, rule.error)) due = false;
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
    count /= 2;
    if (count == 0) return 0;
  }
  return inner_.Write(descriptor, bytes, count);
}

off_t FaultySystemCalls::Lseek(int descriptor, off_t offset, int whence) {
  if (Fails(FaultFor("lseek", PathOf(descriptor)))) return -1;
  return inner_.Lseek(descriptor, offset, whence);
}

int FaultySystemCalls::Fstat(int descriptor, struct stat& status) {
  if (Fails(FaultFor("fstat", PathOf(descriptor)))) return -1;
  return inner_.Fstat(descriptor, status);
}

int FaultySystemCalls::Stat(const std::string& path, struct stat& status) {
  if (Fails(FaultFor("stat", path))) return -1;
  return inner_.Stat(path, status);
}

int FaultySystemCalls::Lstat(const std::string& path, struct stat& status) {
  if (Fails(FaultFor("lstat", path))) return -1;
  return inner_.Lstat(path, status);
}

int FaultySystemCalls::Unlink(const std::string& path) {
  if (Fails(FaultFor("unlink", path))) return -1;
  return inner_.Unlink(path);
}

int FaultySystemCalls::Fsync(int descriptor) {
  if (Fails(FaultFor("fsync", PathOf(descriptor)))) return -1;
  return inner_.Fsync(descriptor);
}

int FaultySystemCalls::Fdatasync(int descriptor) {
  if (Fails(FaultFor("fdatasync", PathOf(descriptor)))) return -1;
  return inner_.Fdatasync(descriptor);
}

int FaultySystemCalls::StartWriteback(int descriptor) {
  if (Fails(FaultFor("writeback", PathOf(descriptor)))) return -1;
  return inner_.StartWriteback(descriptor);
}

int FaultySystemCalls::DropCachedPages(int descriptor, off_t offset, off_t length) {
  if (Fails(FaultFor("fadvise", PathOf(descriptor)))) return -1;
  return inner_.DropCachedPages(descriptor, offset, length);
}

int FaultySystemCalls::Flock(int descriptor, int operation) {
  if (Fails(FaultFor("flock", PathOf(descriptor)))) return -1;
  return inner_.Flock(descriptor, operation);
}

int FaultySystemCalls::LockWholeFile(int descriptor, short type) {
  if (Fails(FaultFor("ofdlock", PathOf(descriptor)))) return -1;
  return inner_.LockWholeFile(descriptor, type);
}

int FaultySystemCalls::Ftruncate(int descriptor, off_t length) {
  if (Fails(FaultFor("ftruncate", PathOf(descriptor)))) return -1;
  return inner_.Ftruncate(descriptor, length);
}

int FaultySystemCalls::Fallocate(int descriptor, int mode, off_t offset, off_t length) {
  if (Fails(FaultFor("fallocate", PathOf(descriptor)))) return -1;
  return inner_.Fallocate(descriptor, mode, offset, length);
}

int FaultySystemCalls::Fstatvfs(int descriptor, struct statvfs& status) {
  if (Fails(FaultFor("fstatvfs", PathOf(descriptor)))) return -1;
  return inner_.Fstatvfs(descriptor, status);
}

int FaultySystemCalls::Fchmod(int descriptor, mode_t mode) {
  if (Fails(FaultFor("fchmod", PathOf(descriptor)))) return -1;
  return inner_.Fchmod(descriptor, mode);
}

int FaultySystemCalls::RenameNoReplace(const std::string& from, const std::string& to) {
  if (Fails(FaultFor("rename", from, to))) return -1;
  return inner_.RenameNoReplace(from, to);
}

ssize_t FaultySystemCalls::CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length,
                                         unsigned flags) {
  if (Fails(FaultFor("copy_file_range", PathOf(out), PathOf(in)))) return -1;
  return inner_.CopyFileRange(in, inOffset, out, outOffset, length, flags);
}

int FaultySystemCalls::ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (Fails(FaultFor("listdir", path))) return -1;
  return inner_.ListDirectory(path, names);
}

int FaultySystemCalls::ReserveMemory(std::size_t bytes) {
  if (Fails(FaultFor("memory", {}))) return -1;
  return inner_.ReserveMemory(bytes);
}

}  // namespace zem
