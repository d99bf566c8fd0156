#pragma once

namespace zem::control {

// The keystrokes that are control characters, as the keyboard delivers them.
inline constexpr char kCtrlC = 3;
inline constexpr char kBackspace = 8;
inline constexpr char kLineFeed = 10;
inline constexpr char kEnter = 13;
inline constexpr char kCtrlZ = 26;
inline constexpr char kEscape = 27;

}  // namespace zem::control
