#include "console/screen/plain_renderer.hpp"
#include "console/screen/terminal_renderer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screen_reader.hpp"

namespace zem {
namespace {

using test::Colour;
using test::VirtualTerminal;

// One console operation, as the console makes it: the model first, then the
// renderer.
struct Step {
  enum class Kind {
    kPrint,
    kLineEnd,
    kMove,
    kColour,
    kClear,
    kBell,
    kHide,
    kShape,
    kInput,
    kStopAndContinue,
    kDiagnostic,
    kDiagnosticEnd
  } kind;
  std::string text{};
  std::optional<int> first{};
  std::optional<int> second{};
};

Step Print(std::string text) { return {Step::Kind::kPrint, std::move(text)}; }
Step LineEnd() { return {Step::Kind::kLineEnd}; }
Step MoveTo(std::optional<int> row, std::optional<int> column) { return {Step::Kind::kMove, {}, row, column}; }
Step Pen(int colour) { return {Step::Kind::kColour, {}, colour}; }
Step ClearScreen() { return {Step::Kind::kClear}; }
Step Ring() { return {Step::Kind::kBell}; }
Step Hide() { return {Step::Kind::kHide}; }
Step Shape(int start, int end) { return {Step::Kind::kShape, {}, start, end}; }
Step Input() { return {Step::Kind::kInput}; }
// The program is stopped: the terminal is given back, the shell writes on it,
// and the program is continued.
Step StopAndContinue() { return {Step::Kind::kStopAndContinue}; }
// What is printed from here to DiagnosticEnd reports a refusal or a failure.
Step Diagnostic() { return {Step::Kind::kDiagnostic}; }
Step DiagnosticEnd() { return {Step::Kind::kDiagnosticEnd}; }

std::vector<Step> Lines(int count) {
  std::vector<Step> steps;
  for (int i = 1; i <= count; ++i) {
    steps.push_back(Print("ligne " + std::to_string(i)));
    steps.push_back(LineEnd());
  }
  return steps;
}

const std::string& BytesOf(const std::string& bytes) { return bytes; }
const std::string& BytesOf(const Rendered& rendered) { return rendered.bytes; }

// Runs the steps on a model and a renderer, feeding what the renderer writes
// to the terminal; returns the bytes.
template <typename AnyRenderer>
std::string Play(const std::vector<Step>& steps, TextConsole& model, AnyRenderer& renderer, VirtualTerminal& terminal,
                 bool plain) {
  std::string written;
  auto write = [&](const auto& rendered) {
    const std::string& bytes = BytesOf(rendered);
    written += bytes;
    terminal.Feed(plain ? test::TerminalLineEnds(bytes) : bytes);
  };
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::kPrint: model.Print(step.text); break;
      case Step::Kind::kLineEnd: model.PrintLineEnd(); break;
      case Step::Kind::kMove: model.Move(step.first, step.second); break;
      case Step::Kind::kColour: model.SetColour(*step.first); break;
      case Step::Kind::kClear:
        write(renderer.BeforeClear(model));
        model.Clear();
        break;
      case Step::Kind::kBell: model.Bell(); break;
      case Step::Kind::kHide: model.HideCursor(); break;
      case Step::Kind::kShape: model.ShowCursor(*step.first, *step.second); break;
      case Step::Kind::kInput: write(renderer.BeforeInput(model)); continue;
      case Step::Kind::kStopAndContinue:
        if (!plain) terminal.Feed("\x1b[0m\x1b[?25h\r\n\r\n[1]+  Stopped\r\n$ fg\r\n");
        write(renderer.Redraw(model));
        continue;
      case Step::Kind::kDiagnostic:
      case Step::Kind::kDiagnosticEnd: continue;
    }
    write(renderer.Render(model));
  }
  return written;
}

bool IsBlank(unsigned char character) { return character == ' ' || character == 0 || character == 255; }

struct Script {
  const char* name;
  std::vector<Step> steps;
  // The lines a pipe reader gets from the plain renderer.
  std::vector<std::string> plainLines;
  // What the terminal showed before, and where its cursor stood; none when
  // the terminal did not say.
  std::string before = "";
  std::optional<std::pair<int, int>> cursor = std::pair{1, 1};
  // At the end, console row r stands on the terminal's row r + offset; the
  // rows from shownFrom on are the console's own.
  int offset = 0;
  int shownFrom = 1;
  // The lines scrolled off the terminal's top, oldest first.
  std::vector<std::string> scrolledOff = {};
  bool colours = true;
};

