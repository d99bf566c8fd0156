/*
 * Drives the copy back on real files in a scratch directory, then compares the failure code and
 * the bytes left in the files. The fixture opens the two files and turns a thrown Failure into its
 * code, 0 for none, so that success and refusal are checked the same way. Failing system calls
 * come from FaultySystemCalls, which wraps the real ones and takes rules such as "fsync@1=EIO".
 * Changes by another program are made to the files themselves, between the noting of the user's
 * file and the check. Where a copy fails, the work file is read again, as it must still hold its
 * bytes.
 */
#include "console/files/copy_back.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "console/files/faulty_system_calls.hpp"
#include "console/files/scratch_directory_test.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

class CopyBackTest : public ScratchDirectoryTest {
 protected:
  // The count is also the seed, so a given length gives the same bytes in each run and a failure
  // can be repeated.
  static std::string RandomBytes(std::size_t count) {
    std::mt19937 generator(count);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
  }
  // Runs action on the work file and the user's file as the run holds them:
  // the one read, the other read and written.
  template <typename Action>
  int FailureOf(SystemCalls& system, Action action) {
    // Both files are opened through the same system object the action gets, so both must exist
    // before the call.
    UniqueDescriptor work(system, system.Open(Path("work"), O_RDONLY, 0));
    UniqueDescriptor user(system, system.Open(Path("user"), O_RDWR, 0));
    // An EXPECT, as the fatal ASSERT macros do not compile in a function that returns a value.
    EXPECT_TRUE(work.IsOpen() && user.IsOpen());
    // A Failure alone is turned into a code; any other exception goes on to the test framework and
    // fails the test.
    try {
      action(system, work.get(), user.get());
    } catch (const Failure& failure) {
      return failure.code();
    }
    return 0;
  }
  // Leaves out the last argument of CopyBack, so these copies run with the default pacing of the
  // writes.
  int CopyFailure(SystemCalls& system, std::int64_t length) {
    return FailureOf(system, [length](SystemCalls& calls, int work, int user) { CopyBack(calls, work, user, length); });
  }
};

