#include "console/files/file_channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "console/files/dos_name.hpp"
#include "console/files/faulty_system_calls.hpp"
#include "console/files/scratch_directory_test.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

class FileChannelsTest : public ScratchDirectoryTest {
 protected:
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether another open file description holds a lock on the file.
  bool IsLocked(const std::string& name) {
    int descriptor = ::open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return locked;
  }

  template <typename Action>
  static int FailureOf(Action action) {
    try {
      action();
    } catch (const Failure& failure) {
      return failure.code();
    }
    return 0;
  }

  FileChannels channels_{RealSystemCalls()};
};

TEST_F(FileChannelsTest, ReadPastEndDeliversWhatIsLeftAndSetsEndFlag) {
  std::string content(20000, 'z');
  content[19999] = 'e';
  WriteFile("f", content);
  channels_.OpenByteMode(1, Path("f"));
  EXPECT_EQ(channels_.BytesBeforePosition(1), 0);
  EXPECT_FALSE(channels_.AtEnd(1));
  std::string buffer(20001, '\0');
  EXPECT_EQ(channels_.Read(1, buffer.data(), 20001), 20000u);
  EXPECT_EQ(buffer.substr(0, 20000), content);
  EXPECT_TRUE(channels_.AtEnd(1));
  EXPECT_EQ(channels_.BytesBeforePosition(1), 20000);
}

TEST_F(FileChannelsTest, FullReadEndingOnLastByteLeavesEndFlagClear) {
  WriteFile("f", std::string(20000, 'z'));
  channels_.OpenByteMode(1, Path("f"));
  std::string buffer(20000, '\0');
  EXPECT_EQ(channels_.Read(1, buffer.data(), 20000), 20000u);
  EXPECT_FALSE(channels_.AtEnd(1));
  EXPECT_EQ(channels_.Read(1, buffer.data(), 1), 0u);
  EXPECT_TRUE(channels_.AtEnd(1));
  EXPECT_EQ(channels_.BytesBeforePosition(1), 20000);
}

