/*
 * Gives tests scratch folders, whole-file reads and writes, repeatable random bytes, digests, and
 * a second process that holds a file's lock. FileDigest and Snapshot read through ReadFile, so a
 * file that cannot be opened counts as empty to them. OtherRun and its child exchange one byte
 * each way over two pipes: the child reports whether it has the lock, then waits for the byte that
 * tells it how to end.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace zem::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zem-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadHead(const std::filesystem::path& path, std::size_t count) {
  std::string head(count, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, head.data(), count, 0);
  ::close(fd);
  // A file shorter than count gives just the bytes it has; a failed read (-1) gives an empty
  // string.
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return head;
}

std::string RandomBytes(std::size_t count, std::uint32_t seed) {
  // The standard fixes this generator's output for a seed, so the bytes are the same with every
  // library; a distribution object would not promise that.
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::uint64_t Digest(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  // The cast matters where char is signed: 0x80 would otherwise widen to 0xFFFFFFFFFFFFFF80 and
  // flip the upper bits of the hash as well.
  for (char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
  return hash;
}

std::uint64_t FileDigest(const std::filesystem::path& path) { return Digest(ReadFile(path)); }

std::map<std::string, std::string> Snapshot(const std::filesystem::path& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    entries[entry.path().filename().string()] =
        entry.is_directory() ? std::string("<directory>") : ReadFile(entry.path());
  }
  return entries;
}

::testing::AssertionResult SameBytes(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure() << "length " << actual.size() << ", expected " << expected.size();
  }
  for (std::size_t j = 0; j < expected.size(); ++j) {
    if (expected[j] != actual[j]) {
      return ::testing::AssertionFailure()
             << "byte " << j << " is " << static_cast<int>(static_cast<unsigned char>(actual[j])) << ", expected "
             << static_cast<int>(static_cast<unsigned char>(expected[j]));
    }
  }
  return ::testing::AssertionSuccess();
}

UniqueDescriptor Owned(int descriptor) { return UniqueDescriptor(RealSystemCalls(), descriptor); }

OtherRun::OtherRun(const std::filesystem::path& workFile) {
  int toParent[2];
  int toChild[2];
  EXPECT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
  child_ = ::fork();
  if (child_ == 0) {
    int descriptor = ::open(workFile.c_str(), O_RDONLY);
    // A flock lock belongs to the open file description, so the child opens the file itself: the
    // test's own descriptors then conflict with the lock, and it goes when the child exits.
    char ready = ::flock(descriptor, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(toParent[1], &ready, 1);
    char end = 0;
    (void)!::read(toChild[0], &end, 1);
    // The name goes while the lock is still held, so nobody can lock the file and still find it in
    // its folder.
    if (end == 'd') ::unlink(workFile.c_str());
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  fromChild_ = Owned(toParent[0]);
  toChild_ = Owned(toChild[1]);
  char ready = 'n';
  // Blocks until the child has tried for the lock, so a test never starts ahead of it.
  EXPECT_EQ(::read(fromChild_.get(), &ready, 1), 1);
  EXPECT_EQ(ready, 'y') << "the work file could not be locked";
}

OtherRun::~OtherRun() { End(false); }

void OtherRun::End(bool deletingItsWorkFile) {
  // Makes a second call harmless, as when the destructor follows an explicit End.
  if (child_ <= 0) return;
  char end = deletingItsWorkFile ? 'd' : 'k';
  (void)!::write(toChild_.get(), &end, 1);
  int status = 0;
  ::waitpid(child_, &status, 0);
  child_ = -1;
}

}  // namespace zem::test
