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
#include <ostream>
#include <random>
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
  int original = 0;       // killed before the copy back began
  int transformed = 0;    // killed once the user's file was whole again
  int workFileWhole = 0;  // killed during the copy back: the work file holds the result
  int finishedFirst = 0;  // the run ended before its kill came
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
      PollUntil(
          session, [&] { return ReadHead(user, head.size()) != head || session.ExitStatus().has_value(); },
          std::chrono::seconds{60});
    }
    const auto killAt = Clock::now() + delay;
    PollUntil(
        session, [&] { return Clock::now() >= killAt || session.ExitStatus().has_value(); },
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
            << "killed " << delay.count() << " ms after " << AimName(aim) << ": the user's file is "
            << StateName(userState) << " and the work file is " << StateName(workState);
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

const std::string kWaitLine = "Un autre ZEM travaille dans ce dossier: attente...";

// for f in *; do zem "$f" clef & done
TEST(CrashSafetyTest, EightRunsStartedAtOnceInOneDirectoryAllTransformTheirFiles) {
  constexpr std::size_t kChunks = 8;  // long enough for the runs to overlap
  TempDir dir;
  const PatternFile pattern(kChunks, kKey);
  std::vector<std::string> names;
  for (int i = 1; i <= 8; ++i) names.push_back("F" + std::to_string(i) + ".BIN");
  for (const std::string& name : names) pattern.Write(dir.Path() / name);

  std::vector<std::unique_ptr<PtySession>> sessions;
  for (const std::string& name : names) {
    sessions.push_back(std::make_unique<PtySession>(CommandLine(dir, ZEM_BINARY, name)));
  }
  // All are served in turn, so none waits for its terminal's answers.
  const auto deadline = Clock::now() + std::chrono::seconds{120};
  auto allEnded = [&] {
    for (auto& session : sessions) {
      if (!session->ExitStatus()) return false;
    }
    return true;
  };
  while (Clock::now() < deadline && !allEnded()) {
    for (auto& session : sessions) session->WaitForExit(milliseconds{2});
  }
  int waited = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PtySession& session = *sessions[i];
    ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
    EXPECT_EQ(pattern.Classify(dir.Path() / names[i]), PatternFile::State::kTransformed) << names[i];
    const VirtualTerminal& screen = session.Screen();
    // One line says so, and the gauge follows on the next row.
    const bool waits = screen.TrimmedRow(1) == kWaitLine;
    if (waits) ++waited;
    EXPECT_EQ(screen.TrimmedRow(waits ? 2 : 1).rfind(kGaugeLabel, 0), 0U) << session.Describe();
    EXPECT_EQ(screen.Text().find("Erreur"), std::string::npos) << session.Describe();
    ExpectTerminalGivenBack(session);
  }
  EXPECT_GT(waited, 0) << "the runs did not overlap";
  std::vector<std::string> entries = dir.Entries();
  EXPECT_EQ(entries, names) << "a work file was left";
}

// A run on donnees.bin started while another run holds its work file in the
// folder: the test waits until it says that it waits.
class WaitingRun {
 public:
  WaitingRun()
      : original_(RandomBytes(50000, 76)),
        theirs_(RandomBytes(30000, 70)),
        other_(WriteFiles()),
        session_(CommandLine(dir_, ZEM_BINARY, "donnees.bin")) {}

  bool Waits() { return session_.WaitForText(1, kWaitLine); }
  // Nothing made, the user's file and the other run's work file untouched.
  void ExpectNothingChanged() const {
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"donnees.bin", kWorkFile}));
    EXPECT_EQ(FileDigest(dir_.Path() / kWorkFile), Digest(theirs_));
    EXPECT_EQ(FileDigest(dir_.Path() / "donnees.bin"), Digest(original_));
  }

  TempDir dir_;
  const std::string original_;
  const std::string theirs_;
  OtherRun other_;
  PtySession session_;

 private:
  // The user's file and the other run's work file, whose name is returned.
  fs::path WriteFiles() const {
    WriteFile(dir_.Path() / "donnees.bin", original_);
    WriteFile(dir_.Path() / kWorkFile, theirs_);
    return dir_.Path() / kWorkFile;
  }
};

// A run that finds another running one's work file waits for it, then goes on.
struct OtherRunCase {
  const char* name;
  bool deletesItsWorkFile;
  // What the run then says before its gauge: a finished run leaves nothing, a
  // killed one its work file, which is moved aside.
  std::vector<std::string> rowsBeforeTheGauge;
  std::vector<std::string> entries;
};