TEST_F(FileChannelsTest, ByteModeCreatesMissingFileEmpty) {
  channels_.OpenByteMode(1, Path("new"));
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat(Path("new").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(channels_.Length(1), 0);
}

TEST_F(FileChannelsTest, WritePlacesExactlyTheBytesAtThePosition) {
  WriteFile("f", "ABCDEF");
  channels_.OpenByteMode(1, Path("f"));
  char buffer[2];
  channels_.Read(1, buffer, 2);
  channels_.Write(1, "xy", 2);
  EXPECT_EQ(channels_.BytesBeforePosition(1), 4);
  EXPECT_EQ(channels_.Length(1), 6);
  channels_.CloseAll();
  EXPECT_EQ(ReadFile("f"), "ABxyEF");
}

TEST_F(FileChannelsTest, EmptyWriteWritesNothing) {
  WriteFile("f", "ABC");
  FaultySystemCalls system(RealSystemCalls(), "write@1+=EIO");
  FileChannels channels(system);
  channels.OpenByteMode(1, Path("f"));
  channels.Write(1, "", 0);
  EXPECT_EQ(ReadFile("f"), "ABC");
}

TEST_F(FileChannelsTest, RefusedWritebackHintChangesNothing) {
  // Every 8 MiB written the disk is asked to start on them; a refusal of that
  // is no failure, the flush at the close decides.
  FaultySystemCalls system(RealSystemCalls(), "writeback@1+=EIO");
  FileChannels channels(system);
  channels.OpenByteMode(1, Path("f"));
  const std::string block(1 << 20, 'z');
  for (int i = 0; i < 17; ++i) channels.Write(1, block.data(), block.size());
  channels.CloseAll();
  EXPECT_EQ(ReadFile("f").size(), 17u << 20);
}

TEST_F(FileChannelsTest, WritesReachTheFileInPiecesAndOnFlushReadLengthAndClose) {
  FileChannels channels(RealSystemCalls());
  channels.OpenByteMode(1, Path("f"));
  channels.Write(1, "abc", 3);
  EXPECT_EQ(ReadFile("f"), "") << "a short write went to the system at once";
  EXPECT_EQ(channels.Length(1), 3);
  channels.Write(1, "de", 2);
  channels.Flush(1);
  EXPECT_EQ(ReadFile("f"), "abcde");
  channels.Write(1, "f", 1);
  char byte = 0;
  EXPECT_EQ(channels.Read(1, &byte, 1), 0u);
  EXPECT_EQ(ReadFile("f"), "abcdef");
  channels.Write(1, "g", 1);
  channels.Close(1);
  EXPECT_EQ(ReadFile("f"), "abcdefg");

  // 30 blocks of 20,000 bytes: two whole pieces while writing, the rest at
  // the flush, which is where the third write fails.
  FaultySystemCalls failing(RealSystemCalls(), "write@3=ENOSPC");
  FileChannels pieces(failing);
  pieces.OpenByteMode(1, Path("g"));
  const std::string block(20000, 'z');
  for (int i = 0; i < 30; ++i) pieces.Write(1, block.data(), block.size());
  EXPECT_EQ(ReadFile("g").size(), 2 * FileChannels::kWritePieceBytes);
  EXPECT_EQ(FailureOf([&] { pieces.Flush(1); }), kDiskFull);
}

TEST_F(FileChannelsTest, FailedFlushDropsWhatTheSystemDidNotTake) {
  // A second write would be refused otherwise than the first: the close
  // must not try the dropped bytes again.
  FaultySystemCalls system(RealSystemCalls(), "write@1=ENOSPC,write@2=EIO");
  FileChannels channels(system);
  channels.OpenByteMode(1, Path("f"));
  channels.Write(1, "abc", 3);
  EXPECT_EQ(FailureOf([&] { channels.Flush(1); }), kDiskFull);
  EXPECT_EQ(FailureOf([&] { channels.CloseAll(); }), 0);
  EXPECT_EQ(ReadFile("f"), "");
}

TEST_F(FileChannelsTest, WriteThatPlacesNothingIsDiskFull) {
  FaultySystemCalls system(RealSystemCalls(), "write@1+=short");
  FileChannels channels(system);
  channels.OpenByteMode(1, Path("f"));
  EXPECT_EQ(FailureOf([&] {
              channels.Write(1, "12345678", 8);
              channels.Flush(1);
            }),
            kDiskFull);
}

class WriteRefusedTest : public FileChannelsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WriteRefusedTest, ByteModeOpensForReadingOnly) {
  WriteFile("f", "ABC");
  FaultySystemCalls system(RealSystemCalls(), std::string("open@1=") + GetParam());
  FileChannels channels(system);
  channels.OpenByteMode(1, Path("f"));
  char buffer[3];
  EXPECT_EQ(channels.Read(1, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "ABC");
  EXPECT_EQ(FailureOf([&] { channels.Write(1, "x", 1); }), kPathFileAccessError);
  EXPECT_EQ(ReadFile("f"), "ABC");
}

INSTANTIATE_TEST_SUITE_P(Errors, WriteRefusedTest, ::testing::Values("EACCES", "EPERM", "EROFS"));

TEST_F(FileChannelsTest, MissingFileThatCannotBeCreatedReportsTheRefusal) {
  FaultySystemCalls system(RealSystemCalls(), "open@1=EROFS");
  FileChannels channels(system);
  EXPECT_EQ(FailureOf([&] { channels.OpenByteMode(1, Path("new")); }), kPermissionDenied);
  EXPECT_TRUE(Listing().empty());
}

enum class Opening { kByte, kOutput, kWork };

struct NotRegularCase {
  const char* kind;
  Opening opening;
};

void PrintTo(const NotRegularCase& row, std::ostream* out) {
  *out << row.kind << " opened as " << static_cast<int>(row.opening);
}

class NotRegularTest : public FileChannelsTest, public ::testing::WithParamInterface<NotRegularCase> {
 protected:
  std::string Make(std::string_view kind) {
    if (kind == "device") return "/dev/null";
    std::string path = Path("thing");
    if (kind == "directory") std::filesystem::create_directory(path);
    if (kind == "fifo") {
      EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    if (kind == "socket") {
      socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    return path;
  }
  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
    FileChannelsTest::TearDown();
  }
  int socket_ = -1;
};

TEST_P(NotRegularTest, IsRefusedWithoutBlockingOrChange) {
  std::string path = Make(GetParam().kind);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  int code = FailureOf([&] {
    switch (GetParam().opening) {
      case Opening::kByte: channels_.OpenByteMode(1, path); break;
      case Opening::kOutput: channels_.OpenOutputMode(1, path); break;
      case Opening::kWork: channels_.OpenWorkFile(1, path); break;
    }
  });
  EXPECT_EQ(code, kPathFileAccessError);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(channels_.IsOpen(1));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegularTest,
    ::testing::Values(NotRegularCase{"directory", Opening::kByte}, NotRegularCase{"directory", Opening::kOutput},
                      NotRegularCase{"directory", Opening::kWork}, NotRegularCase{"fifo", Opening::kByte},
                      NotRegularCase{"fifo", Opening::kOutput}, NotRegularCase{"fifo", Opening::kWork},
                      NotRegularCase{"socket", Opening::kByte}, NotRegularCase{"socket", Opening::kOutput},
                      NotRegularCase{"device", Opening::kByte}, NotRegularCase{"device", Opening::kOutput}));

TEST_F(FileChannelsTest, OpeningAnOpenChannelIsAlreadyOpen) {
  channels_.OpenByteMode(1, Path("a"));
  EXPECT_EQ(FailureOf([&] { channels_.OpenByteMode(1, Path("b")); }), kFileAlreadyOpen);
}

class ChannelNumberTest : public FileChannelsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChannelNumberTest, OutsideOneTo255IsIllegal) {
  EXPECT_EQ(FailureOf([&] { channels_.OpenByteMode(GetParam(), Path("f")); }), kIllegalFunctionCall);
  EXPECT_TRUE(Listing().empty());
}

INSTANTIATE_TEST_SUITE_P(Numbers, ChannelNumberTest, ::testing::Values(0, 256, -1));

TEST_F(FileChannelsTest, FirstAndLastChannelsOpen) {
  channels_.OpenByteMode(1, Path("a"));
  channels_.OpenByteMode(255, Path("b"));
  EXPECT_TRUE(channels_.IsOpen(1));
  EXPECT_TRUE(channels_.IsOpen(255));
}

TEST_F(FileChannelsTest, OutputModeEmptiesTheFile) {
  WriteFile("f", "old content");
  channels_.OpenOutputMode(1, Path("f"));
  EXPECT_EQ(channels_.Length(1), 0);
  channels_.Write(1, "new", 3);
  channels_.CloseAll();
  EXPECT_EQ(ReadFile("f"), "new");
}

TEST_F(FileChannelsTest, OutputModeRefusesFileOpenUnderAnotherSpelling) {
  WriteFile("f", "keep");
  channels_.OpenByteMode(1, Path("f"));
  EXPECT_EQ(FailureOf([&] { channels_.OpenOutputMode(2, directory_ + "/./f"); }), kFileAlreadyOpen);
  EXPECT_EQ(ReadFile("f"), "keep");
  EXPECT_FALSE(channels_.IsOpen(2));
}

TEST_F(FileChannelsTest, OutputModeRefusesFileOpenThroughHardLink) {
  WriteFile("f", "keep");
  std::filesystem::create_hard_link(Path("f"), Path("link"));
  channels_.OpenByteMode(1, Path("f"));
  EXPECT_EQ(FailureOf([&] { channels_.OpenOutputMode(2, Path("link")); }), kFileAlreadyOpen);
  EXPECT_EQ(ReadFile("f"), "keep");
}

TEST_F(FileChannelsTest, WorkFileIsCreatedPrivate) {
  channels_.OpenWorkFile(1, Path("~temp.tmp"));
  struct stat status {};
  ASSERT_EQ(::stat(Path("~temp.tmp").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(FileChannelsTest, WorkFileNamedBySymbolicLinkIsRefusedAndTargetKept) {
  WriteFile("target", "precious");
  std::filesystem::create_symlink(Path("target"), Path("~temp.tmp"));
  EXPECT_EQ(FailureOf([&] { channels_.OpenWorkFile(1, Path("~temp.tmp")); }), kPathFileAccessError);
  EXPECT_EQ(ReadFile("target"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("~temp.tmp")));
}

struct OtherRunEnd {
  const char* name;
  bool deletesItsWorkFile;
  std::string movedTo;  // where what it left went
};

void PrintTo(const OtherRunEnd& end, std::ostream* out) { *out << end.name; }

class OtherRunTest : public FileChannelsTest, public ::testing::WithParamInterface<OtherRunEnd> {};

TEST_P(OtherRunTest, WorkFileIsWaitedForUntilTheRunHoldingItEnds) {
  WriteFile("~temp.tmp", "other run");
  test::OtherRun other(Path("~temp.tmp"));
  int waits = 0;
  std::string movedTo = channels_.OpenWorkFile(1, Path("~temp.tmp"), [&] {
    ++waits;
    // Nothing made meanwhile, and the other run's work file untouched.
    EXPECT_EQ(Listing(), std::vector<std::string>{"~temp.tmp"});
    EXPECT_EQ(ReadFile("~temp.tmp"), "other run");
    other.End(GetParam().deletesItsWorkFile);
  });
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(movedTo, GetParam().movedTo);
  channels_.Write(1, "new", 3);
  channels_.CloseAll();
  EXPECT_EQ(ReadFile("~temp.tmp"), "new");
  EXPECT_TRUE(IsLocked("~temp.tmp"));
  if (!movedTo.empty()) {
    EXPECT_EQ(ReadFile(movedTo), "other run");
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, OtherRunTest,
                         ::testing::Values(OtherRunEnd{"Finished", true, ""},
                                           OtherRunEnd{"KilledLeavingItsWorkFile", false, "~temp.001"}),
                         [](const ::testing::TestParamInfo<OtherRunEnd>& info) { return info.param.name; });

TEST_F(FileChannelsTest, WorkFileLockOutlivesCloseAndReopening) {
  channels_.OpenWorkFile(1, Path("~temp.tmp"));
  channels_.Close(1);
  EXPECT_TRUE(IsLocked("~temp.tmp"));
  channels_.OpenByteMode(2, Path("~temp.tmp"));
  channels_.CloseAll();
  EXPECT_TRUE(IsLocked("~temp.tmp"));
}

TEST_F(FileChannelsTest, DeletingTheWorkFileReleasesItsLock) {
  channels_.OpenWorkFile(1, Path("~temp.tmp"));
  channels_.Close(1);
  std::filesystem::create_hard_link(Path("~temp.tmp"), Path("kept"));
  channels_.DeleteByName(directory_, "~TEMP.TMP");
  EXPECT_FALSE(std::filesystem::exists(Path("~temp.tmp")));
  EXPECT_FALSE(IsLocked("kept"));
}

TEST_F(FileChannelsTest, ChannelsEndingReleaseTheWorkFileLock) {
  {
    FileChannels channels(RealSystemCalls());
    channels.OpenWorkFile(1, Path("~temp.tmp"));
  }
  EXPECT_FALSE(IsLocked("~temp.tmp"));
}

TEST_F(FileChannelsTest, WorkFileOpenOnAnotherChannelIsAlreadyOpen) {
  WriteFile("~temp.tmp", "user data");
  channels_.OpenByteMode(1, Path("~temp.tmp"));
  EXPECT_EQ(FailureOf([&] { channels_.OpenWorkFile(2, Path("~temp.tmp")); }), kFileAlreadyOpen);
  EXPECT_EQ(ReadFile("~temp.tmp"), "user data");
}

TEST_F(FileChannelsTest, UserFileIsLockedAgainstASecondRun) {
  WriteFile("f", "data");
  channels_.OpenUserFile(1, Path("f"));
  channels_.Close(1);
  EXPECT_TRUE(IsLocked("f"));
  FileChannels second(RealSystemCalls());
  std::filesystem::create_hard_link(Path("f"), Path("link"));
  EXPECT_EQ(FailureOf([&] { second.OpenUserFile(1, Path("link")); }), kPermissionDenied);
}

TEST_F(FileChannelsTest, ProbeCreatesNothingThroughADanglingLink) {
  std::filesystem::create_symlink(Path("nowhere"), Path("link"));
  EXPECT_FALSE(channels_.OpenToProbe(4, Path("link")));
  EXPECT_FALSE(channels_.OpenToProbe(4, Path("missing")));
  EXPECT_FALSE(channels_.IsOpen(4));
  EXPECT_EQ(Listing(), std::vector<std::string>{"link"});
}

TEST_F(FileChannelsTest, LeftoverWorkFileIsMovedAsideAndANewOneMade) {
  WriteFile("~temp.tmp", "only copy");
  WriteFile("~temp.001", "taken");
  EXPECT_EQ(channels_.OpenWorkFile(1, Path("~temp.tmp")), "~temp.002");
  channels_.Write(1, "new", 3);
  channels_.CloseAll();
  EXPECT_EQ(ReadFile("~temp.002"), "only copy");
  EXPECT_EQ(ReadFile("~temp.001"), "taken");
  EXPECT_EQ(ReadFile("~temp.tmp"), "new");
}

TEST_F(FileChannelsTest, UserFileUnderTheWorkFileNameIsAlreadyOpen) {
  WriteFile("~temp.tmp", "user data");
  channels_.OpenUserFile(1, Path("~temp.tmp"));
  EXPECT_EQ(FailureOf([&] { channels_.OpenWorkFile(2, Path("~temp.tmp")); }), kFileAlreadyOpen);
  EXPECT_EQ(Listing(), std::vector<std::string>{"~temp.tmp"});
  EXPECT_EQ(ReadFile("~temp.tmp"), "user data");
}

// The work file is used through its one descriptor: whatever was put under
// its name meanwhile is neither written nor deleted.
struct Replacement {
  const char* name;
  bool symbolicLink;
};

void PrintTo(const Replacement& value, std::ostream* out) { *out << value.name; }

class ReplacedWorkFileTest : public FileChannelsTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedWorkFileTest, IsReachedThroughItsDescriptorAndTheReplacementLeftAlone) {
  WriteFile("other", "precious");
  channels_.OpenWorkFile(1, Path("~temp.tmp"));
  channels_.Close(1);
  std::filesystem::rename(Path("~temp.tmp"), Path("moved"));
  if (GetParam().symbolicLink) {
    std::filesystem::create_symlink(Path("other"), Path("~temp.tmp"));
  } else {
    std::filesystem::rename(Path("other"), Path("~temp.tmp"));
  }
  channels_.OpenByteMode(2, Path("~temp.tmp"));
  channels_.Write(2, "result", 6);
  channels_.CloseAll();
  channels_.DeleteWorkFile();
  EXPECT_EQ(ReadFile("moved"), "result");
  EXPECT_EQ(ReadFile("~temp.tmp"), "precious");
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedWorkFileTest,
                         ::testing::Values(Replacement{"ByAnotherFile", false}, Replacement{"BySymbolicLink", true}),
                         [](const ::testing::TestParamInfo<Replacement>& info) { return info.param.name; });

TEST_F(FileChannelsTest, DeleteRemovesEveryMatchingRegularFile) {
  WriteFile("a.tmp", "");
  WriteFile("B.TMP", "");
  WriteFile("c.txt", "");
  std::filesystem::create_directory(Path("d.tmp"));
  channels_.DeleteByName(directory_, "*.TMP");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"c.txt", "d.tmp"}));
}

TEST_F(FileChannelsTest, DeleteWithoutMatchIsFileNotFound) {
  WriteFile("c.txt", "");
  EXPECT_EQ(FailureOf([&] { channels_.DeleteByName(directory_, "*.TMP"); }), kFileNotFound);
  EXPECT_EQ(Listing(), std::vector<std::string>{"c.txt"});
}

TEST_F(FileChannelsTest, DeleteOfAMatchOpenOnAChannelDeletesNothing) {
  WriteFile("a.tmp", "");
  WriteFile("b.tmp", "");
  channels_.OpenByteMode(1, Path("b.tmp"));
  EXPECT_EQ(FailureOf([&] { channels_.DeleteByName(directory_, "*.TMP"); }), kFileAlreadyOpen);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.tmp", "b.tmp"}));
}

struct WildcardCase {
  const char* name;
  const char* pattern;
  bool matches;
};

void PrintTo(const WildcardCase& row, std::ostream* out) {
  *out << '"' << row.name << "\" against \"" << row.pattern << '"';
}

class WildcardTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTest, Matches) { EXPECT_EQ(MatchesWildcards(GetParam().name, GetParam().pattern), GetParam().matches); }

