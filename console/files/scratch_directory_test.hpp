#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/files.hpp"

namespace zem {

// A fixture that works in a fresh directory of its own, removed afterwards.
class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { directory_ = scratch_.Path().string(); }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }
  void WriteFile(const std::string& name, const std::string& content) const { test::WriteFile(Path(name), content); }
  std::string ReadFile(const std::string& name) const { return test::ReadFile(Path(name)); }

  test::TempDir scratch_;
  std::string directory_;
};

}  // namespace zem