void PrintTo(const OtherRunCase& value, std::ostream* out) { *out << value.name; }

class OtherRunTest : public ::testing::TestWithParam<OtherRunCase> {};

TEST_P(OtherRunTest, WorkFileOfARunningProgramIsWaitedForWithOneLine) {
  WaitingRun run;
  PtySession& session = run.session_;
  ASSERT_TRUE(run.Waits()) << session.Describe();
  session.WaitForQuiet(milliseconds{300});
  EXPECT_FALSE(session.ExitStatus()) << session.Describe();
  EXPECT_TRUE(CursorAt(session.Screen(), 2, 1)) << session.Describe();
  run.ExpectNothingChanged();

  run.other_.End(GetParam().deletesItsWorkFile);
  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  const VirtualTerminal& screen = session.Screen();
  int row = 1;
  for (const std::string& expected : GetParam().rowsBeforeTheGauge) EXPECT_EQ(screen.TrimmedRow(row++), expected);
  EXPECT_EQ(screen.TrimmedRow(row).rfind(kGaugeLabel, 0), 0U) << session.Describe();
  EXPECT_EQ(screen.TrimmedRow(row + 2), "Nombre d'octets Crypt\u00e9s: 50000") << session.Describe();
  ExpectTerminalGivenBack(session);
  EXPECT_EQ(FileDigest(run.dir_.Path() / "donnees.bin"), Digest(Enciphered(run.original_, kKey)));
  EXPECT_EQ(run.dir_.Entries(), GetParam().entries);
  if (!GetParam().deletesItsWorkFile) {
    EXPECT_EQ(FileDigest(run.dir_.Path() / "~temp.001"), Digest(run.theirs_));
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, OtherRunTest,
                         ::testing::Values(OtherRunCase{"Finished", true, {kWaitLine}, {"donnees.bin"}},
                                           OtherRunCase{
                                               "KilledLeavingItsWorkFile",
                                               false,
                                               {kWaitLine, "L'ancien ~temp.tmp a \u00e9t\u00e9 renomm\u00e9 ~temp.001"},
                                               {"donnees.bin", "~temp.001"}}),
                         [](const ::testing::TestParamInfo<OtherRunCase>& info) { return info.param.name; });

// A signal ends the wait as it ends the run anywhere: nothing made, nothing touched.
struct WaitEnd {
  const char* name;
  int signalNumber;
  bool typed;  // Ctrl+C or Ctrl+\ at the terminal, else sent to the process
};

void PrintTo(const WaitEnd& value, std::ostream* out) { *out << value.name; }

class WaitEndTest : public ::testing::TestWithParam<WaitEnd> {};

TEST_P(WaitEndTest, EndsTheRunByTheSignalWithNothingMade) {
  WaitingRun run;
  PtySession& session = run.session_;
  ASSERT_TRUE(run.Waits()) << session.Describe();
  if (GetParam().typed) {
    ASSERT_TRUE(session.Send(GetParam().signalNumber == SIGINT ? "\x03" : "\x1c"));
  } else {
    session.Signal(GetParam().signalNumber);
  }
  EXPECT_EQ(session.WaitForExit(), 128 + GetParam().signalNumber) << session.Describe();
  ExpectTerminalGivenBack(session);
  run.ExpectNothingChanged();
}

INSTANTIATE_TEST_SUITE_P(Signals, WaitEndTest,
                         ::testing::Values(WaitEnd{"CtrlC", SIGINT, true}, WaitEnd{"CtrlBackslash", SIGQUIT, true},
                                           WaitEnd{"Sigterm", SIGTERM, false}, WaitEnd{"Sighup", SIGHUP, false}),
                         [](const ::testing::TestParamInfo<WaitEnd>& info) { return info.param.name; });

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
                         ::testing::Values(PlantedLink{"LinkToAnotherFile", true}, PlantedLink{"LinkToNothing", false}),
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
    if (const std::string why = WhyNotAs(65534, ZEM_BINARY); !why.empty()) GTEST_SKIP() << why;
    const std::vector<std::string> drop = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    PipeOptions probe;
    probe.argv = drop;
    probe.argv.insert(probe.argv.end(), {"test", "-x", ZEM_BINARY});
    if (PipeRun(probe).status != 0) GTEST_SKIP() << "setpriv cannot run the program as the user nobody";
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
