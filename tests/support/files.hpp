#pragma once

// Files and folders for the tests: scratch folders, whole files read and
// written, random contents, digests and descriptors owned.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/files/system_calls.hpp"

namespace zem::test {

// A temporary directory removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& Path() const { return path_; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
// Creates or truncates the file; a failure fails the test.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// The first bytes of a file, or empty when it cannot be read.
std::string ReadHead(const std::filesystem::path& path, std::size_t count);

// Bytes that repeat neither the key's period nor the block's, the same for a seed.
std::string RandomBytes(std::size_t count, std::uint32_t seed = 4);

// FNV-1a over the bytes: enough to tell any change in a test's file.
std::uint64_t Digest(std::string_view bytes);
std::uint64_t FileDigest(const std::filesystem::path& path);

// A folder's entries with their contents; a subfolder shows as "<directory>".
std::map<std::string, std::string> Snapshot(const std::filesystem::path& directory);

// The first difference of two byte strings, for a readable failure.
::testing::AssertionResult SameBytes(std::string_view expected, std::string_view actual);

// A descriptor of the test's own, closed when it goes.
UniqueDescriptor Owned(int descriptor);

// Another run's work file, held under its lock by a child process until the
// run is told how to end: deleting its work file first, as a finished run
// does, or leaving it, as a killed one does. The file must exist.
class OtherRun {
 public:
  explicit OtherRun(const std::filesystem::path& workFile);
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;
  ~OtherRun();
  // Returns once the child, and with it the lock, is gone.
  void End(bool deletingItsWorkFile);

 private:
  UniqueDescriptor fromChild_;
  UniqueDescriptor toChild_;
  int child_ = -1;
};

}  // namespace zem::test
