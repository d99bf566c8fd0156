#include "driver/main_flow.hpp"

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "console/files/command_interpreter.hpp"
#include "console/files/copy_back.hpp"
#include "console/files/dos_name.hpp"
#include "console/process.hpp"
#include "console/screen/host_terminal.hpp"
#include "console/screen/line_editor.hpp"
#include "failure/error_trap.hpp"
#include "failure/failure_codes.hpp"
#include "keyentry/key_entry.hpp"

namespace zem {
namespace {

constexpr std::int32_t kBlockSize = 20000;
constexpr std::size_t kAnswerLength = 255;
constexpr std::size_t kKeyLength = 255;
constexpr std::size_t kCommandLength = 124;
constexpr std::int32_t kSecondsPerDay = 86400;
// One file and one key: a shell pattern that matches several files must not
// make the second file's name the key.
constexpr std::size_t kMostWords = 2;
// More words than that, or an option the program does not know.
constexpr int kUsageErrorStatus = 2;
// Set aside at the start and given back when memory runs out, so that the
// trap has room to say so. More than the runtime keeps for exceptions: when
// even this is not to be had, no exception may be thrown.
constexpr std::size_t kTrapReserveBytes = std::size_t{128} << 10;
const Text kWorkFileName = "~temp.tmp";
constexpr std::string_view kWholeResultLine = "Le r\x82sultat complet est dans ~temp.tmp: ne le supprimez pas.";
constexpr std::string_view kVersionLine = "ZEM 4.0 Programme de cryptage/decryptage";

void PrintLine(Console& console, std::string_view text) {
  console.Print(text);
  console.PrintLineEnd();
}

std::string CurrentDirectory(SystemCalls& system) {
  std::string directory;
  if (system.Getcwd(directory) != 0) throw Failure(kPathNotFound);
  return directory;
}

std::string ResolveName(SystemCalls& system, const Text& name, const Text& typedSpelling) {
  return ResolveHostPath(CheckDosName(name, CurrentDirectory(system)), system, typedSpelling);
}

// Room for a text that is about to be built, such as a typed answer.
void ReserveText(SystemCalls& system, std::size_t length) {
  if (system.ReserveMemory(length) != 0) throw Failure(kOutOfStringSpace);
}

// The key read from the command line leaves the process's arguments, so that
// no other user sees it in the process list.
void WipeArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) WipeMemory(argv[i], std::strlen(argv[i]));
}

// Once the transform is done nothing needs the key: it and every copy of it
// are zeroed, with the stack where the calls that handled it ran.
void ForgetKey(FlowState& flow, TransformState& transform) {
  WipeText(flow.key);
  for (Text& word : flow.commandTail.typed) WipeText(word);
  for (Text& word : flow.commandTail.forNames) WipeText(word);
  for (Text& character : transform.keyTable) WipeText(character);
  std::vector<Text>().swap(transform.keyTable);
  WipeStackBelow();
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
    PrintLine(console, "Erreur: ZEM ne prend qu'un fichier et une clef");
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
      PrintLine(console, kVersionLine);
      return 0;
    }
    if (!asked.empty() && asked[0] == '-') {
      ShowUsage(console);
      Console::Diagnostic diagnostic(console);
      PrintLine(console, "Erreur: option inconnue: " + CommandWord(flow.commandTail.typed, 0));
      return kUsageErrorStatus;
    }
  }
  if (word0.empty()) {
    AskFile(flow, services);
  } else {
    if (ProbeFile(flow, services, FoldToSmall(word0), word0) != 1) {
      Console::Diagnostic diagnostic(console);
      console.PrintLineEnd();
      PrintLine(console, "Erreur: Le fichier n'existe pas");
      return 1;
    }
    flow.fileName = FoldToCapitals(word0);
  }
  Text word1 = CommandWord(flow.commandTail.typed, first + 1);
  if (word1.empty()) {
    ReserveText(services.system, kKeyLength);
    AskKey(console, flow.key);
  } else {
    // As many characters as the key field takes, so that a key typed, piped
    // or given here enciphers alike.
    flow.key = FoldToSmall(word1.substr(0, kKeyLength));
  }
  WipeText(word1);
  ProcessFile(flow, transform, services);
  ForgetKey(flow, transform);
  ReportResult(flow, transform, services);
  return 0;
}

}  // namespace

int ProbeFile(FlowState& flow, Services& services, const Text& name, const Text& typedSpelling) {
  FileChannels& channels = services.channels;
  std::string host = ResolveName(services.system, name, typedSpelling);
  if (!channels.OpenToProbe(kProbeChannel, host)) return 0;
  std::int64_t length = channels.Length(kProbeChannel);
  channels.Close(kProbeChannel);
  if (length == 0) return 0;
  flow.hostFile = host;
  return 1;
}

