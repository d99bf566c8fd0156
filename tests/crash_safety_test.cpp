// Faults nobody asked for: a run killed outright at any moment, two runs in
// one directory, a work file name planted as a symbolic link, and a user's
// file that cannot be written. None of them may cost the user's data.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kKey = "clef";
const std::string kReport = "Nombre d'octets";

SessionOptions CommandLine(const TempDir& dir, const std::string& binary, const std::string& file) {
  SessionOptions options;
  options.argv = {binary, file, kKey};
  options.workingDirectory = dir.Path();
  options.environment = {{"COMSPEC", std::nullopt}};
  return options;
}

// ---------------------------------------------------------------------------

enum class Aim { kAnywhere, kAfterReport, kAtTheCopy };

const char* AimName(Aim aim) {
  switch (aim) {
    case Aim::kAnywhere: return "the start";
    case Aim::kAfterReport: return "the report";
    case Aim::kAtTheCopy: return "the copy back began";
  }
  return "?";
}

struct KillCounts {
  int kills = 0;
  int original = 0;        // killed before the copy back began
  int transformed = 0;     // killed once the user's file was whole again
  int workFileWhole = 0;   // killed during the copy back: the work file holds the result
  int finishedFirst = 0;   // the run ended before its kill came
};

TEST(CrashSafetyTest, SigkillAtRandomMomentsLeavesOneCompleteCopyOfTheOriginalOrTheResult) {
  constexpr std::size_t kChunks = 64;  // 64 MiB: about three thousand blocks
  constexpr int kKills = 33;
  constexpr int kMaxRuns = 90;
  TempDir dir;
  const PatternFile pattern(kChunks, kKey);
  const fs::path user = dir.Path() / "GRAND.BIN";
  const fs::path work = dir.Path() / kWorkFile;
  pattern.Write(user);

  // One whole run tells how long the transform and the copy back take here.
  Clock::duration toReport{};
  Clock::duration toEnd{};
  {
    const auto start = Clock::now();
    PtySession session(CommandLine(dir, ZEM_BINARY, "GRAND.BIN"));
    ASSERT_TRUE(session.WaitForScreenText(kReport, std::chrono::seconds{120})) << session.Describe();
    toReport = Clock::now() - start;
    ASSERT_EQ(session.WaitForExit(std::chrono::seconds{120}), 0) << session.Describe();
    toEnd = Clock::now() - start;
    ASSERT_EQ(pattern.Classify(user), PatternFile::State::kTransformed);
    ASSERT_FALSE(fs::exists(work));
    pattern.Write(user);
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string head = pattern.Head();
  KillCounts counts;
  for (int run = 0; run < kMaxRuns && counts.kills < kKills; ++run) {
    // The kills take turns: anywhere in the run, anywhere after the report
    // (closing, copying back, deleting), and just after the copy back began.
    const Aim aim = static_cast<Aim>(run % 3);
    const auto span = aim == Aim::kAnywhere      ? toEnd
                      : aim == Aim::kAfterReport ? toEnd - toReport
                                                 : std::chrono::duration_cast<Clock::duration>(milliseconds{20});
    std::uniform_int_distribution<long long> pick(0, std::chrono::duration_cast<milliseconds>(span).count());
    const milliseconds delay{pick(random)};

    PtySession session(CommandLine(dir, ZEM_BINARY, "GRAND.BIN"));
    if (aim != Aim::kAnywhere) {
      ASSERT_TRUE(session.WaitForScreenText(kReport, std::chrono::seconds{120})) << session.Describe();
    }
    if (aim == Aim::kAtTheCopy) {
      PollUntil(session, [&] { return ReadHead(user, head.size()) != head || session.ExitStatus().has_value(); },
                std::chrono::seconds{60});
    }
    const auto killAt = Clock::now() + delay;
    PollUntil(session, [&] { return Clock::now() >= killAt || session.ExitStatus().has_value(); },
              delay + milliseconds{1000});
    session.Signal(SIGKILL);
    const std::optional<int> status = session.WaitForExit(std::chrono::seconds{60});
    ASSERT_TRUE(status.has_value()) << session.Describe();

    const PatternFile::State userState = pattern.Classify(user);
    if (*status == 0) {
      ++counts.finishedFirst;
      EXPECT_EQ(userState, PatternFile::State::kTransformed);
    } else {
      ASSERT_EQ(*status, 128 + SIGKILL) << session.Describe();
      ++counts.kills;
      if (userState == PatternFile::State::kOriginal) {
        ++counts.original;
      } else if (userState == PatternFile::State::kTransformed) {
        ++counts.transformed;
      } else {
        const PatternFile::State workState = pattern.Classify(work);
        ASSERT_EQ(workState, PatternFile::State::kTransformed)
            << "killed " << delay.count() << " ms after " << AimName(aim)
            << ": the user's file is " << StateName(userState) << " and the work file is " << StateName(workState);
        ++counts.workFileWhole;
      }
    }
    fs::remove(work);
    if (userState != PatternFile::State::kOriginal) pattern.Write(user);
  }

  std::printf(
      "SIGKILL outcomes over %d kills: user's file original %d, user's file transformed %d, "
      "copy back cut with the whole result in ~temp.tmp %d; runs that ended before their kill %d\n",
      counts.kills, counts.original, counts.transformed, counts.workFileWhole, counts.finishedFirst);
  RecordProperty("kills", counts.kills);
  RecordProperty("original", counts.original);
  RecordProperty("transformed", counts.transformed);
  RecordProperty("workFileWhole", counts.workFileWhole);
  RecordProperty("finishedFirst", counts.finishedFirst);
  EXPECT_EQ(counts.kills, kKills) << "too many runs ended before their kill";
}

// ---------------------------------------------------------------------------

TEST(CrashSafetyTest, TwoRunsStartedAtOnceInOneDirectoryOneWorksTheOtherMeetsTheLock) {
  constexpr std::size_t kChunks = 64;  // long enough for the runs to overlap
  TempDir dir;
  const PatternFile pattern(kChunks, kKey);
  const std::vector<std::string> names = {"UN.BIN", "DEUX.BIN"};
  for (const std::string& name : names) pattern.Write(dir.Path() / name);

  std::vector<std::unique_ptr<PtySession>> sessions;
  for (const std::string& name : names) {
    sessions.push_back(std::make_unique<PtySession>(CommandLine(dir, ZEM_BINARY, name)));
  }
  // Both are served in turn, so neither waits for its terminal's answers.
  const auto deadline = Clock::now() + std::chrono::seconds{120};
  while (Clock::now() < deadline && !(sessions[0]->ExitStatus() && sessions[1]->ExitStatus())) {
    for (auto& session : sessions) session->WaitForExit(milliseconds{2});
  }
  for (auto& session : sessions) ASSERT_TRUE(session->WaitForExit()) << session->Describe();

  int worked = 0;
  int locked = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const PtySession& session = *sessions[i];
    const fs::path file = dir.Path() / names[i];
    if (session.ExitStatus() == 0) {
      ++worked;
      EXPECT_EQ(pattern.Classify(file), PatternFile::State::kTransformed) << names[i];
    } else {
      ASSERT_EQ(session.ExitStatus(), 70) << session.Describe();
      ++locked;
      const VirtualTerminal& screen = session.Screen();
      ExpectBlankRow(screen, 1);
      ExpectRow(screen, 2,
                {{"soi Le disque ou le fichier ", kGrey},
                 {names[i], kGreen},
                 {" son prot\u00e9g\u00e9 en \u00e9criture", kGrey}});
      ExpectRow(screen, 3, {{GenericRow(70), kGrey}});
      ExpectCursorAt(screen, 4, 1);
      ExpectTerminalGivenBack(session);
      EXPECT_EQ(pattern.Classify(file), PatternFile::State::kOriginal) << names[i];
    }
  }
  EXPECT_EQ(worked, 1);
  EXPECT_EQ(locked, 1);
  EXPECT_FALSE(fs::exists(dir.Path() / kWorkFile)) << "the working run's work file was left";
}

