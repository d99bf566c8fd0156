// The dialogue: the probe, the usage text, the title and the file prompt
// that repeats until a name is accepted.
#include <optional>

#include "console/screen/keyboard.hpp"
#include "console/screen/line_editor.hpp"
#include "console/screen/run_end.hpp"
#include "driver/main_flow.hpp"

namespace zem {
namespace {

constexpr std::size_t kAnswerLength = 255;
constexpr int kRefusedAnswerStatus = 1;

// A script cannot correct a refused answer, and its next line may be the
// key, which must never be read, nor shown, as a name: from standard input
// that is no terminal the run ends after the message.
void EndIfScripted(Console& console) {
  if (!console.Keys().IsTerminal()) throw RunEnd{kRefusedAnswerStatus};
}

}  // namespace

int ProbeFile(FlowState& flow, Services& services, const Text& name, const Text& typedSpelling) {
  FileChannels& channels = services.channels;
  std::string host = ResolveName(services, name, typedSpelling);
  if (!channels.OpenProbe(host)) return 0;
  const FileId probed = channels.ProbedFile();
  std::int64_t length = channels.Length(Channel::kProbe);
  channels.Close(Channel::kProbe);
  if (length == 0) return 0;
  flow.hostFile = host;
  flow.probedFile = probed;
  return 1;
}

void ShowUsage(Console& console) {
  console.PrintLine(kVersionLine);
  console.PrintLine("Par les d\x82veloppeurs de ZEM. Logiciel libre, sans aucune garantie.");
  console.PrintLine("");
  // The literal is split because c is a hexadecimal digit: written in one piece, the escape would
  // run on into the word.
  console.PrintLine(
      "\x82"
      "crivez dans votre ligne de commande:");
  console.PrintLine("                      ZEM.EXE Fichier.ext clef");
  console.PrintLine("");
  console.PrintLine("Fichier   le fichier \x85 crypter");
  console.PrintLine("clef      le clef de cryptage");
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
  for (const char* line : kBanner) console.PrintLine(margin + line);
  console.PrintLine(margin + "         ...ZEM V4.0...");
  console.PrintLine("");
  console.PrintLine("ZEM 4.0 Programme de cryptage/decryptage (Aout 2001).");
  console.PrintLine("Auteurs: les d\x82veloppeurs du projet ZEM.");
  console.PrintLine("Site web: voir le fichier README du projet.");
}

// Takes one item from a typed line, quoted or ending at a comma. Nothing is returned when more
// follows it: "a,b" and even "a," are refused, while a quoted "a,b" is one name with its comma.
std::optional<Text> ParseAnswer(const Text& line) {
  static constexpr const char* kSkipped = " \t\n";
  std::size_t start = line.find_first_not_of(kSkipped);
  // A blank line is a valid empty answer, not a malformed one.
  if (start == Text::npos) return Text{};
  Text item;
  std::size_t after = 0;
  if (line[start] == '"') {
    std::size_t close = line.find('"', start + 1);
    // Without a closing quote the rest of the line is the item, trailing blanks included.
    item = line.substr(start + 1, close == Text::npos ? Text::npos : close - start - 1);
    after = close == Text::npos ? line.size() : close + 1;
  } else {
    std::size_t comma = line.find(',', start);
    item = line.substr(start, comma == Text::npos ? Text::npos : comma - start);
    // For an item left empty by a leading comma, npos + 1 wraps to 0 and the erase does nothing.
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
      CheckRoomForText(services.host.system, kAnswerLength);
      console.Print("Entrez le fichier \x85 crypter: > ");
      std::optional<Text> answer = ParseAnswer(ReadLine(console, kAnswerLength));
      if (answer) {
        flow.fileName = *answer;
        break;
      }
      {
        Console::Diagnostic diagnostic(console);
        console.PrintLineEnd();
        console.PrintLine("Redo from start");
      }
      EndIfScripted(console);
    }
    if (flow.fileName.empty()) throw RunEnd{0};
    if (ProbeFile(flow, services, flow.fileName, flow.fileName) != 0) return;
    {
      Console::Diagnostic diagnostic(console);
      console.Print("Mauvais Fichier...");
    }
    EndIfScripted(console);
    console.Bell();
    console.WaitWhileBellSounds();
  }
}

}  // namespace zem