void ShowUsage(Console& console) {
  PrintLine(console, kVersionLine);
  PrintLine(console, "Par les d\x82veloppeurs de ZEM. Logiciel libre, sans aucune garantie.");
  PrintLine(console, "");
  PrintLine(console,
            "\x82"
            "crivez dans votre ligne de commande:");
  PrintLine(console, "                      ZEM.EXE Fichier.ext clef");
  PrintLine(console, "");
  PrintLine(console, "Fichier   le fichier \x85 crypter");
  PrintLine(console, "clef      le clef de cryptage");
}

void ShowTitle(Console& console) {
  // ZEM in double lines: ═ ║ ╔ ╗ ╚ ╝ are 205, 186, 201, 187, 200 and 188.
  static constexpr const char* kBanner[] = {
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB  \xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD  \xC9\xBB       \xC9\xBB",
      "       \xC9\xCD\xBC  \xBA          \xBA\xC8\xBB     \xC9\xBC\xBA",
      "     \xC9\xCD\xBC    \xBA          \xBA \xC8\xBB   \xC9\xBC \xBA",
      "   \xC9\xCD\xBC      \xC8\xCD\xCD\xCD\xCD\xCD\xCD    \xBA  \xC8\xBB \xC9\xBC  \xBA",
      " \xC9\xCD\xBC        \xC9\xCD\xCD\xCD\xCD\xCD\xCD    \xBA   \xC8\xCD\xBC   \xBA",
      "\xC9\xBC          \xBA          \xBA         \xBA",
      "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD  \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD  \xBA         \xBA",
  };
  const Text margin(20, ' ');
  for (const char* line : kBanner) PrintLine(console, margin + line);
  PrintLine(console, margin + "         ...ZEM V4.0...");
  PrintLine(console, "");
  PrintLine(console, "ZEM 4.0 Programme de cryptage/decryptage (Aout 2001).");
  PrintLine(console, "Auteurs: les d\x82veloppeurs du projet ZEM.");
  PrintLine(console, "Site web: voir le fichier README du projet.");
}

std::optional<Text> ParseAnswer(const Text& line) {
  static constexpr const char* kSkipped = " \t\n";
  std::size_t start = line.find_first_not_of(kSkipped);
  if (start == Text::npos) return Text{};
  Text item;
  std::size_t after = 0;
  if (line[start] == '"') {
    std::size_t close = line.find('"', start + 1);
    item = line.substr(start + 1, close == Text::npos ? Text::npos : close - start - 1);
    after = close == Text::npos ? line.size() : close + 1;
  } else {
    std::size_t comma = line.find(',', start);
    item = line.substr(start, comma == Text::npos ? Text::npos : comma - start);
    item.erase(item.find_last_not_of(' ') + 1);
    after = comma == Text::npos ? line.size() : comma;
  }
  if (line.find_first_not_of(kSkipped, after) != Text::npos) return std::nullopt;
  return item;
}

void AskFile(FlowState& flow, Services& services) {
  Console& console = services.console;
  // Raw for the whole dialogue, so that a name typed while the bell sounds
  // is neither echoed nor stripped of its Enter by the line discipline.
  Keyboard::RawScope raw(console.Keys());
  for (;;) {
    console.Clear();
    ShowTitle(console);
    console.PrintLineEnd();
    for (;;) {
      ReserveText(services.system, kAnswerLength);
      console.Print("Entrez le fichier \x85 crypter: > ");
      std::optional<Text> answer = ParseAnswer(ReadLine(console, kAnswerLength));
      if (answer) {
        flow.fileName = *answer;
        break;
      }
      Console::Diagnostic diagnostic(console);
      console.PrintLineEnd();
      PrintLine(console, "Redo from start");
    }
    if (flow.fileName.empty()) throw RunEnd{0};
    if (ProbeFile(flow, services, flow.fileName, flow.fileName) != 0) return;
    {
      Console::Diagnostic diagnostic(console);
      console.Print("Mauvais Fichier...");
    }
    console.Bell();
    console.WaitWhileBellSounds();
  }
}

void ProcessFile(FlowState& flow, TransformState& transform, Services& services) {
  FileChannels& channels = services.channels;
  Console& console = services.console;
  // A file that cannot be written is refused before any work is done.
  channels.OpenUserFile(kSourceChannel, flow.hostFile);
  std::string workFile = ResolveName(services.system, kWorkFileName, kWorkFileName);
  std::string movedTo = channels.OpenWorkFile(
      kWorkChannel, workFile, [&console] { PrintLine(console, "Un autre ZEM travaille dans ce dossier: attente..."); });
  flow.workFile = workFile;
  if (!movedTo.empty()) {
    Text name;
    if (!Utf8ToCp437(movedTo, name)) name = movedTo;
    PrintLine(console, "L'ancien " + kWorkFileName + " a \x82t\x82 renomm\x82 " + name);
  }
  channels.Close(kWorkChannel);
  channels.OpenByteMode(kWorkChannel, flow.workFile);
  BuildKeyTable(transform, flow.key);
  flow.startTime = ClockReading(services.clock.Now());
  for (int i = 0; i < 4; ++i) console.PrintLineEnd();
  console.Move(console.Row() - 4, std::nullopt);
  channels.NoteUserFile();
  TransformFile(transform, flow.blockSize, channels, services.system, console);
}

