#include "console/files/command_interpreter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zem {
namespace {

// The interpreter starts in the current directory: a file under it is named
// from there, any other by its whole path, and always as the host spells it.
TEST(InterpreterFileNameTest, IsRelativeUnderTheCurrentDirectoryAndAbsoluteElsewhere) {
  struct Case {
    std::string hostPath;
    std::string currentDirectory;
    Text name;
  };
  const Case cases[] = {
      {"/home/ana/f.txt", "/home/ana", "f.txt"},
      {"/home/ana/F.TXT", "/home/ana/", "F.TXT"},
      {"/home/ana/sous/Data.txt", "/home/ana", "sous/Data.txt"},
      {"/home/anabelle/f.txt", "/home/ana", "/home/anabelle/f.txt"},
      {"/srv/f.txt", "/home/ana", "/srv/f.txt"},
      {"/f.txt", "/", "f.txt"},
      {"/home/ana/f.txt", "", "/home/ana/f.txt"},
      // UTF-8 on the host, code page 437 in the command.
      {"/home/ana/\xC3\xA9t\xC3\xA9.txt", "/home/ana", "\x82t\x82.txt"},
      // Taken from the folder held since the start.
      {"f.txt", "/home/ana", "f.txt"},
      {"sous/f.txt", "/home/ana", "sous/f.txt"},
      {"../bob/f.txt", "/home/ana", "/home/bob/f.txt"},
      {"../../f.txt", "/home/ana/", "/f.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterpreterFileName(c.hostPath, c.currentDirectory), c.name)
        << c.hostPath << " from " << c.currentDirectory;
  }
}

}  // namespace
}  // namespace zem
