#include "console/screen/gauge.hpp"

#include <cstddef>

namespace zem {
namespace {

constexpr int kGaugeWidth = 20;
// The filled cells start one column left of the empty bar, and the number's
// sign blank hides the bar's last cell.
constexpr int kFilledFrom = 20;
constexpr int kNumberColumn = 40;
constexpr char kEmptyCell = static_cast<char>(176);   // ░
constexpr char kFilledCell = static_cast<char>(219);  // █

void DrawFrame(GaugeState& gauge, Console& console) {
  console.HideCursor();
  gauge.gaugeShown = true;
  console.Print("Cryptage en cours: ");
  gauge.gaugeColumn = console.Column();
  gauge.gaugeRow = console.Row();
  console.Move(gauge.gaugeRow, gauge.gaugeColumn + 1);
  console.Print(Text(kGaugeWidth, kEmptyCell));
}

}  // namespace

void ShowProgress(GaugeState& gauge, Console& console, std::int32_t percent) {
  if (!gauge.gaugeShown) DrawFrame(gauge, console);
  console.Move(std::nullopt, kFilledFrom);
  console.Print(Text(static_cast<std::size_t>(percent / 5), kFilledCell));
  console.Move(std::nullopt, kNumberColumn);
  console.PrintNumber(static_cast<std::int64_t>(percent));
  console.Print("%");
}

}  // namespace zem
