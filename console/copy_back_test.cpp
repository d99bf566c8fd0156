/*
 * Runs CopyBack on real files in a scratch directory and checks the user's file, the work file and
 * the failure code. The fixture supplies repeatable content and turns a thrown Failure into a
 * number to compare. System call errors come from FaultySystemCalls, which wraps the real calls
 * and takes its rules as text; the file size test uses a child process under a real limit instead.
 */
#include "console/copy_back.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "console/failure.hpp"
#include "console/scratch_directory_test.hpp"

namespace zem {
namespace {

class CopyBackTest : public ScratchDirectoryTest {
 protected:
  static std::string RandomBytes(std::size_t count) {
    // Seeded with the size, so equal sizes give equal bytes on every run.
    std::mt19937 generator(count);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
  }
  int FailureOf(SystemCalls& system, std::int64_t expectedLength) {
    try {
      CopyBack(system, Path("work"), Path("user"), expectedLength);
    } catch (const Failure& failure) {
      return failure.code();
    }
    // Stands for success; an exception other than Failure is not caught here and fails the test.
    return 0;
  }
};

TEST_F(CopyBackTest, RewritesTheUserFileInPlace) {
  WriteFile("user", "plain text");
  WriteFile("work", "CIPHER TXT");
  std::filesystem::permissions(Path("user"), std::filesystem::perms(0640));
  std::filesystem::create_hard_link(Path("user"), Path("link"));
  struct stat before {};
  ASSERT_EQ(::stat(Path("user").c_str(), &before), 0);

  CopyBack(RealSystemCalls(), Path("work"), Path("user"), 10);

  struct stat after {};
  ASSERT_EQ(::stat(Path("user").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // Two links, and the new text under the second name, show that the file was rewritten and not
  // replaced by another.
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadFile("link"), "CIPHER TXT");
  EXPECT_EQ(ReadFile("work"), "CIPHER TXT");
}

TEST_F(CopyBackTest, LongerUserFileIsCutToTheWorkFileLength) {
  WriteFile("user", "0123456789");
  // The user's file has the 10 bytes expected, so the copy goes ahead; 3 bytes are copied and the
  // other 7 must be cut off.
  WriteFile("work", "abc");
  CopyBack(RealSystemCalls(), Path("work"), Path("user"), 10);
  EXPECT_EQ(ReadFile("user"), "abc");
}

TEST_F(CopyBackTest, UserFileChangedInLengthIsDeviceErrorAndLeftAsItIs) {
  WriteFile("user", "grown by another program");
  WriteFile("work", "CIPHER");
  // The file holds 24 bytes, not the 6 expected, so CopyBack refuses before it copies anything.
  EXPECT_EQ(FailureOf(RealSystemCalls(), 6), kDeviceIoError);
  EXPECT_EQ(ReadFile("user"), "grown by another program");
  EXPECT_EQ(ReadFile("work"), "CIPHER");
}

class FallbackTest : public CopyBackTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FallbackTest, CopiesTheRightBytesInBlocks) {
  // Two whole blocks of CopyByBlocks and 17 bytes more, so the loop has to carry on across blocks
  // and end with a short one.
  std::string content = RandomBytes((2 << 20) + 17);
  WriteFile("user", std::string(content.size(), 'u'));
  WriteFile("work", content);
  FaultySystemCalls system(RealSystemCalls(), std::string("copy_file_range@1=") + GetParam());
  CopyBack(system, Path("work"), Path("user"), static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(ReadFile("user") == content);
}

INSTANTIATE_TEST_SUITE_P(Errors, FallbackTest,
                         ::testing::Values("EXDEV", "EINVAL", "ENOSYS", "EOPNOTSUPP"));

struct RefusalCase {
  const char* rule;
  int code;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.rule; }

class RefusedCopyTest : public CopyBackTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedCopyTest, ReportsItsCodeAndKeepsTheWorkFile) {
  WriteFile("user", "plain text");
  WriteFile("work", "CIPHER TXT");
  FaultySystemCalls system(RealSystemCalls(), GetParam().rule);
  EXPECT_EQ(FailureOf(system, 10), GetParam().code);
  EXPECT_EQ(ReadFile("work"), "CIPHER TXT");
}

// The rules that begin with EXDEV push the copy onto the read and write path, where the second
// fault strikes.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedCopyTest,
    ::testing::Values(RefusalCase{"open@1:user=EACCES", kPathFileAccessError},
                      RefusalCase{"open@1:user=EROFS", kPermissionDenied},
                      RefusalCase{"open@1:work=ENOENT", kPathNotFound},
                      RefusalCase{"copy_file_range@1=ENOSPC", kDiskFull},
                      RefusalCase{"copy_file_range@1=EXDEV,write@1=ENOSPC", kDiskFull},
                      RefusalCase{"copy_file_range@1=EXDEV,read@1=EIO", kDeviceIoError},
                      RefusalCase{"fsync@1=EIO", kDeviceIoError}));

TEST_F(CopyBackTest, RefusedOpeningOfTheUserFileWritesNothing) {
  WriteFile("user", "plain text");
  WriteFile("work", "CIPHER TXT");
  FaultySystemCalls system(RealSystemCalls(), "open@1:user=EACCES");
  EXPECT_EQ(FailureOf(system, 10), kPathFileAccessError);
  EXPECT_EQ(ReadFile("user"), "plain text");
}

TEST_F(CopyBackTest, FileSizeLimitDuringTheCopyIsDiskFull) {
  std::string content = RandomBytes(8192);
  WriteFile("user", std::string(content.size(), 'u'));
  WriteFile("work", content);
  // The limit and the ignored signal would outlast the test in this process, so a child takes them
  // on and hands the failure code back as its exit status.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Half of the 8192 bytes fit. With SIGXFSZ ignored, going past the limit makes the call fail
    // instead of ending the process.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(FailureOf(RealSystemCalls(), static_cast<std::int64_t>(content.size())));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kDiskFull);
  EXPECT_TRUE(ReadFile("work") == content);
}

}  // namespace
}  // namespace zem
