#include "failure/failure_codes.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zem {
namespace {

struct ErrorCase {
  int error;
  Operation operation;
  int code;
};

// The same error means different things to the user by what was under way;
// an error the table does not know is a failure of the disk.
TEST(FailureCodesTest, ASystemErrorGivesTheCodeOfTheFirstRowForItsOperation) {
  const ErrorCase cases[] = {
      {ENOENT, Operation::kDelete, kFileNotFound},      {ENOENT, Operation::kOpen, kPathNotFound},
      {EACCES, Operation::kLock, kPermissionDenied},    {EACCES, Operation::kOpen, kPathFileAccessError},
      {EBADF, Operation::kWrite, kPathFileAccessError}, {EBADF, Operation::kOpen, kDeviceIoError},
      {ENOSPC, Operation::kWrite, kDiskFull},           {EFBIG, Operation::kWrite, kDiskFull},
      {ENOSPC, Operation::kOpen, kTooManyFiles},        {ENOSPC, Operation::kRead, kDeviceIoError},
      {EROFS, Operation::kOpen, kPermissionDenied},     {ENOMEDIUM, Operation::kRead, kDiskNotReady},
      {EIO, Operation::kRead, kDeviceIoError},          {0, Operation::kLookUp, kDeviceIoError},
      {ENOMEM, Operation::kLookUp, kOutOfStringSpace},  {ENOMEM, Operation::kWrite, kOutOfStringSpace},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(FailureCodeFor(c.operation, c.error), c.code)
        << "errno " << c.error << ", operation " << static_cast<int>(c.operation);
  }
}

}  // namespace
}  // namespace zem
