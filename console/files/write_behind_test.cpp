#include "console/files/write_behind.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/files/faulty_system_calls.hpp"
#include "console/files/file_channel.hpp"
#include "console/files/scratch_directory_test.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

constexpr std::int64_t kChunk = 4096;

class WriteBehindTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    descriptor_ = ::open(Path("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor_, 0);
  }
  void TearDown() override { ::close(descriptor_); }

  // Writes chunks chunks of the file through pacing over system; returns
  // the failure code, or 0.
  int WriteChunks(SystemCalls& system, int chunks, bool drop = true) {
    WriteBehind behind(system, descriptor_, 0, kChunk, drop);
    const std::string bytes(kChunk, 'x');
    try {
      for (int i = 1; i <= chunks; ++i) {
        if (::write(descriptor_, bytes.data(), bytes.size()) != kChunk) return -1;
        behind.Written(i * kChunk);
      }
    } catch (const Failure& failure) {
      return failure.code();
    }
    return 0;
  }

  static long Count(const std::vector<std::string_view>& calls, std::string_view operation) {
    return std::count(calls.begin(), calls.end(), operation);
  }

  int descriptor_ = -1;
};

TEST_F(WriteBehindTest, StartsEveryChunkAndWaitsForTheOnesFarBehindBeforeDroppingThem) {
  constexpr int kChunks = WriteBehind::kChunksInFlight + 5;
  FaultySystemCalls system(RealSystemCalls(), "");
  ASSERT_EQ(WriteChunks(system, kChunks), 0);
  const std::vector<std::string_view>& calls = system.Calls();
  EXPECT_EQ(Count(calls, "writeback"), kChunks);
  EXPECT_EQ(Count(calls, "awaitwriteback"), 5);
  EXPECT_EQ(Count(calls, "fadvise"), 5);
  // Each drop comes right after its chunk's wait.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == "fadvise") {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(calls[i - 1], "awaitwriteback") << "call " << i;
    }
  }
}

TEST_F(WriteBehindTest, KeepsThePagesWhenToldTo) {
  FaultySystemCalls system(RealSystemCalls(), "");
  ASSERT_EQ(WriteChunks(system, WriteBehind::kChunksInFlight + 3, false), 0);
  EXPECT_EQ(Count(system.Calls(), "awaitwriteback"), 3);
  EXPECT_EQ(Count(system.Calls(), "fadvise"), 0);
}

TEST_F(WriteBehindTest, WritesLessThanAChunkMakeNoCall) {
  FaultySystemCalls system(RealSystemCalls(), "");
  WriteBehind behind(system, descriptor_, 0, kChunk, true);
  behind.Written(kChunk - 1);
  EXPECT_TRUE(system.Calls().empty());
}

struct PacingFault {
  const char* rule;
  int code;  // 0: the writes go on as if nothing had happened
};

void PrintTo(const PacingFault& row, std::ostream* out) { *out << row.rule; }

class PacingFaultTest : public WriteBehindTest, public ::testing::WithParamInterface<PacingFault> {};

