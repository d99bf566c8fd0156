#include "console/files/dos_name.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "failure/failure_codes.hpp"

namespace zem {
namespace {

constexpr std::array<std::string_view, 9> kDeviceNames = {
    "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE",
};

// The host stores every other character; these the program itself reads as
// wildcards or as the drive's mark.
constexpr std::string_view kForbidden = ":*?";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool NamesDevice(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  Text device = FoldToCapitals(name.substr(0, 4));
  return std::ranges::find(kDeviceNames, device) != kDeviceNames.end();
}

std::vector<Text> CurrentDirectoryParts(std::string_view currentDirectory) {
  std::vector<Text> parts;
  while (!currentDirectory.empty()) {
    std::size_t slash = currentDirectory.find('/');
    std::string_view part = currentDirectory.substr(0, slash);
    if (!part.empty()) {
      Text converted;
      // A directory the program's names cannot spell cannot be reached by them.
      if (!Utf8ToCp437(part, converted)) throw Failure(kPathNotFound);
      parts.push_back(converted);
    }
    if (slash == std::string_view::npos) break;
    currentDirectory.remove_prefix(slash + 1);
  }
  return parts;
}

// The entry of names spelled as spelling, else the only one equal to it but for
// the case of a to z; empty when there is none or the case leaves it ambiguous.
std::string FindEntry(const std::vector<std::string>& names, const Text& spelling) {
  Text folded = FoldToCapitals(spelling);
  const std::string* caseBlind = nullptr;
  int caseBlindCount = 0;
  for (const std::string& name : names) {
    Text converted;
    if (!Utf8ToCp437(name, converted)) continue;
    if (converted == spelling) return name;
    if (FoldToCapitals(converted) == folded) {
      caseBlind = &name;
      ++caseBlindCount;
    }
  }
  return caseBlindCount == 1 ? *caseBlind : std::string();
}

}  // namespace

Text CanonicalName::FullName() const {
  Text full = drive + "\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) full += '\\';
    full += parts[i];
  }
  return full;
}

std::size_t CanonicalName::HostBytes() const {
  std::size_t bytes = parts.empty() ? 1 : 0;
  for (const Text& part : parts) bytes += 1 + Cp437ToUtf8(part).size();
  return bytes;
}

CanonicalName CanonicalNameOf(Text name, std::string_view currentDirectory) {
  if (NamesDevice(name)) throw Failure(kDeviceUnavailable);

  std::size_t start = 0;
  if (name.size() >= 2 && name[1] == ':' && IsLetter(name[0])) {
    if (FoldToCapital(static_cast<unsigned char>(name[0])) != 'C') {
      bool absolute = name.size() > 2 && IsSeparator(name[2]);
      throw Failure(absolute ? kPathNotFound : kDeviceUnavailable);
    }
    start = 2;
  }
  if (start == name.size()) throw Failure(kBadFileName);
  for (std::size_t i = start; i < name.size(); ++i) {
    auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 32 || kForbidden.find(name[i]) != std::string_view::npos) {
      throw Failure(kBadFileName);
    }
  }
  // A name that ends in a separator names a folder, never a file to work on;
  // a lone separator is the root.
  if (name.size() > start + 1 && IsSeparator(name.back())) throw Failure(kBadFileName);

  CanonicalName result{"C:", {}, {}, name};
  std::size_t position = start;
  std::size_t currentParts = 0;
  if (!IsSeparator(name[start])) {
    result.parts = CurrentDirectoryParts(currentDirectory);
    result.offsets.assign(result.parts.size(), CanonicalName::kFromCurrentDirectory);
    result.fromCurrentDirectory = true;
    currentParts = result.parts.size();
  }

  while (position < name.size()) {
    std::size_t end = position;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view part = std::string_view(name).substr(position, end - position);
    if (part == "..") {
      if (result.parts.empty()) throw Failure(kBadFileName);
      if (result.parts.size() <= currentParts) {
        --currentParts;
        ++result.climbs;
      }
      result.parts.pop_back();
      result.offsets.pop_back();
    } else if (!part.empty() && part != ".") {
      if (Cp437ToUtf8(part).size() > kMaxPartBytes) throw Failure(kBadFileName);
      result.parts.emplace_back(part);
      result.offsets.push_back(position);
    }
    position = end + 1;
  }

  if (result.HostBytes() > kMaxPathBytes) throw Failure(kBadFileName);
  return result;
}

std::string ResolveHostPath(const CanonicalName& name, SystemCalls& system, std::optional<Text> typedSpelling,
                            bool fromFolder) {
  bool useTyped = typedSpelling && typedSpelling->size() == name.given.size() &&
                  FoldToCapitals(*typedSpelling) == FoldToCapitals(name.given);
  const bool relative = fromFolder && name.fromCurrentDirectory;
  std::string host = "/";
  if (relative) {
    host.clear();
    for (std::size_t i = 0; i < name.climbs; ++i) host += "../";
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    std::string entry;
    std::size_t offset = name.offsets[i];
    if (offset == CanonicalName::kFromCurrentDirectory) {
      // The held folder is that directory already.
      if (relative) continue;
      // Spelled as the host spells the current directory: nothing to look up.
      entry = Cp437ToUtf8(name.parts[i]);
    } else {
      Text spelling = useTyped ? typedSpelling->substr(offset, name.parts[i].size()) : name.parts[i];
      bool listed = system.ListDirectory(host.empty() ? "." : host, names) == 0;
      // A directory that may be passed through but not read: its entry is taken as given.
      if (!listed && errno != EACCES) ThrowFailure(Operation::kLookUp, errno);
      if (listed) entry = FindEntry(names, spelling);
      if (entry.empty()) {
        if (listed && i + 1 < name.parts.size()) throw Failure(kPathNotFound);
        entry = Cp437ToUtf8(spelling);
      }
    }
    if (!host.empty() && host.back() != '/') host += '/';
    host += entry;
  }
  if (relative && host.empty()) return ".";
  if (relative && host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace zem
