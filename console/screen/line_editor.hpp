#pragma once

#include <cstddef>

#include "console/screen/console.hpp"
#include "console/text.hpp"

namespace zem {

// A line typed at the cursor with the console's editing keys: characters,
// Left and Right, Home and End, Backspace and Delete, Insert (overwrite first),
// Escape to start over; a character past maxLength rings the bell. Enter ends
// the line and puts the cursor in column 1 of the next row; Ctrl+C prints
// "*Break*" and ends the run. From a pipe, the characters up to a line end,
// with a byte 1 where one without a code page 437 form was dropped; an input
// that ends first is failure 62.
Text ReadLine(Console& console, std::size_t maxLength);

}  // namespace zem
