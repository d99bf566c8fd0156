// The end of a run: the enciphered work file put back over the user's file,
// by the program itself or by the command interpreter that COMSPEC names.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

constexpr std::size_t kLength = 50001;
const std::string kKey = "abc";
const std::string kWholeResult = kWholeResultLine + "\n";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

::testing::AssertionResult IsEnciphered(const std::string& input, const std::string& output) {
  return SameBytes(Enciphered(input, kKey), output);
}

class CopyBackTest : public ::testing::Test {
 protected:
  std::filesystem::path File(const std::string& name) const { return dir_.Path() / name; }

  PipeResult Run(const std::string& binary, std::vector<std::string> arguments, Environment environment = {},
                 std::optional<std::string> input = std::nullopt) const {
    arguments.insert(arguments.begin(), binary);
    PipeOptions options;
    options.argv = arguments;
    options.environment = environment;
    options.workingDirectory = dir_.Path();
    options.input = input;
    return PipeRun(options);
  }

  const std::string input_ = RandomBytes(kLength);
  TempDir dir_;
};

// The program's own copy, by copy_file_range and by reads and writes.
struct InPlaceCase {
  std::string name;
  std::string faults;  // empty: the program without the fault seam
};

void PrintTo(const InPlaceCase& run, std::ostream* out) { *out << run.name; }

class InPlaceCopyTest : public CopyBackTest, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceCopyTest, RewritesTheSameFileKeepingInodeOwnerPermissionsAndHardLinks) {
  WriteFile(File("DATA.TXT"), input_);
  ASSERT_EQ(chmod(File("DATA.TXT").c_str(), 0640), 0);
  // A new file would belong to whoever runs the program: where the runner may,
  // the file gets an owner and a group of its own first.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(File("DATA.TXT").c_str(), 1234, 2345), 0);
  }
  std::filesystem::create_hard_link(File("DATA.TXT"), File("LINK.TXT"));
  struct stat before {};
  ASSERT_EQ(stat(File("DATA.TXT").c_str(), &before), 0);

  const bool seam = !GetParam().faults.empty();
  const PipeResult result = Run(seam ? ZEM_WITH_FAULTS : ZEM_BINARY, {"DATA.TXT", kKey},
                                seam ? Environment{{"ZEM_FAULTS", GetParam().faults}} : Environment{});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(kLength));

  struct stat after {};
  ASSERT_EQ(stat(File("DATA.TXT").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_dev, before.st_dev);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_nlink, 2U);
  EXPECT_TRUE(IsEnciphered(input_, ReadFile(File("DATA.TXT"))));
  EXPECT_TRUE(IsEnciphered(input_, ReadFile(File("LINK.TXT"))));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"DATA.TXT", "LINK.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, InPlaceCopyTest,
                         ::testing::Values(InPlaceCase{"CopyFileRange", ""},
                                           InPlaceCase{"ReadAndWrite", "copy_file_range@1+=EXDEV"}),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) { return info.param.name; });

// A copy back that the system refuses, made to fail through the seam.
struct RefusedCopyCase {
  std::string name;
  std::string faults;
  int code;
  std::string trapRows;
};

void PrintTo(const RefusedCopyCase& run, std::ostream* out) { *out << run.name; }

class RefusedCopyBackTest : public CopyBackTest, public ::testing::WithParamInterface<RefusedCopyCase> {};

TEST_P(RefusedCopyBackTest, IsReportedAfterTheReportAndKeepsTheWorkFile) {
  const RefusedCopyCase& run = GetParam();
  WriteFile(File("DATA.TXT"), input_);
  const PipeResult result = Run(ZEM_WITH_FAULTS, {"DATA.TXT", kKey}, {{"ZEM_FAULTS", run.faults}});
  EXPECT_EQ(result.status, run.code) << result.out << result.err;
  EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(kLength));
  EXPECT_EQ(result.err, run.trapRows);
  EXPECT_TRUE(SameBytes(input_, ReadFile(File("DATA.TXT"))));
  EXPECT_TRUE(IsEnciphered(input_, ReadFile(File("~temp.tmp"))));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"DATA.TXT", "~temp.tmp"}));
}

