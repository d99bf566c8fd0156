// Memory: an address-space limit anywhere in the band where the program starts
// but then runs out, and what is left of the key in the program's memory once
// the transform is done. Both need the program built without AddressSanitizer,
// which reserves address space by the terabyte and keeps freed blocks aside.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.hpp"
#include "support/expected_cipher.hpp"
#include "support/held_interpreter.hpp"
#include "support/program_texts.hpp"
#include "support/screen_checks.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

#ifdef ZEM_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kNoMemory = "Pas assez de m\u00e9moire pour executer cette t\u00e2che...";

// The program under an address-space limit in KiB, set by the shell.
PipeResult RunLimited(const TempDir& dir, long limitKib, const std::vector<std::string>& arguments) {
  PipeOptions options;
  options.argv = {"/bin/sh", "-c", "ulimit -v \"$1\"; shift; exec \"$0\" \"$@\"", ZEM_BINARY, std::to_string(limitKib)};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.workingDirectory = dir.Path();
  options.environment = {{"COMSPEC", std::nullopt}};
  return PipeRun(options);
}

// The lowest limit in (low, high] for which holds is true, high if none is
// lower; holds is taken to be false below some limit and true above it.
template <typename Predicate>
long LowestLimit(long low, long high, Predicate holds) {
  while (high - low > 4) {
    const long middle = low + (high - low) / 2;
    (holds(middle) ? high : low) = middle;
  }
  return high;
}

// Points the temporary directories at memory while it lives, so that the
// flushes of a few hundred runs cost nothing.
class DirectoriesInMemory {
 public:
  DirectoriesInMemory() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  DirectoriesInMemory(const DirectoriesInMemory&) = delete;
  DirectoriesInMemory& operator=(const DirectoriesInMemory&) = delete;
  ~DirectoriesInMemory() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(MemoryTest, AddressSpaceLimitGivesTheMemoryMessageOrACleanRun) {
  if (kSanitized) GTEST_SKIP() << "runs in a build without AddressSanitizer";
  const DirectoriesInMemory inMemory;
  TempDir dir;
  const fs::path user = dir.Path() / "H.BIN";
  const std::string original = RandomBytes(50000, 17);
  // A key argument of nearly 100 KiB, of which the key keeps 255 characters.
  std::string key;
  for (std::size_t i = 0; key.size() < 98000; ++i) key += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  const std::string transformed = Enciphered(original, key.substr(0, 255));

  // Where the program starts with these arguments: below, the shell cannot
  // start it or the loader cannot map its libraries.
  const long started = LowestLimit(1024, 1 << 20, [&](long limit) {
    const PipeResult result = RunLimited(dir, limit, {"--version", key});
    return result.status != 127 && result.err.rfind("sh: ", 0) == std::string::npos;
  });
  const long clean = LowestLimit(started, 1 << 20, [&](long limit) {
    WriteFile(user, original);
    return RunLimited(dir, limit, {"H.BIN", key}).status == 0;
  });
  ASSERT_GT(clean, started) << "no limit lets the program start and then run out";

  const long last = clean + 16;
  const long step = std::max(4L, (last - started) / 400);
  int cleanRuns = 0;
  int memoryMessages = 0;
  for (long limit = started; limit <= last; limit += step) {
    WriteFile(user, original);
    const PipeResult result = RunLimited(dir, limit, {"H.BIN", key});
    if (result.status == 0) {
      ASSERT_EQ(ReadFile(user), transformed) << "limit " << limit << " KiB";
      ++cleanRuns;
    } else {
      ASSERT_EQ(result.status, 14) << "limit " << limit << " KiB\n" << result.out << result.err;
      // A failure's message, on standard error through a pipe.
      ASSERT_NE(result.err.find(kNoMemory), std::string::npos) << "limit " << limit << " KiB\n" << result.err;
      ASSERT_EQ(result.out.find(kNoMemory), std::string::npos) << "limit " << limit << " KiB\n" << result.out;
      ASSERT_EQ(ReadFile(user), original) << "limit " << limit << " KiB";
      ++memoryMessages;
    }
    ASSERT_EQ(dir.Entries(), std::vector<std::string>{"H.BIN"}) << "limit " << limit << " KiB";
  }
  EXPECT_GT(cleanRuns, 0);
  EXPECT_GT(memoryMessages, 0);
}

// How many times any of the needles stands in the process's writable memory.
int CountInMemory(pid_t pid, const std::vector<std::string>& needles) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(memory, 0) << "cannot read the program's memory";
  if (memory < 0) return -1;
  int found = 0;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    fields >> range >> permissions;
    if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') continue;
    const std::size_t dash = range.find('-');
    const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
    std::string bytes(end - start, '\0');
    const ssize_t got = ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(start));
    if (got <= 0) continue;
    bytes.resize(static_cast<std::size_t>(got));
    for (const std::string& needle : needles) {
      for (std::size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++found;
    }
  }
  ::close(memory);
  return found;
}