TEST_F(CopyBackTest, RewritesTheUserFileInPlace) {
  WriteFile("user", "plain text");
  // As long as the user's file, ten bytes, which is what CopyBack expects of the two files.
  WriteFile("work", "CIPHER TXT");
  std::filesystem::permissions(Path("user"), std::filesystem::perms(0640));
  // A second name for the same inode: had the copy made a new file and renamed it, the link would
  // still read "plain text".
  std::filesystem::create_hard_link(Path("user"), Path("link"));
  struct stat before {};
  ASSERT_EQ(::stat(Path("user").c_str(), &before), 0);

  EXPECT_EQ(CopyFailure(RealSystemCalls(), 10), 0);

  struct stat after {};
  ASSERT_EQ(::stat(Path("user").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The names "user" and "link" still share one inode.
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadFile("link"), "CIPHER TXT");
  EXPECT_EQ(ReadFile("work"), "CIPHER TXT");
}

TEST_F(CopyBackTest, StartsFromTheFirstByteWhereverTheDescriptorsStand) {
  WriteFile("user", "0123456789");
  WriteFile("work", "abcdefghij");
  int code = FailureOf(RealSystemCalls(), [](SystemCalls& system, int work, int user) {
    // The offsets are set so that a copy from the current positions would show: it would read
    // "hij" from offset 7 and write it after the user's last byte. A failed ASSERT here leaves the
    // lambda alone, but the test is still marked as failed.
    ASSERT_EQ(::lseek(work, 7, SEEK_SET), 7);
    ASSERT_EQ(::lseek(user, 10, SEEK_SET), 10);
    CopyBack(system, work, user, 10);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile("user"), "abcdefghij");
}

// Three bytes are there where ten were counted. Reaching the end early has to be a failure, not a
// shorter copy taken as done.
TEST_F(CopyBackTest, WorkFileShorterThanCountedIsDeviceError) {
  WriteFile("user", "0123456789");
  WriteFile("work", "abc");
  EXPECT_EQ(CopyFailure(RealSystemCalls(), 10), kDeviceIoError);
  EXPECT_EQ(ReadFile("work"), "abc");
}

// What another program may do between the start of the transform and the
// copy back; each must stop the copy back.
struct Meanwhile {
  const char* name;
  // Called with the scratch directory once the user's file is noted and read and the work file is
  // written.
  std::function<void(const std::string& directory)> change;
  // Given to the check as countedBytes. The work file holds ten bytes, so the row with 9 fails on
  // the count with both files untouched.
  std::int64_t counted;
  int code;
};

// The test framework finds this by argument-dependent lookup, so it must stay in the namespace of
// its type; a failing row is then shown by its name.
void PrintTo(const Meanwhile& value, std::ostream* out) { *out << value.name; }

// WithParamInterface adds the parameter without a second ::testing::Test base, which the scratch
// directory fixture already brings.
class CheckBeforeCopyBackTest : public ScratchDirectoryTest, public ::testing::WithParamInterface<Meanwhile> {
 protected:
  FileChannels channels_{RealSystemCalls()};
};

TEST_P(CheckBeforeCopyBackTest, FindsTheChange) {
  WriteFile("user", "0123456789");
  channels_.OpenUserFile(Path("user"));
  channels_.OpenWorkFile(Path("~temp.tmp"));
  // As the run does: noted, then read through the source channel.
  channels_.NoteUserFile();
  // Exactly the length of the user's file, so that one read takes it whole.
  char read[10];
  ASSERT_EQ(channels_.Read(Channel::kSource, read, sizeof read), sizeof read);
  channels_.Write(Channel::kWork, "abcdefghij", 10);
  channels_.CloseAll();
  // Changes in the same clock tick would keep the times.
  ::usleep(20000);
  GetParam().change(directory_);
  int code = 0;
  try {
    CheckBeforeCopyBack(RealSystemCalls(), channels_, GetParam().counted);
  } catch (const Failure& failure) {
    code = failure.code();
  }
  EXPECT_EQ(code, GetParam().code);
}

// Opened to append, the file keeps its bytes and grows. The temporary stream is closed at the end
// of the statement, so the bytes have reached the file when the check runs.
void Append(const std::string& path, const char* bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The row "Nothing" is the control: it shows that the other rows fail by their change and not by
// the set-up. The last argument makes each row's name part of the test's name, so the names must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Changes, CheckBeforeCopyBackTest,
    ::testing::Values(
        Meanwhile{"Nothing", [](const std::string&) {}, 10, 0},
        Meanwhile{"ShortWorkFile", [](const std::string&) {}, 9, kDeviceIoError},
        Meanwhile{"Replaced",
                  [](const std::string& d) {
                    // The same ten bytes as before, so neither length nor content gives the
                    // exchange away; the name now leads to another file.
                    std::ofstream(d + "/new") << "0123456789";
                    std::filesystem::rename(d + "/new", d + "/user");
                  },
                  10, kDeviceIoError},
        Meanwhile{"Removed", [](const std::string& d) { std::filesystem::remove(d + "/user"); }, 10, kDeviceIoError},
        Meanwhile{"Rewritten",
                  [](const std::string& d) {
                    // Opening for both reading and writing does not truncate: one byte is
                    // replaced, the length stays 10, and the length alone would not show the
                    // change.
                    std::fstream file(d + "/user", std::ios::binary | std::ios::in | std::ios::out);
                    file << 'X';
                  },
                  10, kDeviceIoError},
        Meanwhile{"Grown", [](const std::string& d) { Append(d + "/user", "+"); }, 10, kDeviceIoError},
        Meanwhile{"ModeChanged",
                  [](const std::string& d) { std::filesystem::permissions(d + "/user", std::filesystem::perms(0600)); },
                  10, kDeviceIoError},
        Meanwhile{"WorkFileSwapped",
                  [](const std::string& d) {
                    // Moved and not removed, so the first work file keeps its inode and the new
                    // one cannot be given the same number. The new one has equal bytes and length.
                    std::filesystem::rename(d + "/~temp.tmp", d + "/moved");
                    std::ofstream(d + "/~temp.tmp") << "abcdefghij";
                  },
                  10, kDeviceIoError}),
    [](const ::testing::TestParamInfo<Meanwhile>& info) { return info.param.name; });

// What an interpreter left in the user's file, against the work file's bytes.
struct SameBytesCase {
  const char* name;
  // Empty stands for the work file's own bytes, which are made in the test; a row therefore cannot
  // ask for an empty user file.
  std::string user;
  int code;
};

void PrintTo(const SameBytesCase& row, std::ostream* out) { *out << row.name; }

class SameBytesTest : public CopyBackTest, public ::testing::WithParamInterface<SameBytesCase> {};

TEST_P(SameBytesTest, AcceptsOnlyTheWorkFilesBytes) {
  // 1,048,581 bytes, five past one MiB, so that a comparison made in blocks of a MiB has a short
  // last one.
  std::string content = RandomBytes((1 << 20) + 5);
  WriteFile("work", content);
  std::string user = GetParam().user.empty() ? content : GetParam().user;
  WriteFile("user", user);
  EXPECT_EQ(
      FailureOf(RealSystemCalls(), [](SystemCalls& system, int work, int user) { CheckSameBytes(system, work, user); }),
      GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Contents, SameBytesTest,
                         ::testing::Values(SameBytesCase{"Same", "", 0},
                                           SameBytesCase{"OtherLength", "short", kDeviceIoError}),
                         [](const ::testing::TestParamInfo<SameBytesCase>& info) { return info.param.name; });

TEST_F(CopyBackTest, OneByteDifferentInTheSecondBlockIsDeviceError) {
  std::string content = RandomBytes((1 << 20) + 5);
  WriteFile("work", content);
  // Flipping the lowest bit gives a different byte whatever the random one was. It is the last
  // byte, at offset 1,048,580, and the lengths stay equal, so the bytes must be compared to the
  // end.
  content.back() = static_cast<char>(content.back() ^ 1);
  WriteFile("user", content);
  EXPECT_EQ(
      FailureOf(RealSystemCalls(), [](SystemCalls& system, int work, int user) { CheckSameBytes(system, work, user); }),
      kDeviceIoError);
}

class FallbackTest : public CopyBackTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FallbackTest, CopiesTheRightBytesInBlocks) {
  std::string content = RandomBytes((2 << 20) + 17);
  // Filled to the same length with one letter, so that a stretch the copy skips or misplaces shows
  // in the comparison.
  WriteFile("user", std::string(content.size(), 'u'));
  WriteFile("work", content);
  // Gives a rule such as "copy_file_range@1=EXDEV": the first call is refused, and the copy must
  // be made another way.
  FaultySystemCalls system(RealSystemCalls(), std::string("copy_file_range@1=") + GetParam());
  EXPECT_EQ(CopyFailure(system, static_cast<std::int64_t>(content.size())), 0);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes of random
  // bytes, on a failure.
  EXPECT_TRUE(ReadFile("user") == content);
}

// These errors say that the kernel cannot do this kind of copy for these files, not that the data
// or the disk is bad, so the copy must still succeed.
INSTANTIATE_TEST_SUITE_P(Errors, FallbackTest, ::testing::Values("EXDEV", "EINVAL", "ENOSYS", "EOPNOTSUPP"));

// The writeback and the dropping of the work file's cached pages are hints: a
// system that declines them gets the same copy, and the work file keeps its bytes.
class RefusedHintTest : public CopyBackTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedHintTest, CopiesTheSame) {
  std::string content = RandomBytes((9 << 20) + 17);
  WriteFile("user", std::string(content.size(), 'u'));
  WriteFile("work", content);
  FaultySystemCalls system(RealSystemCalls(), GetParam());
  EXPECT_EQ(CopyFailure(system, static_cast<std::int64_t>(content.size())), 0);
  EXPECT_TRUE(ReadFile("user") == content);
  EXPECT_TRUE(ReadFile("work") == content);
}

// "1+" reaches from the first call onwards. The last row aims EXDEV at the second copy_file_range,
// so that a change of method there has to go on from the bytes already copied and not start
// wrongly.
INSTANTIATE_TEST_SUITE_P(Hints, RefusedHintTest,
                         ::testing::Values("fadvise@1+=EIO", "writeback@1+=EIO,fadvise@2=EBADF",
                                           "copy_file_range@2=EXDEV,fadvise@1+=EINVAL"));

struct RefusalCase {
  // One or more faults, parted by commas, each as call@number=error.
  const char* rule;
  int code;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.rule; }

class RefusedCopyTest : public CopyBackTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedCopyTest, ReportsItsCodeAndKeepsTheWorkFile) {
  WriteFile("user", "plain text");
  WriteFile("work", "CIPHER TXT");
  FaultySystemCalls system(RealSystemCalls(), GetParam().rule);
  // The user's file is not looked at afterwards: a failed copy may leave it partly overwritten,
  // which is why the work file must survive.
  EXPECT_EQ(CopyFailure(system, 10), GetParam().code);
  EXPECT_EQ(ReadFile("work"), "CIPHER TXT");
}