INSTANTIATE_TEST_SUITE_P(SystemRefusals, RefusedCopyBackTest,
                         ::testing::Values(
                             // Blocks reserved first: nothing is overwritten, so no word of the work file.
                             RefusedCopyCase{"DiskTooFullForTheBlocks", "fallocate@1:DATA.TXT=ENOSPC", 61,
                                             "Erreur N\u00b0  61 \n"},
                             RefusedCopyCase{"DiskFullInCopyFileRange", "copy_file_range@1=ENOSPC", 61,
                                             "Erreur N\u00b0  61 \n" + kWholeResult},
                             RefusedCopyCase{"DiskFullInWrite", "copy_file_range@1+=EXDEV,write@1:DATA.TXT=ENOSPC", 61,
                                             "Erreur N\u00b0  61 \n" + kWholeResult}),
                         [](const ::testing::TestParamInfo<RefusedCopyCase>& info) { return info.param.name; });

// A stand-in for the command interpreter, written into its own directory: it
// records its arguments, one a line after their count, then takes the name
// out of "copy ~temp.tmp NAME>nul" and does what action says.
class InterpreterTest : public CopyBackTest {
 protected:
  std::filesystem::path Log() const { return tools_.Path() / "arguments.log"; }

  Environment WithInterpreter(const std::string& action) const {
    const std::filesystem::path script = tools_.Path() / "interpreter";
    WriteFile(script,
              "#!/bin/sh\n"
              "{ printf '%s\\n' \"$#\"; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; } > '" +
                  Log().string() +
                  "'\n"
                  "name=${2#\"copy ~temp.tmp \"}\n"
                  "name=${name%\">nul\"}\n"
                  "case $name in \\\"*\\\") name=${name#\\\"}; name=${name%\\\"} ;; esac\n"
                  "name=$(printf '%s' \"$name\" | tr '\\\\' /)\n" +
                  action + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return {{"COMSPEC", script.string()}};
  }

  TempDir tools_;
};

constexpr const char* kCopies = "cat ./~temp.tmp > \"$name\"";

// The names are given as typed, on the command line or at the file prompt.
struct CommandCase {
  std::string name;
  std::string file;
  std::vector<std::string> arguments;
  std::optional<std::string> input;
  std::string command;
};

void PrintTo(const CommandCase& run, std::ostream* out) { *out << run.name; }

class InterpreterCommandTest : public InterpreterTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(InterpreterCommandTest, GetsSlashCAndTheCopyCommandAsOneArgument) {
  const CommandCase& run = GetParam();
  WriteFile(File(run.file), input_);
  const PipeResult result = Run(ZEM_BINARY, run.arguments, WithInterpreter(kCopies), run.input);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(EndsWith(WithoutTimeLine(result.out), PipedReport(kLength))) << result.out;
  EXPECT_EQ(ReadFile(Log()), "2\n/C\n" + run.command + "\n");
  EXPECT_TRUE(IsEnciphered(input_, ReadFile(File(run.file))));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{run.file});
}

std::string DotParts(int count) {
  std::string parts;
  for (int i = 0; i < count; ++i) parts += ".\\";
  return parts;
}

