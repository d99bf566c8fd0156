#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/files/system_calls.hpp"
#include "console/text.hpp"

namespace zem {

// The longest part and the longest full path that the host takes, in bytes
// of UTF-8 ("/" and the parts).
inline constexpr std::size_t kMaxPartBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;

// A file name checked and made absolute. C: is the only drive; its root is the
// host's "/" and its current directory the process's working directory.
struct CanonicalName {
  static constexpr std::size_t kFromCurrentDirectory = static_cast<std::size_t>(-1);

  Text drive;               // "C:"
  std::vector<Text> parts;  // from the root, spelled as given, not folded
  // Where each part begins in the name as given, or kFromCurrentDirectory.
  std::vector<std::size_t> offsets;
  Text given;  // the name as given
  // A name without a leading separator, from the current directory, and the
  // parts of it that its ".." took away.
  bool fromCurrentDirectory = false;
  std::size_t climbs = 0;

  // "C:\PART\PART", or "C:\" for the root.
  Text FullName() const;
  // The bytes of the path on the host: "/PART/PART" in UTF-8.
  std::size_t HostBytes() const;
};

// Checks name (code page 437) and resolves "." and ".." against the current
// directory (a host path in UTF-8). Only what the host cannot store or the
// program cannot use is refused, Failure 64: a character below 32, "*" or
// "?", a colon but after the drive letter, a ".." above the root, a trailing
// separator, a part or a path too long for the host. Two separators in a row
// are one. Throws 68 for a device or another drive's relative name, 76 for
// another drive's absolute name.
CanonicalName CanonicalNameOf(Text name, std::string_view currentDirectory);

// Finds name on the host, each part in its directory: an entry spelled exactly
// as given, else the one entry equal to it ignoring the case of a to z. A
// directory part not found is Failure 76; a last part not found is kept as
// given, to be created. typedSpelling is the name as the user typed it before
// it was folded to capitals: when it is the same name but for the case of a
// to z, its spelling stands for the given one. Returns the host path (UTF-8):
// absolute, or with fromFolder a name from the current directory stays
// relative to it ("../" for each part its ".." took away), for the system
// calls to take from the folder held since the start.
std::string ResolveHostPath(const CanonicalName& name, SystemCalls& system, std::optional<Text> typedSpelling = {},
                            bool fromFolder = false);

}  // namespace zem