std::vector<std::string> LineTexts(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) lines.push_back("ligne " + std::to_string(i));
  return lines;
}

std::vector<std::string> ShellAfterStop() {
  std::vector<std::string> lines = {"titre", "Nom: DON", "", "[1]+  Stopped", "$ fg"};
  lines.resize(kRows);
  return lines;
}

const std::vector<Script>& Scripts() {
  static const std::vector<Script> scripts = {
      {.name = "PrintAndLineEnd",
       .steps = {Print("Bonjour"), LineEnd(), Print("\x82t\x82 \xB0\xDB")},
       .plainLines = {"Bonjour", "été ░█"}},
      {.name = "WrapAfterColumn80",
       .steps = {Print(std::string(80, 'a') + "bc"), LineEnd(), Print(std::string(80, 'x'))},
       .plainLines = {std::string(80, 'a'), "bc", std::string(80, 'x')}},
      {.name = "LineEndWhileWaitingToWrapLeavesNoEmptyRow",
       .steps = {Print(std::string(80, 'a')), LineEnd(), Print("b")},
       .plainLines = {std::string(80, 'a'), "b"}},
      {.name = "PlacementRuleStartsALongPieceOnTheNextRow",
       .steps = {Print(std::string(75, '-')), Print("123456"), Print("7")},
       .plainLines = {std::string(75, '-'), "1234567"}},
      // The first line end on row 24 uses the terminal's row 25; the next ones scroll it.
      {.name = "ScrollingPrintArea",
       .steps = Lines(30),
       .plainLines = LineTexts(1, 30),
       .offset = 1,
       .scrolledOff = LineTexts(1, 6)},
      {.name = "ScrollFromTheLastRows",
       .steps = Lines(3),
       .plainLines = LineTexts(1, 3),
       .before = "un\r\ndeux\r\n",
       .cursor = std::pair{24, 1},
       .offset = 1,
       .scrolledOff = {"un", "deux"}},
      {.name = "ClearsPushOnlyWhatWasThereBefore",
       .steps = {Print("premier"), ClearScreen(), Print("deux"), LineEnd(), ClearScreen(), Print("trois"),
                 ClearScreen(), Print("fin")},
       .plainLines = {"premier", "deux", "trois", "fin"},
       .before = "shell 1\r\nshell 2\r\n",
       .cursor = std::pair{3, 1},
       .scrolledOff = {"shell 1", "shell 2"}},
      {.name = "ClearOnATerminalThatDidNotSayWhereItsCursorIs",
       .steps = {Print("x"), ClearScreen(), Print("y")},
       .plainLines = {"x", "y"},
       .cursor = std::nullopt},
      {.name = "ColourChanges",
       .steps = {Print("gris "), Pen(kGreen), Print("vert"), Pen(kGrey), Print(" gris"), Pen(kGreen), LineEnd(),
                 Print("encore vert"), Pen(kGrey), LineEnd(), Print("gris")},
       .plainLines = {"gris vert gris", "encore vert", "gris"}},
      {.name = "NoColourDrawsGreenInTheDefaultColour",
       .steps = {Pen(kGreen), Print("vert"), Pen(kGrey), Print(" gris")},
       .plainLines = {"vert gris"},
       .colours = false},
      {.name = "CursorMoves",
       .steps = {MoveTo(10, 20), Print("x"), MoveTo(std::nullopt, 5), Print("y"), MoveTo(3, std::nullopt), Print("z"),
                 MoveTo(1, 80), Print("w"), MoveTo(12, 1)},
       .plainLines = {std::string(79, ' ') + "w", "", "     z", "", "", "", "", "", "",
                      "    y" + std::string(14, ' ') + "x"}},
      {.name = "GaugeDrawnOverEmptyRows",
       .steps = {Print("key"), LineEnd(), LineEnd(), LineEnd(), LineEnd(), LineEnd(), MoveTo(2, 1), Print("gauge 7 %"),
                 MoveTo(2, 7), Print("100 %"), MoveTo(6, 1), Print("report ")},
       .plainLines = {"key", "gauge 100 %", "", "", "", "report "}},
      {.name = "CursorShapesAndVisibility",
       .steps = {Print("a"), Hide(), Print("b"), Shape(7, 7), Print("c"), Shape(0, 7)},
       .plainLines = {"abc"}},
      // A cursor hidden before the program started shows once the console asks for one.
      {.name = "CursorHiddenBeforeShowsAtTheFirstShape",
       .steps = {Print("Clef: "), Shape(5, 5), Print("*")},
       .plainLines = {"Clef: *"},
       .before = "\x1b[?25l"},
      {.name = "Bells", .steps = {Print("a"), Ring(), Ring(), Print("b")}, .plainLines = {"ab"}},
      {.name = "PromptThenTyping",
       .steps = {LineEnd(), Print("Nom: "), Input(), Print("F.TXT"), LineEnd()},
       .plainLines = {"", "Nom: F.TXT"}},
      // Everything the terminal showed goes up, and the console is drawn whole.
      {.name = "StopAndContinueDrawsTheWholeConsoleAgain",
       .steps = {Print("titre"), LineEnd(), Pen(kGreen), Print("Nom: "), Input(), Print("DON"), Hide(),
                 StopAndContinue(), Print("NEES")},
       .plainLines = {"titre", "Nom: DONNEES"},
       .scrolledOff = ShellAfterStop()},
      {.name = "StartPastColumnOneBeginsOnTheNextRow",
       .steps = {Print("ZEM"), LineEnd(), Print("suite")},
       .plainLines = {"ZEM", "suite"},
       .before = "$ abc",
       .cursor = std::pair{1, 6},
       .shownFrom = 2},
  };
  return scripts;
}