INSTANTIATE_TEST_SUITE_P(
    Names, InterpreterCommandTest,
    ::testing::Values(
        CommandCase{"PlainName", "DATA.TXT", {"DATA.TXT", kKey}, std::nullopt, "copy ~temp.tmp DATA.TXT>nul"},
        CommandCase{"OperatorInTheName", "A&B.TXT", {"A&B.TXT", kKey}, std::nullopt, "copy ~temp.tmp \"A&B.TXT\">nul"},
        // The interpreter's copy reads "+" as joining files and brackets as its own.
        CommandCase{"PlusInTheName", "A+B.TXT", {"a+b.txt", kKey}, std::nullopt, "copy ~temp.tmp \"A+B.TXT\">nul"},
        CommandCase{
            "BracketsInTheName", "[NOTE].TXT", {"[note].txt", kKey}, std::nullopt, "copy ~temp.tmp \"[NOTE].TXT\">nul"},
        CommandCase{"BlankInTheName",
                    "MY FILE.TXT",
                    {},
                    "\"MY FILE.TXT\"\r" + kKey + "\r",
                    "copy ~temp.tmp \"MY FILE.TXT\">nul"},
        // The name as the host spells it, not as typed: the parts that lead
        // back to the current folder are not in it.
        CommandCase{"DotsTypedBeforeTheName",
                    "D.TXT",
                    {DotParts(50) + "D.TXT", kKey},
                    std::nullopt,
                    "copy ~temp.tmp D.TXT>nul"},
        // 124 characters, the longest command there may be.
        CommandCase{"LongestCommand",
                    std::string(101, 'd') + ".TXT",
                    {std::string(101, 'd') + ".TXT", kKey},
                    std::nullopt,
                    "copy ~temp.tmp " + std::string(101, 'd') + ".TXT>nul"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// An interpreter that does not leave the work file's bytes in place.
struct BadCopyCase {
  std::string name;
  std::string action;
  std::size_t lengthAfter;
  std::size_t copied;  // the user's file then holds the result up to there, the original after
};

void PrintTo(const BadCopyCase& run, std::ostream* out) { *out << run.name; }

class InterpreterBadCopyTest : public InterpreterTest, public ::testing::WithParamInterface<BadCopyCase> {};

TEST_P(InterpreterBadCopyTest, IsAFailureThatKeepsTheWorkFile) {
  const BadCopyCase& run = GetParam();
  WriteFile(File("DATA.TXT"), input_);
  const PipeResult result = Run(ZEM_BINARY, {"DATA.TXT", kKey}, WithInterpreter(run.action));

  // Whatever its code, the generic row shows it and the exit status is it.
  const std::string report = PipedReport(kLength);
  const std::string rest = WithoutTimeLine(result.out);
  EXPECT_EQ(rest, report) << result.out;
  ASSERT_NE(result.status, 0);
  EXPECT_EQ(result.err, "Erreur N\u00b0  " + std::to_string(result.status) + " \n" + kWholeResult);
  EXPECT_EQ(ReadFile(Log()), "2\n/C\ncopy ~temp.tmp DATA.TXT>nul\n");
  const std::string expected = ReadFile(File("~temp.tmp")).substr(0, run.copied) + input_.substr(run.copied);
  EXPECT_TRUE(SameBytes(expected.substr(0, run.lengthAfter), ReadFile(File("DATA.TXT"))));
  EXPECT_TRUE(IsEnciphered(input_, ReadFile(File("~temp.tmp"))));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"DATA.TXT", "~temp.tmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    Interpreters, InterpreterBadCopyTest,
    ::testing::Values(BadCopyCase{"ReportsFailure", "exit 1", kLength, 0},
                      BadCopyCase{"CopiesAfterwardsReportsFailure", std::string(kCopies) + "; exit 3", kLength,
                                  kLength},
                      BadCopyCase{"LeavesTheWrongLength", "head -c 100 ./~temp.tmp > \"$name\"", 100, 100},
                      // Each of these reports success.
                      BadCopyCase{"DoesNothing", "exit 0", kLength, 0},
                      BadCopyCase{"CopiesHalf", "head -c 25000 ./~temp.tmp | dd of=\"$name\" conv=notrunc status=none",
                                  kLength, 25000}),
    [](const ::testing::TestParamInfo<BadCopyCase>& info) { return info.param.name; });

TEST_F(InterpreterTest, CopyUnderAnotherSpellingIsAFailureThatKeepsTheWorkFile) {
  // An interpreter that folds names to capitals writes another file, beside
  // the one the user named, and reports success.
  WriteFile(File("data.txt"), input_);
  const PipeResult result =
      Run(ZEM_BINARY, {"data.txt", kKey}, WithInterpreter("cat ./~temp.tmp > \"$(printf %s \"$name\" | tr a-z A-Z)\""));
  EXPECT_EQ(result.status, 57) << result.out << result.err;
  EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(kLength));
  EXPECT_EQ(result.err, "Erreur N\u00b0  57 \n" + kWholeResult);
  EXPECT_EQ(ReadFile(Log()), "2\n/C\ncopy ~temp.tmp data.txt>nul\n");
  EXPECT_TRUE(SameBytes(input_, ReadFile(File("data.txt"))));
  EXPECT_TRUE(IsEnciphered(input_, ReadFile(File("~temp.tmp"))));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"DATA.TXT", "data.txt", "~temp.tmp"}));
}

TEST_F(InterpreterTest, CommandOverOneHundredTwentyFourCharactersIsFailureFive) {
  // "copy ~temp.tmp " and ">nul" around a name of 106 characters: 125.
  const std::string name = std::string(102, 'd') + ".TXT";
  WriteFile(File(name), input_);
  const PipeResult result = Run(ZEM_BINARY, {name, kKey}, WithInterpreter(kCopies));
  EXPECT_EQ(result.status, 5) << result.out << result.err;
  EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(kLength));
  EXPECT_EQ(result.err, "Erreur N\u00b0  5 \n");
  EXPECT_FALSE(std::filesystem::exists(Log())) << "the interpreter was started";
  EXPECT_TRUE(SameBytes(input_, ReadFile(File(name))));
  EXPECT_TRUE(IsEnciphered(input_, ReadFile(File("~temp.tmp"))));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{name, "~temp.tmp"}));
}

