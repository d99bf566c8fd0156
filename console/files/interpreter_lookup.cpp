#include "console/files/interpreter_lookup.hpp"

#include <cerrno>

#include "console/files/dos_name.hpp"
#include "console/text.hpp"
#include "failure/failure_codes.hpp"

namespace zem {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsDosForm(std::string_view value) {
  return value.find('\\') != std::string_view::npos || (value.size() >= 2 && value[1] == ':' && IsLetter(value[0]));
}

// Whether a look-up's refusal says that the name names nothing to run; a
// disk that fails to tell is a failure of its own, by the table.
bool NamesNothing(int error) {
  if (error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == ENAMETOOLONG) return true;
  ThrowFailure(Operation::kLookUp, error);
}

// A regular file that this process may execute.
bool Runnable(const std::string& path, SystemCalls& system) {
  struct stat status {};
  if (system.Stat(path, status) != 0) return !NamesNothing(errno);
  if (!S_ISREG(status.st_mode)) return false;
  return system.MayExecute(path) == 0 || !NamesNothing(errno);
}

std::string InFolder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  return path + std::string(name);
}

std::string FromDosForm(std::string_view comspec, std::string_view currentDirectory, SystemCalls& system) {
  Text name;
  if (!Utf8ToCp437(comspec, name)) throw Failure(kIllegalFunctionCall);
  std::size_t start = name.size() >= 2 && name[1] == ':' ? 2 : 0;
  bool relative = start >= name.size() || name[start] != '\\';
  if (relative && currentDirectory.empty()) throw Failure(kIllegalFunctionCall);
  try {
    return ResolveHostPath(CanonicalNameOf(name, currentDirectory), system);
  } catch (const Failure& failure) {
    // A name the rules refuse, or a folder that is not there, names no
    // interpreter.
    if (failure.code() == kBadFileName || failure.code() == kDeviceUnavailable || failure.code() == kPathNotFound) {
      throw Failure(kIllegalFunctionCall);
    }
    throw;
  }
}

}  // namespace

std::string FindCommandInterpreter(std::string_view comspec, std::string_view searchPath,
                                   std::string_view currentDirectory, SystemCalls& system) {
  std::string path;
  if (comspec.find('/') != std::string_view::npos) {
    if (comspec[0] == '/') {
      path = std::string(comspec);
    } else {
      if (currentDirectory.empty()) throw Failure(kIllegalFunctionCall);
      path = InFolder(currentDirectory, comspec);
    }
  } else if (IsDosForm(comspec)) {
    path = FromDosForm(comspec, currentDirectory, system);
  } else {
    // An empty entry, or one that does not begin at the root, is the current
    // folder or a folder under it.
    while (!searchPath.empty()) {
      std::size_t colon = searchPath.find(':');
      std::string_view folder = searchPath.substr(0, colon);
      searchPath.remove_prefix(colon == std::string_view::npos ? searchPath.size() : colon + 1);
      if (folder.empty() || folder[0] != '/') continue;
      if (std::string candidate = InFolder(folder, comspec); Runnable(candidate, system)) return candidate;
    }
    throw Failure(kIllegalFunctionCall);
  }
  if (!Runnable(path, system)) throw Failure(kIllegalFunctionCall);
  return path;
}

}  // namespace zem
