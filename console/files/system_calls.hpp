#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// Every system call of the file channels, the name look-up and the copy back
// goes through here, so that a test build can make any of them fail. Each call
// returns as POSIX does: -1 (or a null result) with errno set. The calls are
// the rows of system_call_rows.def.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

#define ZEM_SYSTEM_CALL(result, Method, parameters, ...) virtual result Method parameters = 0;
#include "console/files/system_call_rows.def"
};

// Passes every call on to other system calls: the base of those that look at
// or change only a few.
class ForwardingSystemCalls : public SystemCalls {
 public:
  explicit ForwardingSystemCalls(SystemCalls& inner) : inner_(inner) {}

#define ZEM_SYSTEM_CALL(result, Method, parameters, arguments, ...) \
  result Method parameters override { return inner_.Method arguments; }
#include "console/files/system_call_rows.def"

 protected:
  SystemCalls& inner_;
};

// Takes the parentheses off a row's list.
#define ZEM_UNPAREN(...) __VA_ARGS__

// The process-wide implementation that calls the system.
SystemCalls& RealSystemCalls();

// Makes a call again for as long as a signal interrupts it (-1 with EINTR),
// as every caller of a system call here wants but close, which Linux
// completes anyway. The result and errno are the last call's.
template <typename Call>
auto Uninterrupted(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// Whether a call's error says that the file system or the kernel does not do
// what was asked at all (rather than that it failed).
inline bool IsNotSupported(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

// Reserves a file's first length bytes of disk blocks through fallocate with
// mode: the errno table's code for a write when the disk refuses (61 when it
// is too full); false, with nothing done, on a file system that has no
// reservations.
bool ReserveBlocks(SystemCalls& system, int descriptor, int mode, off_t length);

// Writes all count bytes at the descriptor's offset, again after EINTR and
// short writes: the errno table's code for a write when it fails, 61 when the
// system places nothing.
void WriteAllOrFail(SystemCalls& system, int descriptor, const char* bytes, std::size_t count);

// Closes its descriptor through the system calls it was opened with.
class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  UniqueDescriptor(SystemCalls& system, int descriptor) : system_(&system), descriptor_(descriptor) {}
  UniqueDescriptor(UniqueDescriptor&& other) noexcept;
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept;
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
  ~UniqueDescriptor() { Reset(); }

  int get() const { return descriptor_; }
  bool IsOpen() const { return descriptor_ >= 0; }
  // Closes now and returns close's result (0 when nothing was open).
  int Reset();

 private:
  SystemCalls* system_ = nullptr;
  int descriptor_ = -1;
};

}  // namespace zem