// ---------------------------------------------------------------------------

struct PlantedLink {
  const char* name;
  bool targetExists;
};

void PrintTo(const PlantedLink& value, std::ostream* out) { *out << value.name; }

class PlantedLinkTest : public ::testing::TestWithParam<PlantedLink> {};

TEST_P(PlantedLinkTest, WorkFileNameThatIsASymbolicLinkIsRefusedAndItsTargetLeftAlone) {
  TempDir dir;
  TempDir elsewhere;
  const std::string original = RandomBytes(50000, 75);
  WriteFile(dir.Path() / "donnees.bin", original);
  const fs::path target = elsewhere.Path() / "precieux.txt";
  const std::string precious = "another user's file, not to be emptied";
  if (GetParam().targetExists) WriteFile(target, precious);
  fs::create_symlink(target, dir.Path() / kWorkFile);

  PtySession session(CommandLine(dir, ZEM_BINARY, "donnees.bin"));
  ASSERT_EQ(session.WaitForExit(), 75) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectRow(screen, 1, {{GenericRow(75), kGrey}});
  ExpectBlankRow(screen, 2);
  ExpectCursorAt(screen, 2, 1);
  ExpectTerminalGivenBack(session);

  EXPECT_EQ(FileDigest(dir.Path() / "donnees.bin"), Digest(original));
  ASSERT_TRUE(fs::is_symlink(dir.Path() / kWorkFile));
  EXPECT_EQ(fs::read_symlink(dir.Path() / kWorkFile), target);
  if (GetParam().targetExists) {
    EXPECT_EQ(FileDigest(target), Digest(precious));
  } else {
    EXPECT_FALSE(fs::exists(target)) << "the link's target was created";
  }
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(PlantedLink{"LinkToAnotherFile", true},
                                           PlantedLink{"LinkToNothing", false}),
                         [](const ::testing::TestParamInfo<PlantedLink>& info) { return info.param.name; });