std::int32_t ElapsedSeconds(float startTime, float now) {
  auto elapsed = static_cast<std::int32_t>(std::floor(now - startTime));
  return elapsed < 0 ? elapsed + kSecondsPerDay : elapsed;
}

void PrintTimeLine(Console& console, std::int32_t elapsed) {
  if (elapsed <= 0) return;
  console.Print("Temps de cryptage:");
  if (elapsed <= 60) {
    console.PrintNumber(static_cast<std::int64_t>(elapsed));
    console.Print(elapsed == 1 ? " Seconde" : " Secondes");
  } else {
    console.PrintNumber(static_cast<float>(elapsed) / 60.0f);
    console.Print(" Minutes");
  }
  console.PrintLineEnd();
}

void ReportResult(FlowState& flow, const TransformState& transform, Services& services) {
  Console& console = services.console;
  FileChannels& channels = services.channels;
  flow.elapsed = ElapsedSeconds(flow.startTime, ClockReading(services.clock.Now()));
  console.PrintLineEnd();
  console.PrintLineEnd();
  console.Print("Nombre d'octets Crypt\x82s:");
  console.PrintNumber(transform.totalBytes);
  console.PrintLineEnd();
  PrintTimeLine(console, flow.elapsed);
  // The work file complete and on disk, under its name, before the user's
  // file is touched.
  channels.CloseAll();
  channels.FlushWorkFolder();
  Text command = "copy " + kWorkFileName + " " + InterpreterArgument(flow.fileName) + ">nul";
  if (services.interpreter && (command.size() > kCommandLength || !FitsInterpreterArgument(flow.fileName))) {
    throw Failure(kIllegalFunctionCall);
  }
  {
    // A signal that comes now takes effect once the user's file is whole.
    // The work file, which holds the result in clear when deciphering, goes
    // too before the signal ends the run.
    DeferredSignals deferred;
    // A file that another program replaced or changed meanwhile is not overwritten.
    CheckBeforeCopyBack(services.system, channels, transform.totalBytes);
    ReserveUserFile(services.system, channels);
    if (services.interpreter) {
      console.Suspend();
      int status = RunCommandInterpreter(*services.interpreter, command);
      flow.copyBackBegun = true;
      console.Resume();
      CheckCopyByInterpreter(services.system, channels, status);
    } else {
      flow.copyBackBegun = true;
      CopyBack(services.system, channels.WorkDescriptor(), channels.UserDescriptor(), transform.totalBytes);
    }
    channels.DeleteWorkFile();
  }
}

int RunProgram(int argc, char** argv, SystemCalls& system, Clock& clock) {
  FlowState flow;
  TransformState transform;
  FileChannels channels(system);
  std::optional<HostConsole> console;
  std::unique_ptr<char[]> reserve(new (std::nothrow) char[kTrapReserveBytes]);
  if (!reserve) {
    WipeArguments(argc, argv);
    return OutOfMemoryWithoutConsole(DiagnosticOutput(STDOUT_FILENO));
  }
  std::optional<int> failureCode;
  int status = 0;
  // Every allocation that fails from here on is the trap's memory failure.
  try {
    flow.commandTail = FormCommandTail(argc, argv);
    WipeArguments(argc, argv);
    console.emplace(STDIN_FILENO, STDOUT_FILENO);
    Services services{console->Get(), channels, system, clock, {}};
    const char* interpreter = std::getenv("COMSPEC");
    if (interpreter != nullptr && interpreter[0] != '\0') services.interpreter = interpreter;
    status = MainFlow(flow, transform, services);
    channels.CloseAll();
  } catch (const std::bad_alloc&) {
    failureCode = kOutOfStringSpace;
  } catch (const Failure& failure) {
    failureCode = failure.code();
  } catch (const RunEnd& end) {
    status = end.exitStatus;
    try {
      channels.CloseAll();
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
    }
  }
  WipeArguments(argc, argv);
  ForgetKey(flow, transform);
  if (failureCode) {
    if (*failureCode == kOutOfStringSpace) reserve.reset();
    if (!console) {
      // The console itself found no memory: one more try with the reserve.
      try {
        console.emplace(STDIN_FILENO, STDOUT_FILENO);
      } catch (const std::bad_alloc&) {
      }
    }
    // Once the copy back has begun, the work file may be the only complete copy.
    const std::string workFileToDelete = flow.copyBackBegun ? std::string() : flow.workFile;
    status = *failureCode;
    if (console) {
      try {
        Console::Diagnostic diagnostic(console->Get());
        status = ErrorTrap(*failureCode, flow.fileName, workFileToDelete, console->Get(), channels);
        if (flow.copyBackBegun) {
          console->Get().Print(kWholeResultLine);
          console->Get().PrintLineEnd();
        }
      } catch (const Failure&) {
      } catch (const std::bad_alloc&) {
      }
    } else {
      status = OutOfMemoryWithoutConsole(DiagnosticOutput(STDOUT_FILENO));
    }
  }
  if (console) console->Get().Finish();
  return status;
}

}  // namespace zem
