/*
 * Checks which host path FindCommandInterpreter picks for a COMSPEC value, a search path and a
 * current folder. SetUp puts a program of the same name into several folders, so the path returned
 * tells where the look-up went. Found turns a failure into text, which lets hits and refusals
 * share one table.
 */
#include "console/files/interpreter_lookup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/files/scratch_directory_test.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

class InterpreterLookupTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    std::filesystem::create_directories(Path("bin"));
    std::filesystem::create_directories(Path("here/sub"));
    std::filesystem::create_directories(Path("Outils"));
    // The mixed case of Cmd.com lets the table prove that a DOS form is matched without regard to
    // case.
    for (const char* name : {"bin/shell", "here/shell", "here/sub/shell", "Outils/Cmd.com"}) Program(name, 0755);
    // A regular file without execute permission, which the look-up has to pass over.
    Program("bin/plain", 0644);
  }

  // The mode is set by chmod after writing, as the umask does not trim it there.
  void Program(const std::string& name, mode_t mode) const {
    WriteFile(name, "#!/bin/sh\n");
    ::chmod(Path(name).c_str(), mode);
  }

  // The host path found, or the failure's code.
  std::string Found(const std::string& comspec, const std::string& searchPath) const {
    try {
      return FindCommandInterpreter(comspec, searchPath, Path("here"), RealSystemCalls());
    } catch (const Failure& failure) {
      return "failure " + std::to_string(failure.code());
    }
  }
};

TEST_F(InterpreterLookupTest, TakesPathsAsGivenDosFormsByTheNameRulesAndBareNamesFromThePathOnly) {
  // The scratch folder in the DOS form, from the root of C:.
  std::string dosFolder = "C:" + directory_;
  // A single "/" left over would make the look-up take the value for a host path.
  for (char& c : dosFolder) {
    if (c == '/') c = '\\';
  }
  struct Case {
    std::string comspec;
    std::string searchPath;
    std::string found;  // @ stands for the scratch folder
  };
  // In ".:sub::@/bin" the entries ".", "sub" and the empty one do not begin with "/" and are
  // skipped, leaving bin.
  const Case cases[] = {
      {"@/bin/shell", "", "@/bin/shell"},
      {"sub/shell", "", "@/here/sub/shell"},
      {"./shell", "", "@/here/./shell"},
      // A bare name: never the one in the current folder.
      {"shell", "@/bin", "@/bin/shell"},
      {"shell", ".:sub::@/bin", "@/bin/shell"},
      {"shell", "", "failure 5"},
      {"shell", ".", "failure 5"},
      {"plain", "@/bin", "failure 5"},
      {"bin", "@", "failure 5"},
      {"missing", "@/bin", "failure 5"},
      // The DOS form, found as any name: each part in its folder, case-blind.
      {dosFolder + "\\OUTILS\\CMD.COM", "", "@/Outils/Cmd.com"},
      {dosFolder + "\\bin\\shell", "", "@/bin/shell"},
      {"SUB\\SHELL", "", "@/here/sub/shell"},
      {dosFolder + "\\NOWHERE\\CMD.COM", "", "failure 5"},
      {"D:\\COMMAND.COM", "", "failure 5"},
      {"C:\\COM*.COM", "", "failure 5"},
  };
  for (const Case& c : cases) {
    auto expand = [&](std::string text) {
      for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, directory_);
        // Steps over the inserted folder, so an "@" in its own name is not expanded again.
        at += directory_.size();
      }
      return text;
    };
    EXPECT_EQ(Found(expand(c.comspec), expand(c.searchPath)), expand(c.found)) << c.comspec << " on " << c.searchPath;
  }
}

TEST_F(InterpreterLookupTest, RelativeNamesNeedTheCurrentFolder) {
  // "C:SHELL" has a drive but no "\" after it, so it is relative too.
  for (const char* comspec : {"sub/shell", "SUB\\SHELL", "C:SHELL"}) {
    try {
      FindCommandInterpreter(comspec, "", "", RealSystemCalls());
      ADD_FAILURE() << comspec << " was found without a current folder";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), kIllegalFunctionCall) << comspec;
    }
  }
}

}  // namespace
}  // namespace zem