// Every cell of the console's own rows, the cursor and the bells of the
// terminal against the model. A blank shows no foreground: only its
// background counts.
void ExpectTerminalShowsModel(const VirtualTerminal& terminal, const TextConsole& model, const Script& script) {
  for (int row = script.shownFrom; row + script.offset <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = model.At(row, column);
      const test::Cell shown = terminal.CellAt(row + script.offset, column);
      std::string where = "row " + std::to_string(row) + " column " + std::to_string(column);
      EXPECT_EQ(shown.background, Colour::Default()) << where;
      EXPECT_FALSE(shown.bold || shown.underline || shown.italic || shown.blink || shown.reverse) << where;
      if (IsBlank(cell.character)) {
        EXPECT_EQ(shown.character, " ") << where;
        continue;
      }
      EXPECT_EQ(shown.character, Cp437ToUtf8(cell.character)) << where;
      Colour expected = script.colours && cell.colour == kGreen ? Colour::Indexed(2) : Colour::Default();
      EXPECT_EQ(shown.foreground, expected) << where;
    }
  }
  EXPECT_EQ(terminal.CursorRow(), model.CursorCellRow() + script.offset) << terminal.Dump();
  EXPECT_EQ(terminal.CursorColumn(), model.CursorCellColumn()) << terminal.Dump();
  EXPECT_EQ(terminal.CursorVisible(), model.CursorVisible());
  if (model.ShapeChanges() > 0 && model.CursorVisible()) {
    int height = model.Shape().endScanLine - model.Shape().startScanLine + 1;
    EXPECT_EQ(terminal.Shape(), height <= 2 ? test::CursorShape::Underline : test::CursorShape::Block);
  }
  EXPECT_EQ(terminal.BellCount(), static_cast<int>(model.BellCount()));
  if (testing::Test::HasFailure()) ADD_FAILURE() << terminal.Dump();
}

class RendererScriptTest : public testing::TestWithParam<Script> {};

