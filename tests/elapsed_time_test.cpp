// The time the report gives is the time the run took, whatever the wall
// clock does meanwhile: stepped back by a time server, or forward by hours.
// The wall clock is stepped for the program alone, through libfaketime
// (Debian's faketime), which leaves its monotonic clocks as they are.

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.hpp"
#include "support/child_process.hpp"
#include "support/expected_cipher.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kKey = "clef";

std::string FakeTimeLibrary() {
  glob_t found{};
  std::string library;
  if (::glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    library = found.gl_pathv[0];
  }
  ::globfree(&found);
  return library;
}

// A program started with the wall clock of the timestamp file, its standard
// output and error on one pipe.
class FakedRun {
 public:
  FakedRun(const std::vector<std::string>& argv, const fs::path& directory, const std::string& library,
           const fs::path& timestamps) {
    const Environment variables = {
        {"PATH", "/usr/bin:/bin"},
        {"LD_PRELOAD", library},
        {"FAKETIME_TIMESTAMP_FILE", timestamps.string()},
        {"FAKETIME_NO_CACHE", "1"},
        {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
        // Files' times as the system gives them: faked, a step would look
        // like another program's change of the file.
        {"NO_FAKE_STAT", "1"},
        // The sanitizers' runtime would refuse a library loaded before it.
        {"ASAN_OPTIONS",
         std::string("verify_asan_link_order=0") +
             (std::getenv("ASAN_OPTIONS") != nullptr ? std::string(":") + std::getenv("ASAN_OPTIONS") : "")},
    };
    const launch::ExecImage image = launch::PrepareExec(argv, variables, false, directory);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const int nowhere = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      launch::InstallStandardStreams({nowhere, out[1], out[1]});
      launch::ExecChild(image);
    }
    ::close(nowhere);
    ::close(out[1]);
    out_ = out[0];
  }
  FakedRun(const FakedRun&) = delete;
  FakedRun& operator=(const FakedRun&) = delete;
  ~FakedRun() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      Finish();
    }
  }
  pid_t Pid() const { return pid_; }
  int Status() {
    if (!status_) Finish();
    return *status_;
  }
  const std::string& Output() {
    if (!status_) Finish();
    return output_;
  }

 private:
  void Finish() {
    ::kill(pid_, SIGCONT);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out_, buffer, sizeof buffer)) != 0) {
      if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> status_;
};

struct Step {
  const char* name;
  const char* offset;  // as libfaketime reads it
};

void PrintTo(const Step& value, std::ostream* out) { *out << value.name; }

class ElapsedTimeTest : public ::testing::TestWithParam<Step> {
 protected:
  void SetUp() override {
    library_ = FakeTimeLibrary();
    if (library_.empty()) GTEST_SKIP() << "libfaketime is not installed (Debian's faketime)";
    // The step must reach the program's wall clock, or the test shows nothing.
    WriteFile(Timestamps(), std::string(GetParam().offset) + "\n");
    FakedRun date({"/bin/date", "+%s"}, dir_.Path(), library_, Timestamps());
    ASSERT_EQ(date.Status(), 0) << date.Output();
    const long faked = std::stol(date.Output());
    const long real = static_cast<long>(::time(nullptr));
    const long expected = std::string(GetParam().offset) == "-30s" ? -30 : 7200;
    if (std::labs(faked - real - expected) > 5) {
      GTEST_SKIP() << "libfaketime does not step the wall clock here: " << faked - real << " s";
    }
    WriteFile(Timestamps(), "+0\n");
  }
  fs::path Timestamps() const { return dir_.Path() / "horloge"; }

  TempDir dir_;
  std::string library_;
};

// The run is stopped once its transform has begun, the wall clock stepped,
// and the run let go on a little over a second later.
TEST_P(ElapsedTimeTest, StepOfTheWallClockDuringTheRunLeavesTheTrueSeconds) {
  const std::string input = RandomBytes(std::size_t{64} << 20, 5);
  const fs::path file = dir_.Path() / "F.BIN";
  const fs::path work = dir_.Path() / "~temp.tmp";
  for (int attempt = 0; attempt < 3; ++attempt) {
    WriteFile(file, input);
    WriteFile(Timestamps(), "+0\n");
    const auto started = std::chrono::steady_clock::now();
    FakedRun run({ZEM_BINARY, "F.BIN", kKey}, dir_.Path(), library_, Timestamps());
    std::error_code error;
    while (!(fs::exists(work, error) && fs::file_size(work, error) > 0) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds{30}) {
      std::this_thread::sleep_for(std::chrono::microseconds{200});
    }
    ::kill(run.Pid(), SIGSTOP);
    const bool midway = fs::exists(work, error) && fs::file_size(work, error) < input.size();
    WriteFile(Timestamps(), std::string(GetParam().offset) + "\n");
    std::this_thread::sleep_for(milliseconds{1200});
    ::kill(run.Pid(), SIGCONT);
    ASSERT_EQ(run.Status(), 0) << run.Output();
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (!midway) continue;
    EXPECT_EQ(FileDigest(file), Digest(Enciphered(input, kKey)));
    std::smatch line;
    const std::string& output = run.Output();
    ASSERT_TRUE(std::regex_search(output, line, std::regex("Temps de cryptage: ([0-9]+)  Secondes?\n")))
        << "no time line in seconds:\n"
        << output;
    const long seconds = std::stol(line[1].str());
    EXPECT_GE(seconds, 1) << output;
    EXPECT_LE(seconds, took.count() + 1) << output;
    return;
  }
  GTEST_SKIP() << "the transform was never caught before its end in three tries";
}

INSTANTIATE_TEST_SUITE_P(Steps, ElapsedTimeTest,
                         ::testing::Values(Step{"BackThirtySeconds", "-30s"}, Step{"ForwardTwoHours", "+2h"}),
                         [](const ::testing::TestParamInfo<Step>& info) { return info.param.name; });

}  // namespace
}  // namespace zem::test