// A double quote would end the quoted form and hand the rest of the name to
// the interpreter as commands.
TEST_F(InterpreterTest, NameWithADoubleQuoteIsNeverHandedToTheInterpreter) {
  const std::string name = "A\" & touch PWNED & \".TXT";
  WriteFile(File(name), input_);
  const PipeResult result = Run(ZEM_BINARY, {name, kKey}, WithInterpreter(kCopies));
  EXPECT_EQ(result.status, 5) << result.out << result.err;
  EXPECT_FALSE(std::filesystem::exists(Log())) << "the interpreter was started";
  EXPECT_TRUE(SameBytes(input_, ReadFile(File(name))));
  EXPECT_FALSE(std::filesystem::exists(File("PWNED")));
}

// On this host f.txt and F.TXT are two files, and a name may lead out of the
// current folder: the command names the very file held, as the host spells it.
struct HeldFileCase {
  std::string name;
  std::string folder;              // the run's, under the test's folder
  std::vector<std::string> files;  // under the test's folder; the first is the one named
  std::string typed;
  std::string commandName;  // "@" stands for the test's folder
};

void PrintTo(const HeldFileCase& run, std::ostream* out) { *out << run.name; }

// Every file under the folder, by its path there, with its content.
std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = ReadFile(entry.path());
  }
  return files;
}

class InterpreterHeldFileTest : public InterpreterTest, public ::testing::WithParamInterface<HeldFileCase> {};

TEST_P(InterpreterHeldFileTest, CommandNamesTheFileHeldInItsHostSpelling) {
  const HeldFileCase& run = GetParam();
  std::filesystem::create_directories(File(run.folder));
  for (std::size_t i = 0; i < run.files.size(); ++i) {
    std::filesystem::create_directories(File(run.files[i]).parent_path());
    WriteFile(File(run.files[i]), RandomBytes(kLength, static_cast<std::uint32_t>(20 + i)));
  }
  auto before = Tree(dir_.Path());
  PipeOptions options;
  options.argv = {ZEM_BINARY, run.typed, kKey};
  options.environment = WithInterpreter(kCopies);
  options.workingDirectory = File(run.folder);
  const PipeResult result = PipeRun(options);

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  std::string commandName = run.commandName;
  if (commandName[0] == '@') commandName = dir_.Path().string() + commandName.substr(1);
  EXPECT_EQ(ReadFile(Log()), "2\n/C\ncopy ~temp.tmp " + commandName + ">nul\n");
  auto after = Tree(dir_.Path());
  EXPECT_TRUE(IsEnciphered(before.at(run.files[0]), after.at(run.files[0]))) << run.files[0] << " was not transformed";
  for (std::size_t i = 1; i < run.files.size(); ++i) {
    EXPECT_EQ(Digest(after.at(run.files[i])), Digest(before.at(run.files[i]))) << run.files[i] << " was changed";
  }
  after.erase(run.files[0]);
  before.erase(run.files[0]);
  EXPECT_EQ(after, before) << "a file was made or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Names, InterpreterHeldFileTest,
    ::testing::Values(
        HeldFileCase{"SmallLettersBesideCapitals", ".", {"f.txt", "F.TXT"}, "f.txt", "f.txt"},
        HeldFileCase{"CapitalsBesideSmallLetters", ".", {"F.TXT", "f.txt"}, "F.TXT", "F.TXT"},
        HeldFileCase{"FoundIgnoringCase", ".", {"Rapport.txt"}, "RAPPORT.TXT", "Rapport.txt"},
        HeldFileCase{"InASubfolder", ".", {"sous/Data.txt", "SOUS.TXT"}, "SOUS\\DATA.TXT", "sous/Data.txt"},
        HeldFileCase{"OutsideTheCurrentFolder", "ici", {"la/f.txt", "ici/F.TXT"}, "..\\la\\f.txt", "@/la/f.txt"}),
    [](const ::testing::TestParamInfo<HeldFileCase>& info) { return info.param.name; });

TEST_F(InterpreterTest, InterpreterThatCannotBeStartedIsFailureFive) {
  WriteFile(File("DATA.TXT"), input_);
  const PipeResult result = Run(ZEM_BINARY, {"DATA.TXT", kKey}, {{"COMSPEC", (tools_.Path() / "missing").string()}});
  EXPECT_EQ(result.status, 5) << result.out << result.err;
  EXPECT_EQ(WithoutTimeLine(result.out), PipedReport(kLength));
  EXPECT_EQ(result.err, "Erreur N\u00b0  5 \n");
  EXPECT_TRUE(SameBytes(input_, ReadFile(File("DATA.TXT"))));
  EXPECT_TRUE(IsEnciphered(input_, ReadFile(File("~temp.tmp"))));
}

}  // namespace
}  // namespace zem::test
