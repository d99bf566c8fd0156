#pragma once

#include <exception>

namespace zem {

// The failure codes that the program's operations report to the error trap.
enum FailureCode : int {
  kIllegalFunctionCall = 5,   // a value out of range, a command too long
  kOutOfMemory = 7,           // no memory to start the command interpreter
  kOutOfStringSpace = 14,     // no room left for a text
  kFileNotFound = 53,         // a file to be deleted is not there
  kFileAlreadyOpen = 55,      // the file is open on another channel
  kDeviceIoError = 57,        // any other failure of the disk
  kDiskFull = 61,             // a write placed fewer bytes than given
  kInputPastEnd = 62,         // standard input ended inside an answer
  kBadFileName = 64,          // not a valid file name
  kTooManyFiles = 67,         // full directory, or too many open files
  kDeviceUnavailable = 68,    // a device name, or a drive that does not exist
  kPermissionDenied = 70,     // write-protected, or locked by another program
  kDiskNotReady = 71,         // no medium in the drive
  kDiskMediaError = 72,       // the medium is not recognised
  kPathFileAccessError = 75,  // a directory, or access refused
  kPathNotFound = 76,         // a directory of the path does not exist
};

// What was under way when a system call failed, which decides its failure code.
enum class Operation {
  kLookUp,  // listing a directory of a path, or taking a status
  kOpen,    // opening or creating a file
  kRead,
  kWrite,  // also flushing written data
  kLock,
  kDelete,
};

// The failure code of a system call that failed with error during operation.
int FailureCodeFor(Operation operation, int error);

// A failed operation: thrown where it fails, caught once by the error trap.
class Failure : public std::exception {
 public:
  explicit Failure(int code) : code_(code) {}
  int code() const noexcept { return code_; }
  const char* what() const noexcept override { return "zem failure"; }

 private:
  int code_;
};

[[noreturn]] void ThrowFailure(Operation operation, int error);

}  // namespace zem
