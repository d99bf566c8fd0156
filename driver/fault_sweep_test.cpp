// Every fault a whole run can meet, one system call at a time: the run is
// recorded call by call, then run again with each call failing once, and
// with that call and every later one failing, by each error the call can
// give. Every outcome must keep the promise: the exit status is the failure
// code of that error (or 0 where a retry or a later step made it good), the
// user's file is the original or the whole result, or else the work file
// holds the whole result and the screen says so; no partial work file is
// left unless the disk itself refused its deletion; nothing is claimed that
// did not happen.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/files/faulty_system_calls.hpp"
#include "console/files/system_calls.hpp"
#include "driver/main_flow.hpp"
#include "driver/whole_run_test.hpp"
#include "support/files.hpp"

namespace zem {
namespace {

namespace fs = std::filesystem;

const std::string kUserName = "DATA.BIN";
const std::string kWorkName = "~temp.tmp";
const std::string kWholeResult = "Le r\u00e9sultat complet est dans ~temp.tmp";
const std::string kNoMemory = "Pas assez de m\u00e9moire";

constexpr std::array<int, 4> kErrors = {EIO, ENOSPC, EINTR, ENOMEM};

const char* ErrorName(int error) {
  switch (error) {
    case EIO: return "EIO";
    case ENOSPC: return "ENOSPC";
    case EINTR: return "EINTR";
    case ENOMEM: return "ENOMEM";
  }
  return "?";
}

// The codes a run failing by error may end with: the errno table's for it.
std::set<int> CodesFor(int error, std::string_view operation) {
  switch (error) {
    case EIO: return {57};
    case ENOSPC: return {61, 67};
    // A command interpreter that cannot be started for want of memory is 7.
    case ENOMEM: return operation == "fork" ? std::set<int>{7} : std::set<int>{14};
  }
  // Every call that a signal can interrupt is made again.
  return {};
}

struct Variant {
  const char* name;
  bool interpreter;  // the copy made by a command interpreter named by COMSPEC
  bool sparse;       // a user's file with holes, on a file system without fallocate
};

void PrintTo(const Variant& value, std::ostream* out) { *out << value.name; }

struct Outcome {
  int status = -1;
  std::string screen;
  std::optional<std::string> user;
  std::optional<std::string> work;
  std::vector<std::string> others;
};

class FaultSweepTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    // Thousands of whole runs: in memory where there is some, since what the
    // flushes do is the power-cut test's business, not this one's.
    std::string base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                           ? std::string("/dev/shm")
                           : fs::temp_directory_path().string();
    std::string pattern = base + "/zem-sweep-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::create_directory(folder_ / "run");
    char* resolved = ::realpath((folder_ / "run").c_str(), nullptr);
    directory_ = resolved;
    std::free(resolved);

    original_.assign(300001, '\0');
    if (GetParam().sparse) {
      // Data at the start and in the middle, holes between and to the end.
      for (std::size_t i = 0; i < 6000; ++i) original_[i] = static_cast<char>(i * 7 + 1);
      for (std::size_t i = 150000; i < 156000; ++i) original_[i] = static_cast<char>(i * 11 + 3);
    } else {
      for (std::size_t i = 0; i < original_.size(); ++i) original_[i] = static_cast<char>(i * 7 + i / 251);
    }
    if (GetParam().interpreter) {
      interpreter_ = (folder_ / "interpreter").string();
      test::WriteFile(interpreter_,
                      "#!/bin/sh\n"
                      "name=${2#\"copy ~temp.tmp \"}\n"
                      "name=${name%\">nul\"}\n"
                      "exec cat ./~temp.tmp > \"$name\"\n");
      fs::permissions(interpreter_, fs::perms::owner_all);
    }
    if (GetParam().sparse) baseRules_ = "fallocate@1+:" + kUserName + "=EOPNOTSUPP";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string Rules(const std::string& fault) const {
    if (baseRules_.empty()) return fault;
    return fault.empty() ? baseRules_ : baseRules_ + "," + fault;
  }

