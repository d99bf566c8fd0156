#include "keyentry/key_entry.hpp"

#include <string_view>

#include "console/screen/control_keys.hpp"
#include "console/screen/run_end.hpp"

namespace zem {
namespace {

constexpr int kScanLine = 5;
// Between two polls that found nothing the loop sleeps on the keyboard, which
// wakes it as soon as a key comes.
constexpr int kPollPauseMs = 50;

// Not a Text: nothing may be allocated before the run can report a lack of memory.
constexpr std::string_view kNoKeyRead =
    "Erreur: Fin de l'entr\x82"
    "e, aucune clef n'a \x82t\x82 lue";
constexpr int kNoKeyReadStatus = 1;

const Text kEnter(1, control::kEnter);
const Text kBackspace(1, control::kBackspace);

// The cell showing the echo of the last character kept.
std::pair<int, int> EchoCell(const Console& console) {
  const TextConsole& model = console.Model();
  if (model.WaitingToWrap()) return {model.CursorCellRow(), kColumns};
  if (console.Column() == 1) return {console.Row() - 1, kColumns};
  return {console.Row(), console.Column() - 1};
}

void EraseEcho(Console& console) {
  auto [row, column] = EchoCell(console);
  console.Move(row, column);
  console.Print(" ");
  console.Move(row, column);
}

}  // namespace

Text MaskedInput(Console& console, const Text& prompt, const Text& mask, int upperCase, int maxLength) {
  Keyboard& keys = console.Keys();
  Keyboard::RawScope raw(keys);
  Text typed;
  console.Print(prompt);
  for (;;) {
    console.BeforeInput();
    Text keystroke = keys.PollKey();
    console.ShowCursor(kScanLine, kScanLine);
    if (upperCase != 0) keystroke = FoldToCapitals(keystroke);
    if (static_cast<int>(typed.size()) < maxLength && keystroke > kEnter && keystroke <= Text(1, '\xFF') &&
        keystroke != kEnter) {
      typed += keystroke;
      console.Print(mask.empty() ? keystroke : mask.substr(0, 1));
    }
    if (keystroke == kBackspace && !typed.empty()) {
      typed.pop_back();
      EraseEcho(console);
    }
    if (keystroke == kEnter) break;
    if (keystroke.empty()) keys.AwaitKey(kPollPauseMs);
  }
  console.PrintLineEnd();
  return typed;
}

void AskKey(Console& console, Text& key) {
  Keyboard::RawScope raw(console.Keys());
  try {
    for (;;) {
      key = MaskedInput(console, "Entrez la clef: ", "*", 1, 255);
      if (!key.empty()) return;
      {
        Console::Diagnostic diagnostic(console);
        console.PrintLine("Erreur vous n'avez entr\x82 aucune clef...");
      }
      console.PrintLineEnd();
      console.Print("Entrer une nouvelle clef [O/N]? ");
      console.BeforeInput();
      unsigned char answer = 0;
      do {
        answer = console.Keys().ReadKeystroke();
      } while (answer != 'o' && answer != 'n');
      console.PrintLine(Text(1, static_cast<char>(answer)));
      if (answer == 'n') throw RunEnd{0};
    }
  } catch (const InputEnded&) {
    // A script whose input ran out must not look like a user who gave up.
    if (console.Column() != 1) console.PrintLineEnd();
    Console::Diagnostic diagnostic(console);
    console.PrintLine(kNoKeyRead);
    throw RunEnd{kNoKeyReadStatus};
  }
}

}  // namespace zem
