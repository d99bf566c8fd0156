#pragma once

// End-to-end harness: a program run in a pseudo-terminal of 25 rows by 80
// columns whose output drives the screen reader, or with its standard streams
// on pipes; the keys a terminal sends; scratch folders and files.

#include "screen_reader.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/keys.hpp"
#include "support/pipe_run.hpp"
#include "support/pty_session.hpp"
