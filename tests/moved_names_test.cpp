// Names that move under a run while it waits for its key, in a terminal: the
// file the name named when it was accepted is the file transformed, or none
// is. A link swapped in by the owner of a folder, and the run's own folder
// moved away with a decoy in its place.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
const std::string kKey = "clef";

// Sorted because directory iteration has no fixed order, and the tests compare the result with a
// literal list.
std::vector<std::string> EntriesOf(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class MovedNamesTest : public ::testing::Test {
 protected:
  // The program on name with no key, from folder, waiting in its key field.
  PtySession& StartAtKeyPrompt(const std::string& name, const fs::path& folder, const Environment& environment = {}) {
    SessionOptions options;
    options.argv = {ZEM_BINARY, name};
    options.environment = environment;
    options.workingDirectory = folder;
    options.cursorRow = 1;
    // The session can only be built once a test has laid out its files, hence the optional. The
    // reference returned below stays good until the next emplace or the end of the fixture.
    session_.emplace(options);
    EXPECT_TRUE(session_->WaitUntil([](const VirtualTerminal& screen) {
      return screen.Row(1).rfind(kKeyPrompt, 0) == 0 && CursorAt(screen, 1, kKeyColumn);
    })) << session_->Describe();
    // The prompt on the screen does not prove that raw mode is on yet. A key typed before it would
    // still go through the terminal's own line editing.
    EXPECT_TRUE(WaitForRawMode(*session_)) << session_->Describe();
    return *session_;
  }

  TempDir dir_;
  // Declared after dir_, so it is destroyed first, before the folder the program works in.
  std::optional<PtySession> session_;
};

TEST_F(MovedNamesTest, LinkSwappedInByTheFoldersOwnerWhileTheKeyIsAskedChangesNothing) {
  if (const std::string why = WhyNotAs(kOtherUser, ZEM_BINARY); !why.empty()) GTEST_SKIP() << why;
  // Others may pass through this folder but neither list it nor create in it, so the other user
  // can reach S and change names only there.
  fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path theirs = dir_.Path() / "S";
  const fs::path secret = dir_.Path() / "SECRET.TXT";
  const std::string secretBytes = RandomBytes(30000, 7);
  WriteFile(secret, secretBytes);
  // Only the owner may read or write it, so the other user cannot touch these bytes himself; only
  // the run could, by following his link.
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(theirs);
  // The same length as the secret but other bytes, so a comparison of sizes could not tell the two
  // files apart.
  const std::string theirBytes = RandomBytes(30000, 8);
  WriteFile(theirs / "F.TXT", theirBytes);
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chown((theirs / "F.TXT").c_str(), kOtherUser, kOtherUser), 0);

  PtySession& session = StartAtKeyPrompt("S/F.TXT", dir_.Path());
  // Done with the other user's own rights, which suffice because he owns S. The first file is
  // renamed rather than deleted, so its bytes can still be checked at the end.
  AsUser(kOtherUser, [&] {
    fs::rename(theirs / "F.TXT", theirs / "AVANT.TXT");
    fs::create_symlink(secret, theirs / "F.TXT");
  });
  ASSERT_TRUE(session.Type(kKey + "\r"));

  ASSERT_EQ(session.WaitForExit(), 57) << session.Describe();
  EXPECT_EQ(session.Screen().Row(2).rfind(GenericRow(57), 0), 0U) << session.Describe();
  EXPECT_EQ(FileDigest(secret), Digest(secretBytes)) << "root's file was changed through the link";
  EXPECT_EQ(FileDigest(theirs / "AVANT.TXT"), Digest(theirBytes));
  EXPECT_TRUE(fs::is_symlink(theirs / "F.TXT"));
  // The run works in this folder, so a work file left behind would show up in the list.
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"S", "SECRET.TXT"})) << "something was made";
}

// With and without a command interpreter for the copy back: it, too, works
// in the folder held.
class FolderMovedTest : public MovedNamesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderMovedTest, WhileTheKeyIsAskedTakesTheFileWithItAndTheDecoyIsLeftAlone) {
  const fs::path folder = dir_.Path() / "D";
  const fs::path moved = dir_.Path() / "D_moved";
  fs::create_directory(folder);
  const std::string input = RandomBytes(50000, 9);
  WriteFile(folder / "F.BIN", input);
  const std::string decoy = RandomBytes(50000, 10);
  Environment environment;
  if (GetParam()) {
    // Outside the folder that moves, so the path in COMSPEC stays valid and the script does not
    // appear in the lists of entries below.
    const fs::path interpreter = dir_.Path() / "copie.sh";
    // The script cuts the target's name out of its second argument: "copy ~temp.tmp F.BIN>nul"
    // loses its prefix, then the quoted ">nul", and leaves F.BIN. Both names are relative, so the
    // copy lands in whichever folder the script is started in; started through the old path, it
    // would miss the moved file.
    WriteFile(interpreter,
              "#!/bin/sh\nname=${2#\"copy ~temp.tmp \"}\nname=${name%\">nul\"}\ncat ./~temp.tmp > \"$name\"\n");
    fs::permissions(interpreter, fs::perms::owner_all);
    environment["COMSPEC"] = interpreter.string();
  }

  PtySession& session = StartAtKeyPrompt("F.BIN", folder, environment);
  // A rename keeps the directory itself, so the waiting process still has it as its working
  // directory. The new folder takes over only the path, with a file of the same name and length,
  // which a run that looked the path up again would hit.
  fs::rename(folder, moved);
  fs::create_directory(folder);
  WriteFile(folder / "F.BIN", decoy);
  ASSERT_TRUE(session.Type(kKey + "\r"));

  ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
  EXPECT_EQ(FileDigest(moved / "F.BIN"), Digest(Enciphered(input, kKey))) << "the file accepted was not transformed";
  EXPECT_EQ(FileDigest(folder / "F.BIN"), Digest(decoy)) << "the decoy at the old path was touched";
  // Neither folder may keep a work file, whichever way the copy back was made.
  EXPECT_EQ(EntriesOf(moved), std::vector<std::string>{"F.BIN"});
  EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"F.BIN"});
}

// Bool() gives false, then true: first without COMSPEC set by the test, then with the script.
INSTANTIATE_TEST_SUITE_P(CopyBack, FolderMovedTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ByTheInterpreter" : "InProcess";
});

}  // namespace
}  // namespace zem::test