// ---------------------------------------------------------------------------

// A user's file that cannot be written is refused before any work: nothing is
// transformed, no work file is made and no report is printed.
struct ReadOnlyCase {
  const char* name;
  bool real;  // the file system refuses, for an unprivileged user; else the seam does
};

void PrintTo(const ReadOnlyCase& value, std::ostream* out) { *out << value.name; }

class ReadOnlyFileTest : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyFileTest, IsRefusedBeforeAnyWorkAndLeavesNothingBehind) {
  TempDir dir;
  const std::string original = RandomBytes(50000, 44);
  const fs::path user = dir.Path() / "rapport.txt";
  WriteFile(user, original);
  fs::permissions(user, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  SessionOptions options = CommandLine(dir, ZEM_BINARY, "rapport.txt");
  if (!GetParam().real) {
    // The probe only reads; the opening for writing that follows is refused.
    options.argv[0] = ZEM_WITH_FAULTS;
    options.environment["ZEM_FAULTS"] = "open@2:rapport=EACCES";
  } else if (geteuid() == 0) {
    const std::vector<std::string> drop = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    PipeOptions probe;
    probe.argv = drop;
    probe.argv.insert(probe.argv.end(), {"test", "-x", ZEM_BINARY});
    if (PipeRun(probe).status != 0) GTEST_SKIP() << "cannot run the program as the user nobody with setpriv";
    fs::permissions(dir.Path(), fs::perms::all);
    options.argv.insert(options.argv.begin(), drop.begin(), drop.end());
  }
  PtySession session(options);
  ASSERT_EQ(session.WaitForExit(), 75) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  ExpectRow(screen, 1, {{GenericRow(75), kGrey}});
  ExpectBlankRow(screen, 2);
  ExpectCursorAt(screen, 2, 1);
  EXPECT_EQ(screen.Text().find("Nombre d'octets"), std::string::npos) << screen.Dump();
  ExpectTerminalGivenBack(session);

  EXPECT_EQ(FileDigest(user), Digest(original)) << "the read-only file was changed";
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"rapport.txt"});
}

INSTANTIATE_TEST_SUITE_P(Refusals, ReadOnlyFileTest,
                         ::testing::Values(ReadOnlyCase{"RefusedThroughTheSeam", false},
                                           ReadOnlyCase{"RefusedByTheFileSystem", true}),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zem::test