// Starting a writeback and dropping pages are advice, and a system that
// cannot pace a file at all is left unpaced; but a failed write reported by
// the wait would be lost to the flush, so it is the write's failure.
TEST_P(PacingFaultTest, FailsOnlyWhenAWriteFailed) {
  FaultySystemCalls system(RealSystemCalls(), GetParam().rule);
  EXPECT_EQ(WriteChunks(system, WriteBehind::kChunksInFlight + 5), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Faults, PacingFaultTest,
                         ::testing::Values(PacingFault{"writeback@1+=EIO", 0}, PacingFault{"writeback@2=ENOMEM", 0},
                                           PacingFault{"fadvise@1+=EIO", 0}, PacingFault{"awaitwriteback@1+=EINVAL", 0},
                                           PacingFault{"awaitwriteback@1+=ENOSYS", 0},
                                           PacingFault{"awaitwriteback@1=EINTR", 0},
                                           PacingFault{"awaitwriteback@2=EIO", kDeviceIoError},
                                           PacingFault{"awaitwriteback@1=ENOSPC", kDiskFull},
                                           PacingFault{"awaitwriteback@3=ENOMEM", kOutOfStringSpace}));

TEST_F(WriteBehindTest, UnsupportedPacingIsNotTriedAgain) {
  FaultySystemCalls system(RealSystemCalls(), "awaitwriteback@1+=EINVAL");
  ASSERT_EQ(WriteChunks(system, WriteBehind::kChunksInFlight + 5), 0);
  EXPECT_EQ(Count(system.Calls(), "awaitwriteback"), 1);
  EXPECT_EQ(Count(system.Calls(), "fadvise"), 0);
}

TEST(ReadBehindTest, DropsWholeChunksBehindTheReads) {
  FaultySystemCalls system(RealSystemCalls(), "");
  ReadBehind behind(system, -1, 0, kChunk);
  behind.Read(kChunk - 1);
  EXPECT_TRUE(system.Calls().empty());
  behind.Read(3 * kChunk + 5);
  behind.Read(3 * kChunk + 9);
  EXPECT_EQ(system.Calls(), std::vector<std::string_view>{"fadvise"});
}

class PacedChannelsTest : public ScratchDirectoryTest {};

// The work channel's writes are paced and its pages kept for the copy back;
// a write the disk failed, reported at a wait, fails the run.
TEST_F(PacedChannelsTest, WorkChannelKeepsItsBytesAndFailsByAWaitsError) {
  const std::string block(20000, 'w');
  {
    FaultySystemCalls system(RealSystemCalls(), "");
    FileChannels channels(system, kChunk);
    channels.OpenWorkFile(Path("w"));
    for (int i = 0; i < 100; ++i) channels.Write(Channel::kWork, block.data(), block.size());
    channels.CloseAll();
    EXPECT_EQ(ReadFile("w").size(), 100 * block.size());
    EXPECT_GT(std::count(system.Calls().begin(), system.Calls().end(), "awaitwriteback"), 0);
    EXPECT_EQ(std::count(system.Calls().begin(), system.Calls().end(), "fadvise"), 0);
    channels.DeleteWorkFile();
  }
  FaultySystemCalls system(RealSystemCalls(), "awaitwriteback@1=EIO");
  FileChannels channels(system, kChunk);
  channels.OpenWorkFile(Path("w"));
  int code = 0;
  try {
    for (int i = 0; i < 100; ++i) channels.Write(Channel::kWork, block.data(), block.size());
    channels.CloseAll();
  } catch (const Failure& failure) {
    code = failure.code();
  }
  EXPECT_EQ(code, kDeviceIoError);
  channels.DiscardWorkFile();
}

// The user's pages that the reads bring from the disk go behind them; pages
// found in the cache stay for the copy back to overwrite in place.
TEST_F(PacedChannelsTest, UserFilesPagesGoBehindTheReadsOnlyWhenTheDiskGaveThem) {
  WriteFile("u", std::string(20 * kChunk, 'u'));
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cached" : "not cached");
    FaultySystemCalls system(RealSystemCalls(), cached ? "" : "cachedread@1=EAGAIN");
    FileChannels channels(system, kChunk);
    channels.OpenUserFile(Path("u"));
    if (cached) {
      char byte = 0;
      iovec vector{&byte, 1};
      if (::preadv2(channels.UserDescriptor(), &vector, 1, 10 * kChunk, RWF_NOWAIT) != 1) {
        GTEST_SKIP() << "this file system cannot tell whether a page is cached";
      }
    }
    channels.NoteUserFile();
    std::string buffer(20000, '\0');
    while (channels.Read(Channel::kSource, buffer.data(), buffer.size()) == buffer.size()) {
    }
    const auto drops = std::count(system.Calls().begin(), system.Calls().end(), "fadvise");
    if (cached) {
      EXPECT_EQ(drops, 0);
    } else {
      EXPECT_GE(drops, 4);
    }
  }
}

}  // namespace
}  // namespace zem
