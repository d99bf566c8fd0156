// The checks of a file name and its look-up on the host, in a small tree made
// once in a temporary directory.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/files/dos_name.hpp"
#include "console/files/system_calls.hpp"
#include "console/text.hpp"
#include "failure/failure_codes.hpp"
#include "fuzz/fuzz_check.hpp"

namespace zem::fuzz {
namespace {

// The tree's root on the host; the current directory of every name.
std::string treeRoot;
// The same, as the parts of a canonical name.
std::vector<Text> rootParts;

void RemoveTree() {
  std::error_code ignored;
  std::filesystem::remove_all(treeRoot, ignored);
}

// Entries that differ only by case, one spelled in UTF-8 with a code page 437
// form and one without, a directory, a file inside it and a link to it.
void MakeTree() {
  const char* temp = std::getenv("TMPDIR");
  std::string pattern = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/zem-names-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  treeRoot = std::filesystem::canonical(pattern).string();
  std::atexit(RemoveTree);
  std::filesystem::path root = treeRoot;
  for (const char* file : {"Data.txt", "LETTRE.DOC", "lettre.doc", "rapport_annuel.txt", "caf\xC3\xA9.txt",
                           "\xE2\x82\xAC.txt", "Docs/Note.txt", "Docs/sous/FOND.BIN", "MIXED/a", "mixed/b"}) {
    std::filesystem::create_directories((root / file).parent_path());
    std::ofstream(root / file) << "x";
  }
  std::filesystem::create_directory_symlink("Docs", root / "Lien");
  for (const std::filesystem::path& part : root.relative_path()) rootParts.push_back(part.string());
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void CheckCanonical(const CanonicalName& name, const Text& given) {
  ZEM_FUZZ_CHECK(name.drive == "C:");
  ZEM_FUZZ_CHECK(name.given == given);
  ZEM_FUZZ_CHECK(name.parts.size() == name.offsets.size());
  ZEM_FUZZ_CHECK(name.HostBytes() <= kMaxPathBytes);
  bool fromCurrentDirectory = false;
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    if (name.offsets[i] == CanonicalName::kFromCurrentDirectory) {
      fromCurrentDirectory = true;
      continue;
    }
    const Text& part = name.parts[i];
    ZEM_FUZZ_CHECK(given.compare(name.offsets[i], part.size(), part) == 0);
    ZEM_FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    ZEM_FUZZ_CHECK(Cp437ToUtf8(part).size() <= kMaxPartBytes);
    ZEM_FUZZ_CHECK(part.find_first_of("\\/:*?") == Text::npos);
    for (char c : part) ZEM_FUZZ_CHECK(static_cast<unsigned char>(c) >= 32);
  }
  if (!fromCurrentDirectory) {
    // A full name is a name that stands for itself.
    CanonicalName again = CanonicalNameOf(name.FullName(), "/");
    ZEM_FUZZ_CHECK(again.parts == name.parts);
  }
}

bool InTree(const CanonicalName& name) {
  return name.parts.size() >= rootParts.size() && std::equal(rootParts.begin(), rootParts.end(), name.parts.begin());
}

// The look-up by the rules once more: each given part in its directory, the
// entry spelled as given (as typed, when the typed name is the same but for
// case), else the one entry equal to it but for case; a directory part not
// found, or a part on the way that is no directory, is "path not found".
std::optional<std::string> ExpectedHostPath(const CanonicalName& name, const std::optional<Text>& typed) {
  bool useTyped = typed && typed->size() == name.given.size() && FoldToCapitals(*typed) == FoldToCapitals(name.given);
  std::string host;
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    const Text& part = name.parts[i];
    std::size_t offset = name.offsets[i];
    if (offset == CanonicalName::kFromCurrentDirectory) {
      host += "/" + Cp437ToUtf8(part);
      continue;
    }
    Text spelling = useTyped ? typed->substr(offset, part.size()) : part;
    std::vector<std::string> exact;
    std::vector<std::string> caseBlind;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(host.empty() ? "/" : host, error), end; !error && entry != end;
         entry.increment(error)) {
      std::string entryName = entry->path().filename().string();
      Text converted;
      if (!Utf8ToCp437(entryName, converted)) continue;
      if (converted == spelling) exact.push_back(entryName);
      if (FoldToCapitals(converted) == FoldToCapitals(spelling)) caseBlind.push_back(entryName);
    }
    if (error) return std::nullopt;
    bool last = i + 1 == name.parts.size();
    if (!exact.empty()) {
      host += "/" + exact.front();
    } else if (caseBlind.size() == 1) {
      host += "/" + caseBlind.front();
    } else if (!last) {
      return std::nullopt;
    } else {
      host += "/" + Cp437ToUtf8(spelling);
    }
  }
  return host.empty() ? "/" : host;
}

void CheckHostPath(const CanonicalName& name, const std::optional<Text>& typed) {
  std::optional<std::string> expected = ExpectedHostPath(name, typed);
  std::string host;
  try {
    host = ResolveHostPath(name, RealSystemCalls(), typed);
  } catch (const Failure& failure) {
    ZEM_FUZZ_CHECK(failure.code() == kPathNotFound);
    ZEM_FUZZ_CHECK(!expected);
    return;
  }
  ZEM_FUZZ_CHECK(expected && host == *expected);
  ZEM_FUZZ_CHECK(host.compare(0, treeRoot.size(), treeRoot) == 0);
  // The look-up changes nothing but the case of a to z.
  Text spelled;
  for (const Text& part : name.parts) spelled += "/" + part;
  Text converted;
  ZEM_FUZZ_CHECK(Utf8ToCp437(host, converted));
  ZEM_FUZZ_CHECK(FoldToCapitals(converted) == FoldToCapitals(spelled));
  // Every directory on the way is there; only the last part may be new.
  for (std::size_t slash = host.find('/', treeRoot.size() + 1); slash != std::string::npos;
       slash = host.find('/', slash + 1)) {
    ZEM_FUZZ_CHECK(IsDirectory(host.substr(0, slash)));
  }
}

// The input is the name as checked (code page 437), then optionally a NUL and
// the name as typed: a first byte 0 flips the case of the letters of the name
// where the following bytes have their low bit set; any other first byte starts
// a spelling of its own.
void TestOneInput(std::string_view input) {
  std::size_t nul = input.find('\0');
  Text name(input.substr(0, nul));
  std::optional<Text> typed;
  if (nul != std::string_view::npos && nul + 1 < input.size()) {
    std::string_view rest = input.substr(nul + 1);
    if (rest[0] == 0) {
      typed = name;
      for (std::size_t i = 0; i < typed->size() && i + 1 < rest.size(); ++i) {
        char& c = (*typed)[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter && (rest[i + 1] & 1) != 0) c = static_cast<char>(c ^ 0x20);
      }
    } else {
      typed = Text(rest);
    }
  }

  CanonicalName canonical;
  try {
    canonical = CanonicalNameOf(name, treeRoot);
  } catch (const Failure& failure) {
    int code = failure.code();
    ZEM_FUZZ_CHECK(code == kBadFileName || code == kDeviceUnavailable || code == kPathNotFound);
    return;
  }
  CheckCanonical(canonical, name);
  // Names that climb out of the tree are checked but not looked up.
  if (InTree(canonical)) CheckHostPath(canonical, typed);
}

}  // namespace
}  // namespace zem::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zem::fuzz::MakeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zem::fuzz::TestOneInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
