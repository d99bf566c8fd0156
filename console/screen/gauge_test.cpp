/*
 * Draws the gauge on a scripted console and reads the model back, to pin the columns of label, bar
 * and number and to show that repeated drawing leaves no remains.
 */
#include "console/screen/gauge.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/scripted_console.hpp"

namespace zem {
namespace {

TEST(ShowProgressTest, GaugeLayoutFromColumnOne) {
  struct Case {
    int percent;
    int lastFilled;      // 0 for none
    const char* number;  // from column 40: sign blank, digits, blank, "%"
  };
  // One cell is filled per full 5 percent, from column 20 on: 3 gives none, 7 gives one, 35 gives
  // seven up to column 26, and 100 gives twenty up to column 39.
  for (Case c : {Case{3, 0, " 3 %"}, Case{7, 20, " 7 %"}, Case{35, 26, " 35 %"}, Case{100, 39, " 100 %"}}) {
    test::ScriptedConsole quiet;
    Console& console = quiet.console;
    console.Move(5, 1);
    GaugeState gauge;
    ShowProgress(gauge, console, c.percent);
    const TextConsole& model = console.Model();
    std::string label;
    for (int column = 1; column <= 19; ++column) label += static_cast<char>(model.At(5, column).character);
    EXPECT_EQ(label, "Cryptage en cours: ");
    EXPECT_EQ(gauge.gaugeColumn, 20);
    EXPECT_EQ(gauge.gaugeRow, 5);
    for (int column = 20; column <= 39; ++column) {
      // The empty bar begins at column 21, so column 20 stays blank until the first cell is
      // filled.
      unsigned char expected = column <= c.lastFilled ? 219 : (column == 20 ? ' ' : 176);
      EXPECT_EQ(model.At(5, column).character, expected) << c.percent << " column " << column;
    }
    std::string number;
    for (int column = 40; column < 40 + static_cast<int>(std::strlen(c.number)); ++column) {
      number += static_cast<char>(model.At(5, column).character);
    }
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(console.Column(), 40 + static_cast<int>(std::strlen(c.number)));
    EXPECT_FALSE(model.CursorVisible());
  }
}

TEST(ShowProgressTest, FrameIsDrawnOnceAndEachRefreshCoversThePreviousNumber) {
  test::ScriptedConsole quiet;
  Console& console = quiet.console;
  console.Move(3, 1);
  GaugeState gauge;
  // The numbers never get shorter, so each one covers the last.
  for (std::int32_t percent : {7, 14, 98, 100}) ShowProgress(gauge, console, percent);
  EXPECT_EQ(quiet.RowText(3), "Cryptage en cours: " + std::string(20, '\xDB') + " 100 %");
}

}  // namespace
}  // namespace zem
