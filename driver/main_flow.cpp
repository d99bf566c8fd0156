#include "driver/main_flow.hpp"

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "console/files/dos_name.hpp"
#include "console/process.hpp"
#include "console/screen/run_end.hpp"
#include "failure/failure_codes.hpp"
#include "keyentry/key_entry.hpp"

namespace zem {
namespace {

constexpr std::int32_t kBlockSize = 20000;
constexpr std::size_t kKeyLength = 255;
// One file and one key: a shell pattern that matches several files must not
// make the second file's name the key.
constexpr std::size_t kMostWords = 2;
// More words than that, or an option the program does not know.
constexpr int kUsageErrorStatus = 2;
// Set aside at the start and given back when memory runs out, so that the
// trap has room to say so. More than the runtime keeps for exceptions: when
// even this is not to be had, no exception may be thrown.
constexpr std::size_t kTrapReserveBytes = std::size_t{128} << 10;

// The key read from the command line leaves the process's arguments, so that
// no other user sees it in the process list.
void WipeArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) WipeMemory(argv[i], std::strlen(argv[i]));
}

// Once the transform is done nothing needs the key: the flow's copies and
// the key table are zeroed, with the stack where the calls that handled it
// ran.
void ForgetKey(FlowState& flow, TransformState& transform) {
  WipeText(flow.key);
  for (Text& word : flow.commandTail.typed) WipeText(word);
  for (Text& word : flow.commandTail.forNames) WipeText(word);
  transform.keyTable.Wipe();
  WipeStackBelow();
}

// The key given as word n, folded where it lies: no copy of it is made in
// this frame or in the main flow's, which live on through the copy back,
// where the stack's wipe does not reach. False when there is none.
[[gnu::noinline]] bool KeyFromCommandLine(FlowState& flow, int n) {
  const std::vector<Text>& words = flow.commandTail.typed;
  if (n < 0 || static_cast<std::size_t>(n) >= words.size() || words[static_cast<std::size_t>(n)].empty()) return false;
  // As many characters as the key field takes, so that a key typed, piped
  // or given here enciphers alike.
  flow.key.assign(words[static_cast<std::size_t>(n)], 0, kKeyLength);
  for (char& c : flow.key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return true;
}

// "--" ends the options: the words after it are a file and a key, whatever
// they begin with. Returns the number of the file's word.
int FirstWord(const CommandTail& tail) { return !tail.typed.empty() && tail.typed[0] == "--" ? 1 : 0; }

int MainFlow(FlowState& flow, TransformState& transform, Services& services) {
  Console& console = services.console;
  flow.blockSize = kBlockSize;
  const int first = FirstWord(flow.commandTail);
  if (flow.commandTail.typed.size() - static_cast<std::size_t>(first) > kMostWords) {
    ShowUsage(console);
    Console::Diagnostic diagnostic(console);
    console.PrintLine("Erreur: ZEM ne prend qu'un fichier et une clef");
    return kUsageErrorStatus;
  }
  Text word0 = CommandWord(flow.commandTail.forNames, first);
  if (first == 0) {
    Text asked = FoldToSmall(word0);
    if (asked.find('?') != Text::npos || asked == "--help" || asked == "-h") {
      ShowUsage(console);
      return 0;
    }
    if (asked == "--version") {
      console.PrintLine(kVersionLine);
      return 0;
    }
    if (!asked.empty() && asked[0] == '-') {
      ShowUsage(console);
      Console::Diagnostic diagnostic(console);
      console.PrintLine("Erreur: option inconnue: " + CommandWord(flow.commandTail.typed, 0));
      return kUsageErrorStatus;
    }
  }
  if (word0.empty()) {
    AskFile(flow, services);
  } else {
    if (ProbeFile(flow, services, FoldToSmall(word0), word0) != 1) {
      Console::Diagnostic diagnostic(console);
      console.PrintLineEnd();
      console.PrintLine("Erreur: Le fichier n'existe pas");
      return 1;
    }
    flow.fileName = FoldToCapitals(word0);
  }
  if (!KeyFromCommandLine(flow, first + 1)) {
    CheckRoomForText(services.host.system, kKeyLength);
    AskKey(console, flow.key);
  }
  ProcessFile(flow, transform, services);
  ForgetKey(flow, transform);
  ReportResult(flow, transform, services);
  return 0;
}

}  // namespace

std::string ResolveName(const Services& services, const Text& name, const Text& typedSpelling) {
  if (services.host.currentDirectory.empty()) throw Failure(kPathNotFound);
  return ResolveHostPath(CanonicalNameOf(name, services.host.currentDirectory), services.host.system, typedSpelling,
                         true);
}

void CheckRoomForText(SystemCalls& system, std::size_t length) {
  if (system.MayAllocate(length) != 0) throw Failure(kOutOfStringSpace);
}

int RunProgram(int argc, char** argv, const Host& host) {
  // Every relative name, the work file's too, from the folder the run
  // started in, wherever it is moved meanwhile.
  struct FolderHeld {
    SystemCalls& system;
    explicit FolderHeld(const Host& host) : system(host.system) { system.ResolveFrom(host.startFolder); }
    ~FolderHeld() { system.ResolveFrom(AT_FDCWD); }
    FolderHeld(const FolderHeld&) = delete;
    FolderHeld& operator=(const FolderHeld&) = delete;
  } folderHeld(host);
  FlowState flow;
  TransformState transform;
  FileChannels channels(host.system, host.writeBehindBytes);
  std::optional<ConsoleOnTerminal> console;
  std::unique_ptr<char[]> reserve(new (std::nothrow) char[kTrapReserveBytes]);
  if (!reserve) {
    WipeArguments(argc, argv);
    return OutOfMemoryWithoutConsole(host.output);
  }
  std::optional<int> failureCode;
  int status = 0;
  // Every allocation that fails from here on is the trap's memory failure.
  try {
    flow.commandTail = FormCommandTail(argc, argv);
    WipeArguments(argc, argv);
    console.emplace(host.facts, host.output, host.keys);
    Services services{console->Get(), channels, host};
    status = MainFlow(flow, transform, services);
  } catch (const std::bad_alloc&) {
    failureCode = kOutOfStringSpace;
  } catch (const Failure& failure) {
    failureCode = failure.code();
  } catch (const RunEnd& end) {
    // Ended before any file was opened.
    status = end.exitStatus;
  }
  WipeArguments(argc, argv);
  ForgetKey(flow, transform);
  if (failureCode) {
    if (*failureCode == kOutOfStringSpace) reserve.reset();
    if (!console) {
      // The console itself found no memory: one more try with the reserve.
      try {
        console.emplace(host.facts, host.output, host.keys);
      } catch (const std::bad_alloc&) {
      }
    }
    status = *failureCode;
    if (console) {
      try {
        Console::Diagnostic diagnostic(console->Get());
        status = ErrorTrap(*failureCode, flow.fileName, flow.phase, console->Get(), channels);
      } catch (const std::bad_alloc&) {
      }
    } else {
      status = OutOfMemoryWithoutConsole(host.output);
    }
  }
  // A signal held back during the copy back takes effect now, the work file
  // kept or deleted as the trap said.
  flow.signalsDeferred.reset();
  if (console) console->Get().Finish();
  return status;
}

}  // namespace zem
