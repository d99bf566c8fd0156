/*
 * Checks the bytes that the plain and the terminal renderer make from a text console model. The
 * plain tests collect each result in one string and compare it whole, so a row written twice, too
 * early or out of order shows up. The terminal tests look for single escape sequences in the
 * output instead.
 */
#include "console/renderer.hpp"

#include <gtest/gtest.h>

namespace zem {
namespace {

// Drives a model and a plain renderer together, as the console does.
struct PlainOutput {
  TextConsole model{1, 1};
  PlainRenderer renderer{1};
  std::string written;

  void Sync() { written += renderer.Render(model); }
  void Print(std::string_view text) {
    model.Print(text);
    Sync();
  }
  void LineEnd() {
    model.PrintLineEnd();
    Sync();
  }
  void Move(int row, int column) {
    model.Move(row, column);
    Sync();
  }
};

TEST(PlainRendererTest, RowIsWrittenOnceWhenTheCursorLeavesIt) {
  PlainOutput out;
  out.Print("abc");
  EXPECT_EQ(out.written, "");
  out.LineEnd();
  EXPECT_EQ(out.written, "abc\n");
  out.written += out.renderer.Finish(out.model);
  EXPECT_EQ(out.written, "abc\n");
}

TEST(PlainRendererTest, GaugeDrawnOverEmptyRowsAppearsOnceInItsFinalState) {
  PlainOutput out;
  out.Print("key");
  out.LineEnd();
  for (int i = 0; i < 4; ++i) out.LineEnd();
  // The cursor is on row 6 here, so this goes back to row 2, just below "key". The empty rows it
  // passed on the way down must not have been written yet.
  out.Move(out.model.Row() - 4, 1);
  out.Print("gauge 7 %");
  out.Move(out.model.Row(), 7);
  // Column 7 is where the 7 of "gauge 7 %" stands, so the longer number covers the old one
  // completely.
  out.Print("100 %");
  out.LineEnd();
  out.LineEnd();
  out.Print("report ");
  out.LineEnd();
  EXPECT_EQ(out.written, "key\ngauge 100 %\n\nreport \n");
}

TEST(PlainRendererTest, PromptRowIsWrittenUpToTheCursorBeforeInput) {
  PlainOutput out;
  out.LineEnd();
  out.Print("Prompt: ");
  out.written += out.renderer.BeforeInput(out.model);
  EXPECT_EQ(out.written, "\nPrompt: ");
  // The prompt is already out; only what follows it on the row may be added, not the row again.
  out.Print("typed");
  out.LineEnd();
  EXPECT_EQ(out.written, "\nPrompt: typed\n");
}

TEST(PlainRendererTest, RunEndWritesTheCursorRowOnlyWhenSomethingIsOnIt) {
  PlainOutput out;
  out.Print("last");
  out.written += out.renderer.Finish(out.model);
  EXPECT_EQ(out.written, "last\n");

  PlainOutput empty;
  empty.Print("line");
  empty.LineEnd();
  // This second line end leaves only an empty row behind, and Finish drops it.
  empty.LineEnd();
  empty.written += empty.renderer.Finish(empty.model);
  EXPECT_EQ(empty.written, "line\n");
}

TEST(PlainRendererTest, RowsKeepTheirOrderThroughScrolling) {
  PlainOutput out;
  // Thirty rows are more than the 25 of the model, so it scrolls and row numbers alone no longer
  // identify a row.
  for (int i = 0; i < 30; ++i) {
    out.Print("r" + std::to_string(i));
    out.LineEnd();
  }
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "r" + std::to_string(i) + "\n";
  EXPECT_EQ(out.written, expected);
}

TEST(PlainRendererTest, ClearWritesNothingButKeepsWhatWasPrinted) {
  PlainOutput out;
  out.Print("before");
  // The cursor is still on this row, so nothing of it is written yet; it has to be fetched before
  // the model is cleared.
  out.written += out.renderer.BeforeClear(out.model);
  out.model.Clear();
  out.Sync();
  out.Print("after");
  out.LineEnd();
  EXPECT_EQ(out.written, "before\nafter\n");
  EXPECT_EQ(out.written.find('\x1b'), std::string::npos);
}

TEST(PlainRendererTest, TextIsUtf8) {
  PlainOutput out;
  // The model takes one byte per character; in the output these three become two, three and three
  // bytes.
  out.Print("\x82\xB0\xDB");
  out.LineEnd();
  EXPECT_EQ(out.written, "é░█\n");
}

TEST(TerminalRendererTest, GivesTheTerminalBackAtTheEnd) {
  TextConsole model(1, 1);
  TerminalRenderer renderer(1, 1, true);
  model.HideCursor();
  model.Print("x");
  std::string out = renderer.Render(model);
  // The sequence ending in 25l hides the cursor; Finish must send its counterpart 25h, and 0m to
  // reset the colours.
  EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);
  out = renderer.Finish(model);
  EXPECT_NE(out.find("\r\n"), std::string::npos);  // the cursor was past column 1
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0m"), std::string::npos);
}

TEST(TerminalRendererTest, WithoutColoursNoColourIsSet) {
  TextConsole model(1, 1);
  model.SetColour(kGreen);
  model.Print("green");
  TerminalRenderer renderer(1, 1, false);
  std::string out = renderer.Render(model);
  // 32 is the parameter that selects green text.
  EXPECT_EQ(out.find("32"), std::string::npos);
  EXPECT_NE(out.find("green"), std::string::npos);
}

}  // namespace
}  // namespace zem
