// Draws what the program shows as SVG pictures for the README: each scene runs
// the real binary in the pseudo-terminal and paints the cells it left, in
// their colours, on black.
//
//   screen_picture ZEM_BINARY OUTPUT_DIRECTORY
#include <fstream>
#include <iostream>
#include <string>

#include "pty_harness.hpp"

namespace zem::test {
namespace {

// At 9 by 18 pixels a cell, 80 columns and 25 rows take 720 by 450; the margin of 8 on each side
// makes the picture 736 by 466.
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 18;

// Only palette index 2 is told apart. The default colour, the other indices and RGB values come
// out in the same grey.
std::string ColourOf(const Colour& colour) {
  if (colour.kind == Colour::Kind::Indexed && colour.value == 2) return "#00aa00";
  return "#aaaaaa";
}

std::string Escaped(const std::string& character) {
  if (character == "&") return "&amp;";
  if (character == "<") return "&lt;";
  if (character == ">") return "&gt;";
  return character;
}

std::string Svg(const VirtualTerminal& screen) {
  std::string svg;
  int width = kColumns * kCellWidth;
  int height = kRows * kCellHeight;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width + 16) + "\" height=\"" +
         std::to_string(height + 16) +
         "\" font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"15\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      Cell cell = screen.CellAt(row, column);
      // Blanks need no element because the black rectangle already covers them. Empty text is the
      // right half of a double-width character, drawn with its left half.
      if (cell.character == " " || cell.character.empty()) continue;
      int x = 8 + (column - 1) * kCellWidth;
      // SVG places text by its baseline, here 5 pixels above the bottom of the row: row 1 spans 8
      // to 26 and its baseline is 21.
      int y = 8 + row * kCellHeight - 5;
      // One element per cell keeps every character on its own column,
      // whatever the font's box-drawing glyphs measure.
      svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" fill=\"" +
             ColourOf(cell.foreground) + "\" textLength=\"" + std::to_string(kCellWidth) + "\">" +
             Escaped(cell.character) + "</text>\n";
    }
  }
  if (screen.CursorVisible()) {
    int x = 8 + (screen.CursorColumn() - 1) * kCellWidth;
    // For row 1 the bar covers 22 to 24, just under the baseline. It is an underline whatever
    // shape the terminal reports.
    int y = 8 + screen.CursorRow() * kCellHeight - 4;
    svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(kCellWidth) + "\" height=\"2\" fill=\"#aaaaaa\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

bool Save(const VirtualTerminal& screen, const std::filesystem::path& file) {
  std::ofstream out(file);
  out << Svg(screen);
  std::cout << file.string() << "\n";
  return static_cast<bool>(out);
}

}  // namespace
}  // namespace zem::test

int main(int argc, char** argv) {
  using namespace zem::test;
  if (argc != 3) {
    std::cerr << "usage: screen_picture ZEM_BINARY OUTPUT_DIRECTORY\n";
    return 2;
  }
  const std::string binary = argv[1];
  const std::filesystem::path output = argv[2];
  // Save opens its file without creating folders, so the directory must exist before the first
  // scene.
  std::filesystem::create_directories(output);
  // Gathers the failures of the three scenes. "&=" evaluates its right side even when ok is
  // already false, so a scene whose wait failed still saves its picture.
  bool ok = true;

  {
    TempDir directory;
    PtySession session({.argv = {binary}, .workingDirectory = directory.Path()});
    ok &= session.WaitForText(14, "Entrez le fichier") && session.WaitForQuiet(std::chrono::milliseconds(200));
    session.Type("RAPPORT.TXT");
    // No Enter follows the name, so the picture shows the prompt with the name typed in.
    session.WaitForQuiet(std::chrono::milliseconds(200));
    ok &= Save(session.Screen(), output / "title.svg");
  }
  {
    TempDir directory;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(directory.Path() / "RAPPORT.TXT") << std::string(123456, 'x');
    PtySession session(
        {.argv = {binary, "RAPPORT.TXT", "secret"}, .workingDirectory = directory.Path(), .cursorRow = 1});
    ok &= session.WaitForExit().has_value();
    ok &= Save(session.Screen(), output / "run.svg");
  }
  {
    TempDir directory;
    PtySession session({.argv = {binary}, .workingDirectory = directory.Path()});
    ok &= session.WaitForText(14, "Entrez le fichier");
    session.Type("archives/rapport.txt");
    session.Send(key::kEnter);
    // Only the fact that the program ended counts here, not its exit status.
    ok &= session.WaitForExit().has_value();
    ok &= Save(session.Screen(), output / "error.svg");
  }
  return ok ? 0 : 1;
}