  void PlaceUserFile() const {
    for (const auto& entry : fs::directory_iterator(directory_)) fs::remove_all(entry.path());
    const std::string path = directory_ + "/" + kUserName;
    if (!GetParam().sparse) {
      test::WriteFile(path, original_);
      return;
    }
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::pwrite(descriptor, original_.data(), 6000, 0), 6000);
    ASSERT_EQ(::pwrite(descriptor, original_.data() + 150000, 6000, 150000), 6000);
    ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(original_.size())), 0);
    ::close(descriptor);
  }

  // The whole program in this process on the user's file, its system calls
  // failing by rules; returns what it left.
  Outcome Run(FaultySystemCalls& system) const {
    const WholeRun run = RunInProcess(system, directory_, kUserName, interpreter_);
    Outcome outcome;
    outcome.status = run.status;
    outcome.screen = run.output + run.diagnostics;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      const std::string name = entry.path().filename().string();
      if (name == kUserName) {
        outcome.user = test::ReadFile(entry.path());
      } else if (name == kWorkName) {
        outcome.work = test::ReadFile(entry.path());
      } else {
        outcome.others.push_back(name);
      }
    }
    return outcome;
  }

  // What is wrong with the outcome of a run that met error at one call, or
  // from it on (onward); empty when the promise was kept.
  std::string Broken(const Outcome& outcome, int error, std::string_view operation, bool onward) const {
    if (!outcome.others.empty()) return "it left " + outcome.others.front();
    if (!outcome.user && !outcome.work) return "the user's file is gone";
    const bool untouched = outcome.user == original_;
    const bool done = outcome.user == result_;
    const bool workWhole = outcome.work == result_;
    const bool saysWhole = outcome.screen.find(kWholeResult) != std::string::npos;
    if (saysWhole && !workWhole) return "it says the work file holds the whole result, which it does not";
    if (outcome.status == 0) {
      if (!done) return "status 0, but the user's file is not the result";
      if (outcome.work) return "status 0, but the work file is left";
      if (outcome.screen.find("Erreur") != std::string::npos) return "status 0 after a failure row";
      return {};
    }
    if (CodesFor(error, operation).count(outcome.status) == 0) return "status " + std::to_string(outcome.status);
    const std::string row =
        outcome.status == 14 ? kNoMemory : "Erreur N\u00b0  " + std::to_string(outcome.status) + " ";
    if (outcome.screen.find(row) == std::string::npos) return "the screen does not show the failure";
    if (!untouched && !(workWhole && saysWhole)) {
      return "the user's file is changed and the screen does not name a whole work file";
    }
    // The trap's deletion may itself be refused when every call fails.
    if (outcome.work && !workWhole && !onward) return "a work file cut short is left";
    return {};
  }

  fs::path folder_;
  std::string directory_;
  std::string interpreter_;
  std::string baseRules_;
  std::string original_;
  std::string result_;
};

TEST_P(FaultSweepTest, EveryFailingCallKeepsOneWholeCopyAndTellsTheTruth) {
  PlaceUserFile();
  std::vector<std::string_view> calls;
  {
    FaultySystemCalls recording(RealSystemCalls(), Rules(""));
    const Outcome clean = Run(recording);
    ASSERT_EQ(clean.status, 0) << clean.screen;
    ASSERT_TRUE(clean.user && !clean.work) << clean.screen;
    result_ = *clean.user;
    ASSERT_EQ(result_.size(), original_.size());
    ASSERT_NE(result_, original_);
    calls = recording.Calls();
  }

  int runs = 0;
  int failures = 0;
  for (std::size_t call = 1; call <= calls.size(); ++call) {
    for (int error : kErrors) {
      if (!FaultySystemCalls::CanGive(calls[call - 1], error)) continue;
      // An interruption without end is retried without end, as it should be.
      for (bool onward : {false, true}) {
        if (onward && error == EINTR) continue;
        PlaceUserFile();
        const std::string fault = "any@" + std::to_string(call) + (onward ? "+" : "") + "=" + ErrorName(error);
        FaultySystemCalls faulty(RealSystemCalls(), Rules(fault));
        const Outcome outcome = Run(faulty);
        ++runs;
        const std::string broken = Broken(outcome, error, calls[call - 1], onward);
        if (!broken.empty() && ++failures <= 20) {
          ADD_FAILURE() << "call " << call << " of " << calls.size() << " (" << calls[call - 1] << ") failing by "
                        << ErrorName(error) << (onward ? " with every later call" : " once") << ": " << broken
                        << ", status " << outcome.status << "\n"
                        << outcome.screen;
        }
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << runs << " runs";
  EXPECT_GT(runs, static_cast<int>(calls.size())) << "the sweep made too few runs to mean anything";
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweepTest,
                         ::testing::Values(Variant{"OwnCopy", false, false}, Variant{"Interpreter", true, false},
                                           Variant{"SparseWithoutFallocate", false, true}),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

}  // namespace
}  // namespace zem
