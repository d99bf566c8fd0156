#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "console/screen/keyboard.hpp"
#include "console/screen/plain_renderer.hpp"
#include "console/screen/terminal_link.hpp"
#include "console/screen/terminal_renderer.hpp"
#include "console/screen/text_console.hpp"
#include "console/text.hpp"

namespace zem {

// The text console as the program sees it: every operation acts on the 80x25
// model first, and the renderer then mirrors the change on standard output.
class Console {
 public:
  // While one lives, what is printed reports a refusal or a failure. Where
  // the output is no terminal, those lines go to the error output, in order
  // with the rest; on a terminal they are drawn as everything else.
  class Diagnostic {
   public:
    explicit Diagnostic(Console& console);
    ~Diagnostic();
    Diagnostic(const Diagnostic&) = delete;
    Diagnostic& operator=(const Diagnostic&) = delete;

   private:
    Console& console_;
  };

  // The facts decide once whether the output gets a terminal's sequences or
  // plain text, and where the console starts.
  Console(const TerminalFacts& facts, ByteSink& output, Keyboard& keys);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void Print(std::string_view text);
  void PrintLineEnd();
  // The text, then a line end.
  void PrintLine(std::string_view text);
  void PrintNumber(std::int64_t value);
  void PrintNumber(float value);
  void Move(std::optional<int> row, std::optional<int> column);
  int Row() const { return model_.Row(); }
  int Column() const { return model_.Column(); }
  void HideCursor();
  void ShowCursor(int startScanLine, int endScanLine);
  void SetColour(int colour);
  void Clear();
  void Bell();

  const TextConsole& Model() const { return model_; }
  Keyboard& Keys() { return keyboard_; }

  // Input is about to be read at the cursor: what stands before it is shown.
  void BeforeInput();
  // How long a bell sounds, for a message that is shown only that long.
  void WaitWhileBellSounds();

  // Another program has the terminal until Resume.
  void Suspend();
  void Resume();

  // The run ends: the last row written, the terminal given back. Never
  // throws, so that it may run in the destructor too.
  void Finish();

 private:
  void Show();
  // The renderer in use, when it is the terminal's.
  TerminalRenderer* Terminal() { return std::get_if<TerminalRenderer>(&renderer_); }
  // What the call makes of the renderer in use, written.
  template <typename Call>
  void Draw(Call call);
  void Write(const std::string& bytes);
  // The bytes to the output, their diagnostic pieces to the error output.
  void Write(const Rendered& rendered);

  ByteSink& output_;
  Keyboard& keyboard_;
  TextConsole model_;
  // The terminal's, until the terminal is narrowed below the console's width.
  std::variant<TerminalRenderer, PlainRenderer> renderer_;
  // Plain text not on a terminal: diagnostics go apart from the output.
  bool diagnosticsApart_;
  int diagnosticDepth_ = 0;
  unsigned long continuesShown_ = 0;
  unsigned long resizesShown_ = 0;
  int rowsShown_ = kRows;
  bool finished_ = false;
};

// The console and its keyboard on the terminal given to them: a terminal that
// takes sequences is asked at start where its cursor stands, and the keys
// typed meanwhile are kept.
class ConsoleOnTerminal {
 public:
  ConsoleOnTerminal(const TerminalFacts& facts, ByteSink& output, KeySource& keys);
  Console& Get() { return console_; }

 private:
  Keyboard keyboard_;
  Console console_;
};

}  // namespace zem