INSTANTIATE_TEST_SUITE_P(Patterns, WildcardTest,
                         ::testing::Values(WildcardCase{"A.TXT", "*.*", true}, WildcardCase{"A", "*.*", true},
                                           WildcardCase{".bashrc", "*.*", true}, WildcardCase{"A", "*", true},
                                           WildcardCase{"A.TXT", "*", false}, WildcardCase{"DATA.TXT", "D*.T*", true},
                                           WildcardCase{"DATA.TXT", "?ATA.TXT", true},
                                           WildcardCase{"AB.TXT", "AB?.TXT", true}, WildcardCase{"ABC", "A?C", true},
                                           WildcardCase{"AC", "A?C", false}, WildcardCase{"ABCD", "AB", false},
                                           WildcardCase{"data.txt", "DATA.TXT", true},
                                           WildcardCase{"\x82.TXT", "\x90.TXT", false},
                                           WildcardCase{"ARCHIVE.TAR.GZ", "*.GZ", true},
                                           WildcardCase{"ARCHIVE.TAR.GZ", "ARCHIVE.*", false}));

TEST_F(FileChannelsTest, WriteBeyondTheFileSizeLimitIsDiskFull) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    try {
      FileChannels channels(RealSystemCalls());
      channels.OpenByteMode(1, Path("f"));
      std::string bytes(10000, 'b');
      channels.Write(1, bytes.data(), bytes.size());
      channels.Flush(1);
    } catch (const Failure& failure) {
      code = failure.code();
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kDiskFull);
  EXPECT_EQ(std::filesystem::file_size(Path("f")), 4096u);
}