TEST_P(RendererScriptTest, TerminalShowsTheModel) {
  const Script& script = GetParam();
  VirtualTerminal terminal;
  terminal.Feed(script.before);
  auto [row, column] = script.cursor.value_or(std::pair{1, 1});
  terminal.Feed("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
  TerminalRenderer renderer(TerminalStart{script.cursor, kRows, std::nullopt, script.colours});
  TextConsole model(renderer.StartRow(), 1);
  std::string written = Play(script.steps, model, renderer, terminal, false);

  ExpectTerminalShowsModel(terminal, model, script);
  if (column > 1) {
    EXPECT_EQ(terminal.TrimmedRow(row), script.before) << terminal.Dump();
  }
  if (script.cursor) {
    EXPECT_EQ(terminal.Scrollback(), script.scrolledOff) << terminal.Dump();
  }
  // The normal pair is the terminal's own pen, and no background is ever set.
  for (const char* colour : {"[37", ";37", "[40", ";40"}) EXPECT_EQ(written.find(colour), std::string::npos) << colour;
  // Rows are erased one by one: several terminals save the whole screen into
  // the scrollback when it is erased from the top-left corner.
  for (const char* erase : {"\x1b[J", "\x1b[0J", "\x1b[1J", "\x1b[2J", "\x1b[3J"}) {
    EXPECT_EQ(written.find(erase), std::string::npos) << erase + 1;
  }
}

// What a pipe reader gets, shown on a terminal, is the model's printed rows.
TEST_P(RendererScriptTest, PlainOutputIsTheModelsPrintedRows) {
  const Script& script = GetParam();
  VirtualTerminal terminal;
  PlainRenderer renderer(1);
  TextConsole model(1, 1);
  std::string written = Play(script.steps, model, renderer, terminal, true);
  std::string last = renderer.Finish(model).bytes;
  written += last;
  terminal.Feed(test::TerminalLineEnds(last));

  std::string expected;
  for (const std::string& line : script.plainLines) expected += line + "\n";
  EXPECT_EQ(written, expected);
  std::vector<std::string> shown = terminal.Scrollback();
  for (int r = 1; r <= kRows; ++r) shown.push_back(terminal.TrimmedRow(r));
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  std::vector<std::string> lines;
  for (const std::string& line : script.plainLines) lines.push_back(test::TrimTrailingBlanks(line));
  EXPECT_EQ(shown, lines) << terminal.Dump();
  if (model.ClearCount() == 0 && model.ScrollCount() == 0) {
    for (int r = 1; r <= kRows; ++r) {
      std::string printed;
      for (int c = 1; c <= model.PrintedExtent(r); ++c) printed += Cp437ToUtf8(model.At(r, c).character);
      EXPECT_EQ(terminal.TrimmedRow(r), test::TrimTrailingBlanks(printed)) << "row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, RendererScriptTest, testing::ValuesIn(Scripts()),
                         [](const testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

// Plain text with the diagnostics set apart: what goes to the output and what
// to the error output, each in whole lines.
struct ApartScript {
  const char* name;
  std::vector<Step> steps;
  std::string out;
  std::string err;
};

void PrintTo(const ApartScript& script, std::ostream* out) { *out << script.name; }

class PlainDiagnosticsTest : public testing::TestWithParam<ApartScript> {};

TEST_P(PlainDiagnosticsTest, GoApartInWholeLines) {
  PlainRenderer renderer(1);
  TextConsole model(1, 1);
  std::string out;
  std::string err;
  auto write = [&](const Rendered& rendered) {
    const std::string& bytes = rendered.bytes;
    std::size_t written = 0;
    for (auto [offset, length] : rendered.diagnosticPieces) {
      out += bytes.substr(written, offset - written);
      err += bytes.substr(offset, length);
      written = offset + length;
    }
    out += bytes.substr(written);
  };
  for (const Step& step : GetParam().steps) {
    switch (step.kind) {
      case Step::Kind::kPrint: model.Print(step.text); break;
      case Step::Kind::kLineEnd: model.PrintLineEnd(); break;
      case Step::Kind::kClear:
        write(renderer.BeforeClear(model));
        model.Clear();
        break;
      case Step::Kind::kInput: write(renderer.BeforeInput(model)); continue;
      case Step::Kind::kDiagnostic: renderer.BeginDiagnostic(model); continue;
      case Step::Kind::kDiagnosticEnd: renderer.EndDiagnostic(model); continue;
      default: FAIL() << "not a step of these scripts";
    }
    write(renderer.Render(model));
  }
  write(renderer.Finish(model));
  EXPECT_EQ(out, GetParam().out);
  EXPECT_EQ(err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PlainDiagnosticsTest,
    testing::Values(
        ApartScript{"NoneAllOnTheOutput", {Print("titre"), LineEnd(), Print("fin")}, "titre\nfin\n", ""},
        // The empty row before the message is the message's.
        ApartScript{"EmptyRowAndMessage",
                    {Diagnostic(), LineEnd(), Print("Erreur"), LineEnd(), DiagnosticEnd(), Print("suite"), LineEnd()},
                    "suite\n",
                    "\nErreur\n"},
        // A row left before the diagnostic began stays on the output.
        ApartScript{"AfterARowStillToBeWritten",
                    {Print("jauge 100 %"), Diagnostic(), Print(""), LineEnd(), Print("Erreur N 61 "), LineEnd(),
                     DiagnosticEnd()},
                    "jauge 100 %\n",
                    "Erreur N 61 \n"},
        // A message on the row of a prompt: each part ends its own line.
        ApartScript{
            "OnThePromptsRow",
            {Print("Nom: "), Input(), Print("data.t"), Diagnostic(), Print("Erreur N 62 "), LineEnd(), DiagnosticEnd()},
            "Nom: data.t\n",
            "Erreur N 62 \n"},
        ApartScript{"OnThePromptsRowRightAfterTheInput",
                    {Print("Nom: "), Input(), Diagnostic(), Print("Erreur N 62 "), LineEnd(), DiagnosticEnd()},
                    "Nom: \n",
                    "Erreur N 62 \n"},
        // Written when the screen is cleared, right after it was printed.
        ApartScript{"MessageBeforeAClear",
                    {Print("Nom: x"), LineEnd(), Diagnostic(), Print("Mauvais"), DiagnosticEnd(), ClearScreen(),
                     Print("titre"), LineEnd()},
                    "Nom: x\ntitre\n",
                    "Mauvais\n"},
        ApartScript{"TwoMessagesInTurn",
                    {Print("a"), LineEnd(), Diagnostic(), Print("un"), LineEnd(), DiagnosticEnd(), Print("b"),
                     LineEnd(), Diagnostic(), Print("deux"), LineEnd(), DiagnosticEnd(), Print("c")},
                    "a\nb\nc\n",
                    "un\ndeux\n"},
        // Lines that scroll off the print area keep their place.
        ApartScript{"AcrossAScroll",
                    [] {
                      std::vector<Step> steps = Lines(30);
                      steps.insert(steps.begin() + 40, Diagnostic());
                      steps.insert(steps.begin() + 45, DiagnosticEnd());
                      return steps;
                    }(),
                    [] {
                      std::string out;
                      for (int i = 1; i <= 30; ++i) {
                        if (i < 21 || i > 22) out += "ligne " + std::to_string(i) + "\n";
                      }
                      return out;
                    }(),
                    "ligne 21\nligne 22\n"}),
    [](const testing::TestParamInfo<ApartScript>& info) { return std::string(info.param.name); });

// A scroll region and insert mode left by an earlier program: the first
// drawing sets the terminal back to what it relies on, the cursor kept where
// it stood.
TEST(TerminalRendererTest, FirstDrawingSetsNoScrollRegionAndReplaceMode) {
  VirtualTerminal terminal;
  terminal.Feed("\x1b[1;5r\x1b[4h\x1b[3;1Hxyz\x1b[3;1H");
  TerminalRenderer renderer(TerminalStart{std::pair{3, 1}, kRows, std::nullopt, true});
  TextConsole model(renderer.StartRow(), 1);
  model.Print("ab");
  model.PrintLineEnd();
  model.PrintLineEnd();
  model.PrintLineEnd();
  model.Move(5, 1);
  model.Print("c");
  terminal.Feed(renderer.Render(model));
  EXPECT_EQ(terminal.TrimmedRow(3), "abz") << terminal.Dump();
  EXPECT_EQ(terminal.TrimmedRow(5), "c") << terminal.Dump();
  model.Move(8, 1);
  model.Print("d");
  terminal.Feed(renderer.Render(model));
  EXPECT_EQ(terminal.TrimmedRow(8), "d") << terminal.Dump();
  EXPECT_EQ(terminal.CursorRow(), 8);
}

// A terminal that shrinks may drop the rows under the cursor (tmux does when
// a pane is zoomed and unzoomed), leaving the cursor's row its last: they are
// made again, and what is then printed under the gauge stays under it.
TEST(TerminalRendererTest, RowsUnderTheCursorAreMadeAgainAfterAResize) {
  VirtualTerminal terminal;
  TerminalRenderer renderer(TerminalStart{std::pair{1, 1}, kRows, std::nullopt, true});
  TextConsole model(renderer.StartRow(), 1);
  model.Move(20, 1);
  model.Print("gauge 7 %");
  terminal.Feed(renderer.Render(model));
  terminal.Resize(20, kColumns);
  terminal.Feed(renderer.AfterResize(20));
  model.Move(20, 7);
  model.Print("100 %");
  model.Move(22, 1);
  model.Print("report");
  terminal.Feed(renderer.Render(model));
  EXPECT_EQ(terminal.TrimmedRow(16), "gauge 100 %") << terminal.Dump();
  EXPECT_EQ(terminal.TrimmedRow(17), "") << terminal.Dump();
  EXPECT_EQ(terminal.TrimmedRow(18), "report") << terminal.Dump();
  EXPECT_EQ(terminal.CursorRow(), 18);
}

}  // namespace
}  // namespace zem