// EXDEV on the first call leads to the copy by read and write, so that the second fault of the
// rule is met there. In the last row the bytes are copied, but a flush that fails still counts as
// a failed copy.
INSTANTIATE_TEST_SUITE_P(Faults, RefusedCopyTest,
                         ::testing::Values(RefusalCase{"copy_file_range@1=ENOSPC", kDiskFull},
                                           RefusalCase{"copy_file_range@1=EXDEV,write@1=ENOSPC", kDiskFull},
                                           RefusalCase{"copy_file_range@1=EXDEV,read@1=EIO", kDeviceIoError},
                                           RefusalCase{"fsync@1=EIO", kDeviceIoError}));

TEST_F(CopyBackTest, FileSizeLimitDuringTheCopyIsDiskFull) {
  std::string content = RandomBytes(8192);
  WriteFile("user", std::string(content.size(), 'u'));
  WriteFile("work", content);
  // The limit holds for a whole process, and an ordinary user cannot raise a hard limit again, so
  // it is set in a child. The child leaves by _exit, without the fixture's teardown or the
  // remaining tests.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Half of the 8,192 bytes: writing past offset 4,096 fails with EFBIG, even though the file is
    // already longer. Ignoring SIGXFSZ first is needed, as its default action would end the child
    // before the error is seen.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(CopyFailure(RealSystemCalls(), static_cast<std::int64_t>(content.size())));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if a signal ended the child, in which case the exit status would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  // An exit status keeps just the low eight bits, enough for the failure code.
  EXPECT_EQ(WEXITSTATUS(status), kDiskFull);
  EXPECT_TRUE(ReadFile("work") == content);
}

}  // namespace
}  // namespace zem