TEST_F(FileChannelsTest, SparseFileOverFourGiBReportsItsLength) {
  constexpr std::int64_t kLength = (std::int64_t{5} << 30) + 3;
  WriteFile("big", "");
  std::filesystem::resize_file(Path("big"), kLength);
  channels_.OpenByteMode(1, Path("big"));
  EXPECT_EQ(channels_.Length(1), kLength);
}

class InterruptedTransferTest : public FileChannelsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InterruptedTransferTest, IsCarriedOnToTheEnd) {
  FaultySystemCalls system(RealSystemCalls(), GetParam());
  FileChannels channels(system);
  channels.OpenByteMode(1, Path("f"));
  channels.Write(1, "0123456789", 10);
  channels.Close(1);
  EXPECT_EQ(ReadFile("f"), "0123456789");
  channels.OpenByteMode(1, Path("f"));
  char buffer[10];
  EXPECT_EQ(channels.Read(1, buffer, 10), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_FALSE(channels.AtEnd(1));
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptedTransferTest,
                         ::testing::Values("write@1=short", "write@1=EINTR", "read@1=short", "read@1=EINTR"));

TEST_F(FileChannelsTest, CloseAllFlushesWrittenFilesAndClosesEveryChannel) {
  FaultySystemCalls system(RealSystemCalls(), "fsync@1:written=EIO");
  FileChannels channels(system);
  channels.OpenByteMode(1, Path("read"));
  channels.OpenByteMode(2, Path("written"));
  channels.Write(2, "x", 1);
  EXPECT_EQ(FailureOf([&] { channels.CloseAll(); }), kDeviceIoError);
  EXPECT_FALSE(channels.IsOpen(1));
  EXPECT_FALSE(channels.IsOpen(2));
}

TEST_F(FileChannelsTest, CloseOfChannelNotOpenIsIgnored) {
  channels_.Close(7);
  EXPECT_FALSE(channels_.IsOpen(7));
}

TEST_F(FileChannelsTest, ExistsOnlyForNamesThatCanBeLookedUp) {
  WriteFile("f", "");
  EXPECT_TRUE(channels_.Exists(Path("f")));
  EXPECT_FALSE(channels_.Exists(Path("missing")));
  EXPECT_FALSE(channels_.Exists(Path("f/x")));
}

TEST_F(FileChannelsTest, ReserveHoldsTheBlocksAndKeepsTheLength) {
  constexpr std::int64_t kLength = std::int64_t{1} << 20;
  channels_.OpenByteMode(1, Path("f"));
  channels_.Reserve(1, kLength);
  struct stat status {};
  ASSERT_EQ(::stat(Path("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_GE(std::int64_t{status.st_blocks} * 512, kLength);
  channels_.Write(1, "xyz", 3);
  channels_.Close(1);
  EXPECT_EQ(ReadFile("f"), "xyz");
}

enum class Action { kOpenByte, kOpenOutput, kOpenWork, kOpenUser, kRead, kWrite, kDelete, kReserve };

struct ErrnoCase {
  const char* rule;
  Action action;
  int code;
};

void PrintTo(const ErrnoCase& row, std::ostream* out) { *out << row.rule; }

class ErrnoTest : public FileChannelsTest, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(ErrnoTest, GivesItsFailureCode) {
  WriteFile("f", "ABC");
  FaultySystemCalls system(RealSystemCalls(), GetParam().rule);
  FileChannels channels(system);
  char buffer[3];
  int code = FailureOf([&] {
    switch (GetParam().action) {
      case Action::kOpenByte: channels.OpenByteMode(1, Path("f")); break;
      case Action::kOpenOutput: channels.OpenOutputMode(1, Path("f")); break;
      case Action::kOpenWork: channels.OpenWorkFile(1, Path("f")); break;
      case Action::kOpenUser: channels.OpenUserFile(1, Path("f")); break;
      case Action::kRead:
        channels.OpenByteMode(1, Path("f"));
        channels.Read(1, buffer, 3);
        break;
      case Action::kWrite:
        channels.OpenByteMode(1, Path("f"));
        channels.Write(1, "xyz", 3);
        channels.Flush(1);
        break;
      case Action::kDelete: channels.DeleteByName(directory_, "F"); break;
      case Action::kReserve:
        channels.OpenByteMode(1, Path("f"));
        channels.Reserve(1, 1000);
        break;
    }
  });
  EXPECT_EQ(code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Table, ErrnoTest,
                         ::testing::Values(ErrnoCase{"open@1=ENOENT", Action::kOpenOutput, kPathNotFound},
                                           ErrnoCase{"listdir@1=ENOENT", Action::kDelete, kPathNotFound},
                                           ErrnoCase{"unlink@1=ENOENT", Action::kDelete, kFileNotFound},
                                           ErrnoCase{"open@1=ENOTDIR", Action::kOpenOutput, kPathNotFound},
                                           ErrnoCase{"open@1=EISDIR", Action::kOpenOutput, kPathFileAccessError},
                                           ErrnoCase{"open@1=EACCES", Action::kOpenOutput, kPathFileAccessError},
                                           ErrnoCase{"open@1=EPERM", Action::kOpenOutput, kPathFileAccessError},
                                           ErrnoCase{"unlink@1=EACCES", Action::kDelete, kPathFileAccessError},
                                           // A running program's work file is waited for; one whose
                                           // lock cannot be had even so is write-protected.
                                           ErrnoCase{"flock@2=EWOULDBLOCK", Action::kOpenWork, 0},
                                           ErrnoCase{"flock@2+=EWOULDBLOCK", Action::kOpenWork, kPermissionDenied},
                                           ErrnoCase{"open@1=EACCES", Action::kOpenUser, kPathFileAccessError},
                                           ErrnoCase{"open@1=EPERM", Action::kOpenUser, kPathFileAccessError},
                                           ErrnoCase{"open@1=EROFS", Action::kOpenUser, kPermissionDenied},
                                           ErrnoCase{"flock@1=EWOULDBLOCK", Action::kOpenUser, kPermissionDenied},
                                           ErrnoCase{"rename@1=EPERM", Action::kOpenWork, kPathFileAccessError},
                                           ErrnoCase{"open@1=EROFS", Action::kOpenOutput, kPermissionDenied},
                                           ErrnoCase{"open@1=ETXTBSY", Action::kOpenOutput, kPermissionDenied},
                                           ErrnoCase{"write@1=ENOSPC", Action::kWrite, kDiskFull},
                                           ErrnoCase{"write@1=EDQUOT", Action::kWrite, kDiskFull},
                                           ErrnoCase{"write@1=EFBIG", Action::kWrite, kDiskFull},
                                           ErrnoCase{"open@1=ENOSPC", Action::kOpenOutput, kTooManyFiles},
                                           ErrnoCase{"open@1=EDQUOT", Action::kOpenOutput, kTooManyFiles},
                                           ErrnoCase{"open@1=EMFILE", Action::kOpenByte, kTooManyFiles},
                                           ErrnoCase{"open@1=ENFILE", Action::kOpenByte, kTooManyFiles},
                                           ErrnoCase{"open@1=ENXIO", Action::kOpenByte, kDiskNotReady},
                                           ErrnoCase{"open@1=ENODEV", Action::kOpenByte, kDiskNotReady},
                                           ErrnoCase{"open@1=ENOMEDIUM", Action::kOpenByte, kDiskNotReady},
                                           ErrnoCase{"open@1=EMEDIUMTYPE", Action::kOpenByte, kDiskMediaError},
                                           ErrnoCase{"open@1=ENAMETOOLONG", Action::kOpenByte, kBadFileName},
                                           ErrnoCase{"open@1=ELOOP", Action::kOpenWork, kPathFileAccessError},
                                           ErrnoCase{"open@1=EIO", Action::kOpenByte, kDeviceIoError},
                                           ErrnoCase{"read@1=EAGAIN", Action::kRead, kPermissionDenied},
                                           ErrnoCase{"read@1=EACCES", Action::kRead, kPathFileAccessError},
                                           ErrnoCase{"read@1=EIO", Action::kRead, kDeviceIoError},
                                           ErrnoCase{"write@1=EAGAIN", Action::kWrite, kPermissionDenied},
                                           ErrnoCase{"write@1=EBADF", Action::kWrite, kPathFileAccessError},
                                           ErrnoCase{"write@1=EIO", Action::kWrite, kDeviceIoError}));

// A file system without reservations, or a call interrupted, is no failure.
INSTANTIATE_TEST_SUITE_P(Reserve, ErrnoTest,
                         ::testing::Values(ErrnoCase{"fallocate@1=ENOSPC", Action::kReserve, kDiskFull},
                                           ErrnoCase{"fallocate@1=EDQUOT", Action::kReserve, kDiskFull},
                                           ErrnoCase{"fallocate@1=EIO", Action::kReserve, kDeviceIoError},
                                           ErrnoCase{"fallocate@1=EOPNOTSUPP", Action::kReserve, 0},
                                           ErrnoCase{"fallocate@1=ENOSYS", Action::kReserve, 0},
                                           ErrnoCase{"fallocate@1=EINTR", Action::kReserve, 0}));

struct BadNameCase {
  std::string name;
  int code;
};

void PrintTo(const BadNameCase& row, std::ostream* out) { *out << '"' << row.name << '"'; }

class BadNameTest : public FileChannelsTest, public ::testing::WithParamInterface<BadNameCase> {
 protected:
  void SetUp() override {
    FileChannelsTest::SetUp();
    std::filesystem::create_directory(Path("SUB"));
    ASSERT_EQ(::mkfifo(Path("FIFO").c_str(), 0644), 0);
  }
};

TEST_P(BadNameTest, FailsWithItsCodeAndLeavesTheDirectoryAsItWas) {
  std::vector<std::string> before = Listing();
  int code = FailureOf([&] {
    std::string path = ResolveHostPath(CheckDosName(GetParam().name, directory_), RealSystemCalls());
    channels_.OpenByteMode(1, path);
  });
  EXPECT_EQ(code, GetParam().code);
  EXPECT_EQ(Listing(), before);
  EXPECT_TRUE(std::filesystem::is_fifo(Path("FIFO")));
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadNameTest,
    ::testing::Values(BadNameCase{"", kBadFileName}, BadNameCase{"A*B", kBadFileName},
                      BadNameCase{std::string(300, 'A'), kBadFileName}, BadNameCase{"A\007B", kBadFileName},
                      BadNameCase{"SUB", kPathFileAccessError}, BadNameCase{"sub", kPathFileAccessError},
                      BadNameCase{".", kPathFileAccessError}, BadNameCase{"FIFO", kPathFileAccessError},
                      BadNameCase{"LPT1:", kDeviceUnavailable}, BadNameCase{"\\DEV\\NULL", kPathFileAccessError},
                      BadNameCase{"..\\..\\..\\..", kBadFileName}));

}  // namespace
}  // namespace zem