enum class Route { kArgument, kPiped, kTyped };

struct KeyCase {
  const char* name;
  std::string key;
  Route route;
};

// The program with its standard input on a pipe that holds line and then
// ends, its output to nowhere, as a script runs it; killed if it outlives
// the test.
ChildProcess StartPiped(const std::vector<std::string>& argv, const Environment& environment, const fs::path& directory,
                        const std::string& line) {
  const launch::ExecImage image = launch::PrepareExec(argv, environment, false, directory);
  int input[2];
  EXPECT_EQ(::pipe(input), 0);
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    launch::InstallStandardStreams({input[0], nowhere, nowhere});
    launch::ExecChild(image);
  }
  ::close(input[0]);
  ::close(nowhere);
  EXPECT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(input[1]);
  return ChildProcess(pid);
}

// A short key lives in the small-string room of a text, in the frames that
// held it; a long one on the heap. Both are looked for by every route while
// the copy back is held, once the key is of no more use.
TEST(MemoryTest, NoCopyOfTheKeyIsLeftOnceTheTransformIsDone) {
  if (kSanitized) GTEST_SKIP() << "runs in a build without AddressSanitizer";
  if (geteuid() != 0) GTEST_SKIP() << "reading another process's memory needs root";
  const std::string shortKey = "Qz7Xw9Jk";
  const std::string longKey = "UneClefBienLongueEtSecrete2001";
  const KeyCase cases[] = {
      {"ShortArgument", shortKey, Route::kArgument}, {"LongArgument", longKey, Route::kArgument},
      {"ShortPiped", shortKey, Route::kPiped},       {"LongPiped", longKey, Route::kPiped},
      {"ShortTyped", shortKey, Route::kTyped},       {"LongTyped", longKey, Route::kTyped},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& key = c.key;
    std::string small = key;
    std::string capitals = key;
    std::transform(key.begin(), key.end(), small.begin(), [](unsigned char k) { return std::tolower(k); });
    std::transform(key.begin(), key.end(), capitals.begin(), [](unsigned char k) { return std::toupper(k); });
    std::string stream = capitals;
    for (char& k : stream) k = static_cast<char>(static_cast<unsigned char>(k) ^ CipherConstant());
    const std::vector<std::string> needles = {key, small, capitals, stream};

    TempDir dir;
    const std::string original = RandomBytes(300000, 18);
    WriteFile(dir.Path() / "F.BIN", original);
    WriteFile(dir.Path() / "interpreter.sh", kHeldInterpreterScript);
    fs::permissions(dir.Path() / "interpreter.sh", fs::perms::owner_all);
    std::vector<std::string> argv = {ZEM_BINARY, "F.BIN"};
    if (c.route == Route::kArgument) argv.push_back(key);
    const Environment environment = {{"COMSPEC", (dir.Path() / "interpreter.sh").string()}};
    const auto started = [&] { return fs::exists(dir.Path() / "started"); };

    if (c.route == Route::kPiped) {
      ChildProcess child = StartPiped(argv, environment, dir.Path(), key + "\n");
      const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
      while (!started() && !child.Poll() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
      }
      ASSERT_TRUE(started()) << "the copy back did not begin";
      EXPECT_EQ(CountInMemory(child.Pid(), needles), 0);
      WriteFile(dir.Path() / "go", "");
      while (!child.Poll()) std::this_thread::sleep_for(std::chrono::milliseconds{5});
      ASSERT_EQ(child.ExitStatus(), 0);
    } else {
      SessionOptions options;
      options.argv = argv;
      options.workingDirectory = dir.Path();
      options.environment = environment;
      PtySession session(options);
      if (c.route == Route::kTyped) {
        ASSERT_TRUE(session.WaitForText(1, "Entrez la clef: ")) << session.Describe();
        session.Type(key + "\r");
      }
      ASSERT_TRUE(PollUntil(session, started)) << session.Describe();
      // While the copy back runs.
      EXPECT_EQ(CountInMemory(session.Pid(), needles), 0);
      WriteFile(dir.Path() / "go", "");
      ASSERT_EQ(session.WaitForExit(), 0) << session.Describe();
    }
    EXPECT_EQ(ReadFile(dir.Path() / "F.BIN"), Enciphered(original, key));
  }
}

}  // namespace
}  // namespace zem::test
