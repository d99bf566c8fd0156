/*
 * Gives each test a directory of its own and helpers that take names relative to it. A fixture
 * that overrides SetUp must call this one first, since directory_ is empty until then.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "failure/failure_codes.hpp"
#include "support/files.hpp"

namespace zem {

// A fixture that works in a fresh directory of its own, removed afterwards.
class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { directory_ = scratch_.Path().string(); }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }
  void WriteFile(const std::string& name, const std::string& content) const { test::WriteFile(Path(name), content); }
  std::string ReadFile(const std::string& name) const { return test::ReadFile(Path(name)); }

  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      names.push_back(entry.path().filename());
    }
    // Directory iteration has no fixed order, so sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether another open file description holds a lock on the file.
  bool IsLocked(const std::string& name) {
    int descriptor = ::open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    // flock locks belong to the open file description, so this fresh one also meets locks held by
    // the same process.
    bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return locked;
  }

  // Catches Failure only; another exception passes through and fails the test.
  template <typename Action>
  static int FailureOf(Action action) {
    try {
      action();
    } catch (const Failure& failure) {
      return failure.code();
    }
    return 0;
  }

  test::TempDir scratch_;
  std::string directory_;
};

}  // namespace zem
