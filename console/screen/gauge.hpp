#pragma once

#include <cstdint>

#include "console/screen/console.hpp"

namespace zem {

// The gauge of the transform, one row of the console: "Cryptage en cours: ",
// a bar of 20 cells and the percentage.
struct GaugeState {
  bool gaugeShown = false;
  // The cursor just after the label, when the frame was drawn.
  int gaugeColumn = 0;
  int gaugeRow = 0;
};

// Draws the gauge for percent on the cursor's row; the first drawing hides
// the cursor and draws the frame.
void ShowProgress(GaugeState& gauge, Console& console, std::int32_t percent);

}  // namespace zem
