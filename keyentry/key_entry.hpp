#pragma once

#include "console/screen/console.hpp"
#include "console/text.hpp"

namespace zem {

// Prints prompt, then collects keystrokes until Enter, echoing the first
// character of mask (or the character itself when mask is empty) for each one
// kept; Backspace erases the last. Returns with the cursor in column 1 of the
// row after the field.
Text MaskedInput(Console& console, const Text& prompt, const Text& mask, int upperCase, int maxLength);

// Sets key to a non-empty text, or ends the run when the user gives up.
void AskKey(Console& console, Text& key);

}  // namespace zem
