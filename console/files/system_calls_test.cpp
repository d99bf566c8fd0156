/*
 * Checks the rules that make chosen system calls fail, and the loop that repeats interrupted
 * calls. A rule is text: a call, which occurrence of it to hit, perhaps a part of a path, and the
 * outcome. The fault tests put a FaultySystemCalls in front of the real calls and compare results,
 * errno and, for some writes, the size on disk. The last test needs no file, since a lambda plays
 * the failing call.
 */
#include "console/files/faulty_system_calls.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/files/scratch_directory_test.hpp"

namespace zem {
namespace {

class FaultySystemCallsTest : public ScratchDirectoryTest {
 protected:
  // Opens through the system under test, so that the open itself is matched against its rules.
  int OpenNew(SystemCalls& system, const std::string& name) {
    return system.Open(Path(name), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
};

TEST_F(FaultySystemCallsTest, RuleFailsOnlyTheNthCall) {
  FaultySystemCalls system(RealSystemCalls(), "write@2=ENOSPC");
  UniqueDescriptor file(system, OpenNew(system, "f"));
  EXPECT_EQ(system.Write(file.get(), "a", 1), 1);
  EXPECT_EQ(system.Write(file.get(), "b", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(system.Write(file.get(), "c", 1), 1);
  // The refused write never reached the file: "a" and "c" make two bytes.
  EXPECT_EQ(std::filesystem::file_size(Path("f")), 2u);
}

TEST_F(FaultySystemCallsTest, RuleWithPlusFailsEveryCallFromTheNthOn) {
  FaultySystemCalls system(RealSystemCalls(), "write@2+=EIO");
  UniqueDescriptor file(system, OpenNew(system, "f"));
  EXPECT_EQ(system.Write(file.get(), "a", 1), 1);
  EXPECT_EQ(system.Write(file.get(), "b", 1), -1);
  EXPECT_EQ(system.Write(file.get(), "c", 1), -1);
  EXPECT_EQ(errno, EIO);
}

TEST_F(FaultySystemCallsTest, PathPartLimitsRuleToCallsOnMatchingPaths) {
  FaultySystemCalls system(RealSystemCalls(), "open@1:~temp.tmp=EROFS");
  // The open of "other" does not count, so the first open of ~temp.tmp is call 1 for the rule and
  // the next one passes.
  UniqueDescriptor other(system, OpenNew(system, "other"));
  EXPECT_TRUE(other.IsOpen());
  EXPECT_EQ(OpenNew(system, "~temp.tmp"), -1);
  EXPECT_EQ(errno, EROFS);
  UniqueDescriptor second(system, OpenNew(system, "~temp.tmp"));
  EXPECT_TRUE(second.IsOpen());
}

TEST_F(FaultySystemCallsTest, DescriptorCallsMatchThePathTheyWereOpenedWith) {
  FaultySystemCalls system(RealSystemCalls(), "fsync@1:work=EIO");
  UniqueDescriptor user(system, OpenNew(system, "user"));
  UniqueDescriptor work(system, OpenNew(system, "work"));
  // fsync is given no path, so the rule must match by the name the descriptor was opened with; the
  // call on "user" neither fails nor uses up the count.
  EXPECT_EQ(system.Fsync(user.get()), 0);
  EXPECT_EQ(system.Fsync(work.get()), -1);
  EXPECT_EQ(errno, EIO);
}

TEST_F(FaultySystemCallsTest, ShortWritePlacesHalfTheBytes) {
  FaultySystemCalls system(RealSystemCalls(), "write@1=short");
  UniqueDescriptor file(system, OpenNew(system, "f"));
  EXPECT_EQ(system.Write(file.get(), "0123456789", 10), 5);
  EXPECT_EQ(std::filesystem::file_size(Path("f")), 5u);
}

TEST_F(FaultySystemCallsTest, MemoryRuleMakesTheReservationFail) {
  FaultySystemCalls system(RealSystemCalls(), "memory@1=fail");
  EXPECT_EQ(system.MayAllocate(20000), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(system.MayAllocate(20000), 0);
}

TEST_F(FaultySystemCallsTest, RulesSeparatedByCommasAllApply) {
  FaultySystemCalls system(RealSystemCalls(), "stat@1=ENOENT,lstat@1=ELOOP");
  struct stat status {};
  EXPECT_EQ(system.Stat(directory_, status), -1);
  EXPECT_EQ(errno, ENOENT);
  // Each rule counts its own call: the first Lstat still fails although a Stat came before it.
  EXPECT_EQ(system.Lstat(directory_, status), -1);
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(FaultySystemCallsTest, RealListingNamesEntriesWithoutDotAndDotDot) {
  UniqueDescriptor a(RealSystemCalls(), OpenNew(RealSystemCalls(), "a"));
  std::filesystem::create_directory(Path("b"));
  std::vector<std::string> names;
  ASSERT_EQ(RealSystemCalls().ListDirectory(directory_, names), 0);
  // A directory lists its entries in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(RealSystemCalls().ListDirectory(Path("missing"), names), -1);
  EXPECT_EQ(errno, ENOENT);
}

class MalformedRuleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedRuleTest, IsRefused) {
  EXPECT_THROW(FaultySystemCalls(RealSystemCalls(), GetParam()), std::invalid_argument);
}

// The texts break the form in different ways: an outcome or count left out, a count of 0 or not a
// number, an empty path part, an unknown call or error, an outcome that does not suit the call, or
// an empty rule beside a comma.
INSTANTIATE_TEST_SUITE_P(Rules, MalformedRuleTest,
                         ::testing::Values("write", "write@1", "write@=EIO", "write@0=EIO", "write@x=EIO",
                                           "write@1-=EIO", "write@1:=EIO", "bogus@1=EIO", "write@1=EBOGUS",
                                           "open@1=short", "write@1=fail", "write@1=EIO,", ",write@1=EIO"));

// Only an interruption makes a call again; any other failure comes back with
// its errno, and a success at once.
TEST(UninterruptedTest, CallsAgainOnlyWhileASignalInterrupts) {
  struct Case {
    std::vector<int> errors;  // the errno of each failing call, before one that succeeds
    int calls;
    int result;
    int error;
  };
  const Case cases[] = {
      {{}, 1, 7, 0},
      {{EINTR}, 2, 7, 0},
      {{EINTR, EINTR, EINTR}, 4, 7, 0},
      {{EIO}, 1, -1, EIO},
      {{EINTR, ENOSPC}, 2, -1, ENOSPC},
  };
  for (const Case& c : cases) {
    int calls = 0;
    errno = 0;
    int result = Uninterrupted([&] {
      // With EINTR and then ENOSPC, the first call is repeated and the second ends the loop: two
      // calls, result -1.
      if (static_cast<std::size_t>(calls) < c.errors.size()) {
        errno = c.errors[static_cast<std::size_t>(calls++)];
        return -1;
      }
      ++calls;
      return 7;
    });
    EXPECT_EQ(calls, c.calls) << c.errors.size();
    EXPECT_EQ(result, c.result) << c.errors.size();
    // After a success errno may still hold the EINTR of an earlier call, so it is compared only on
    // failure.
    if (c.result < 0) {
      EXPECT_EQ(errno, c.error);
    }
  }
}

}  // namespace
}  // namespace zem
