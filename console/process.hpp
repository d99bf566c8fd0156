#pragma once

#include <cstddef>
#include <string>

namespace zem {

// Run first in main, before anything opens a file or allocates: descriptors
// 0, 1 and 2 found closed are opened on /dev/null, so that no file opened
// later takes their number and receives the screen; no core image of the
// process (it holds the key) is written or read by another process of the
// same user; a file size limit makes a write fail instead of killing the run;
// the stack the run needs is reached already, so that an address-space limit
// cannot stop it half-way.
void PrepareProcess();

// Zeroes bytes in a way the compiler may not leave out, even right before the
// memory is released.
void WipeMemory(void* bytes, std::size_t length);

// Zeroes all of text's storage, its unused capacity included, and empties it.
void WipeText(std::string& text);

// Zeroes the stack below the caller's frame, where the frames of the calls it
// made before, and what they held, remain.
void WipeStackBelow();

}  // namespace zem
