/*
 * Turns the errno of a failed system call, together with the operation under way, into one of the
 * program's failure codes. A constant table is searched from the top, so its order is part of its
 * meaning. ThrowFailure wraps the code found in a Failure, which RunProgram catches and hands to
 * the error trap.
 */
#include "failure/failure_codes.hpp"

#include <array>
#include <cerrno>

namespace zem {
namespace {

// One bit per operation lets a row accept several: kRead | kWrite is 4 | 8 = 12.
constexpr unsigned Bit(Operation operation) { return 1u << static_cast<unsigned>(operation); }
constexpr unsigned kAnyOperation = ~0u;

// A row for particular operations must stand before the kAnyOperation row of the same error, or it
// is never reached: ENOENT gives 53 for kDelete, 76 otherwise.
struct FailureRow {
  int error;
  unsigned operations;
  int code;
};

// The first row that fits decides; an error in no row is a failure of the disk.
constexpr std::array kFailureRows = {
    FailureRow{ENOENT, Bit(Operation::kDelete), kFileNotFound},
    FailureRow{ENOENT, kAnyOperation, kPathNotFound},
    FailureRow{ENOTDIR, kAnyOperation, kPathNotFound},
    FailureRow{EISDIR, kAnyOperation, kPathFileAccessError},
    FailureRow{EAGAIN, kAnyOperation, kPermissionDenied},
    FailureRow{EACCES, Bit(Operation::kLock), kPermissionDenied},
    FailureRow{EACCES, kAnyOperation, kPathFileAccessError},
    FailureRow{EPERM, kAnyOperation, kPathFileAccessError},
    FailureRow{EBADF, Bit(Operation::kRead) | Bit(Operation::kWrite), kPathFileAccessError},
    FailureRow{EROFS, kAnyOperation, kPermissionDenied},
    FailureRow{ETXTBSY, kAnyOperation, kPermissionDenied},
    FailureRow{ENOSPC, Bit(Operation::kWrite), kDiskFull},
    FailureRow{EDQUOT, Bit(Operation::kWrite), kDiskFull},
    FailureRow{EFBIG, Bit(Operation::kWrite), kDiskFull},
    FailureRow{ENOSPC, Bit(Operation::kOpen), kTooManyFiles},
    FailureRow{EDQUOT, Bit(Operation::kOpen), kTooManyFiles},
    FailureRow{EMFILE, kAnyOperation, kTooManyFiles},
    FailureRow{ENFILE, kAnyOperation, kTooManyFiles},
    FailureRow{ENXIO, kAnyOperation, kDiskNotReady},
    FailureRow{ENODEV, kAnyOperation, kDiskNotReady},
    FailureRow{ENOMEDIUM, kAnyOperation, kDiskNotReady},
    FailureRow{EMEDIUMTYPE, kAnyOperation, kDiskMediaError},
    FailureRow{ENAMETOOLONG, kAnyOperation, kBadFileName},
    FailureRow{ELOOP, kAnyOperation, kPathFileAccessError},
    // The system's own memory ran out inside the call: the memory branch.
    FailureRow{ENOMEM, kAnyOperation, kOutOfStringSpace},
};

}  // namespace

int FailureCodeFor(Operation operation, int error) {
  for (const FailureRow& row : kFailureRows) {
    if (row.error == error && (row.operations & Bit(operation)) != 0) return row.code;
  }
  // ENOSPC during kRead ends here with 57, as its rows cover kWrite and kOpen only.
  return kDeviceIoError;
}

// The error comes as an argument and errno is not read here, so the caller must take it before
// another call changes it.
void ThrowFailure(Operation operation, int error) { throw Failure(FailureCodeFor(operation, error)); }

}  // namespace zem
