/*
 * Passes terminal output to libvterm and gives back what the emulated screen holds as plain
 * strings, numbers and colours. Feed drives the emulator, which calls back into Impl during the
 * call to record replies, bells, cursor properties and scrolled lines. Cells, cursor position and
 * pen are not recorded but asked of libvterm at each query. Positions count from 1 outside and
 * from 0 in libvterm, and the conversion happens where the query is made. Row, Text and Dump are
 * all built on CellAt.
 */
#include "screen_reader.hpp"

#include <vterm.h>

#include <sstream>
#include <stdexcept>
#include <utility>

namespace zem::test {

namespace {

// The lead byte carries the top bits and each following byte six more. U+2550 takes the three-byte
// branch and becomes E2 95 90.
void AppendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// libvterm marks the right half of a double-width character this way.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFF;

// A cell never written to reads as a space, so that text after it keeps its column. The right half
// of a wide character adds nothing, so a joined row can hold fewer than 80 characters and still
// span 80 columns.
std::string CellText(const VTermScreenCell& cell) {
  if (cell.chars[0] == kWideContinuation) {
    return "";
  }
  if (cell.chars[0] == 0) {
    return " ";
  }
  std::string text;
  // The list ends at a zero only when it is not full, hence the bound as well.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(text, cell.chars[i]);
  }
  return text;
}

// The default test comes first: libvterm keeps the default mark beside the colour type, so a
// default colour would also pass for an indexed or RGB one.
Colour ToColour(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return Colour::Default();
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    return Colour::Indexed(colour.indexed.idx);
  }
  return Colour::Rgb((std::uint32_t{colour.rgb.red} << 16) | (std::uint32_t{colour.rgb.green} << 8) | colour.rgb.blue);
}

// Also checks the size given to Resize, which has the same bounds. Without it, row 0 would reach
// libvterm as -1.
void CheckPosition(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) {
    throw std::out_of_range("cell " + std::to_string(row) + "," + std::to_string(column) + " is off the 25x80 screen");
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Colour& colour) {
  switch (colour.kind) {
    case Colour::Kind::Default: return out << "default";
    case Colour::Kind::Indexed: return out << "colour " << colour.value;
    case Colour::Kind::Rgb: {
      // A stream of its own, since std::hex would otherwise stay set on the caller's stream.
      std::ostringstream hex;
      hex << std::hex << colour.value;
      return out << "rgb #" << hex.str();
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, CursorShape shape) {
  switch (shape) {
    case CursorShape::Block: return out << "block";
    case CursorShape::Underline: return out << "underline";
    case CursorShape::Bar: return out << "bar";
  }
  return out;
}

std::string TrimTrailingBlanks(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  // Text that is empty or all spaces gives an empty string. Tabs are not counted as blanks.
  return std::string(end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1));
}

std::string TerminalLineEnds(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // A carriage return already there is kept and another added, so "\r\n" becomes "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------

struct VirtualTerminal::Impl {
  // Owned, and released by the destructor. The screen and state below belong to it and must not be
  // freed separately.
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  std::string replies;
  int bells = 0;
  bool cursorVisible = true;
  bool cursorBlink = true;
  CursorShape shape = CursorShape::Block;
  bool altScreen = false;
  std::vector<std::string> scrollback;

  Impl();
  ~Impl() { vterm_free(vt); }
  // libvterm holds this object's address as the callbacks' user pointer, so the object must stay
  // where it is; a copy would also free vt twice.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The user pointer is the "this" that the constructor registered with both callback setters.
  static Impl& From(void* user) { return *static_cast<Impl*>(user); }

  static void OnOutput(const char* bytes, size_t length, void* user) { From(user).replies.append(bytes, length); }

  static int OnBell(void* user) {
    ++From(user).bells;
    return 1;
  }

  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    Impl& self = From(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: self.cursorVisible = value->boolean != 0; break;
      case VTERM_PROP_CURSORBLINK: self.cursorBlink = value->boolean != 0; break;
      case VTERM_PROP_ALTSCREEN: self.altScreen = value->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE:
        // The shape arrives as a number where the other properties are booleans, so a different
        // union member is read. Values other than these two count as a block.
        self.shape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::Underline
                     : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                        : CursorShape::Block;
        break;
      default: break;
    }
    return 1;
  }

  // Turns the cells into text at once, as the array is libvterm's own. Colours of scrolled lines
  // are not kept.
  static int OnPushLine(int columns, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int column = 0; column < columns; ++column) {
      line += CellText(cells[column]);
    }
    From(user).scrollback.push_back(TrimTrailingBlanks(line));
    return 1;
  }

  // Zeroed first: each libvterm release may add callbacks (0.3.3 added
  // sb_clear), and those this reader does not set must be null.
  static const VTermScreenCallbacks* Callbacks() {
    // Static because libvterm stores the pointer without copying the table, which must therefore
    // outlive every terminal.
    static const VTermScreenCallbacks callbacks = [] {
      VTermScreenCallbacks made{};
      made.settermprop = &OnTermProp;
      made.bell = &OnBell;
      made.sb_pushline = &OnPushLine;
      return made;
    }();
    return &callbacks;
  }
};

VirtualTerminal::Impl::Impl() {
  vt = vterm_new(kRows, kColumns);
  if (vt == nullptr) {
    throw std::runtime_error("vterm_new failed");
  }
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, &OnOutput, this);
  screen = vterm_obtain_screen(vt);
  // Set before the reset, so that the cursor properties it establishes already reach OnTermProp.
  vterm_screen_set_callbacks(screen, Callbacks(), this);
  // Without this, libvterm has no second buffer and does not honour a program's switch to the
  // alternate screen.
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  state = vterm_obtain_state(vt);
}

VirtualTerminal::VirtualTerminal() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
VirtualTerminal::~VirtualTerminal() = default;

// An escape sequence or UTF-8 character may be split between two calls, since the parser keeps its
// state in vt.
void VirtualTerminal::Feed(std::string_view bytes) {
  if (!bytes.empty()) {
    vterm_input_write(impl_->vt, bytes.data(), bytes.size());
  }
}

void VirtualTerminal::Resize(int rows, int columns) {
  CheckPosition(rows, columns);
  vterm_set_size(impl_->vt, rows, columns);
}

std::string VirtualTerminal::TakeReplies() { return std::exchange(impl_->replies, std::string{}); }

Cell VirtualTerminal::CellAt(int row, int column) const {
  CheckPosition(row, column);
  // Zeroed because libvterm leaves it untouched for a position outside a terminal made smaller;
  // CellText then reads it as a space.
  VTermScreenCell raw{};
  vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, column - 1}, &raw);
  Cell cell;
  cell.character = CellText(raw);
  cell.foreground = ToColour(raw.fg, true);
  cell.background = ToColour(raw.bg, false);
  cell.bold = raw.attrs.bold != 0;
  cell.underline = raw.attrs.underline != 0;
  cell.italic = raw.attrs.italic != 0;
  cell.blink = raw.attrs.blink != 0;
  cell.reverse = raw.attrs.reverse != 0;
  return cell;
}

std::string VirtualTerminal::Row(int row) const {
  // Column 1 is always valid, so this checks the row alone.
  CheckPosition(row, 1);
  std::string text;
  for (int column = 1; column <= kColumns; ++column) {
    text += CellAt(row, column).character;
  }
  return text;
}

std::string VirtualTerminal::TrimmedRow(int row) const { return TrimTrailingBlanks(Row(row)); }

std::string VirtualTerminal::Text() const {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    text += TrimmedRow(row);
    // Joins 25 rows with 24 line feeds, leaving none at the end.
    if (row < kRows) {
      text += '\n';
    }
  }
  return text;
}

int VirtualTerminal::CursorRow() const {
  VTermPos position{};
  vterm_state_get_cursorpos(impl_->state, &position);
  return position.row + 1;
}

int VirtualTerminal::CursorColumn() const {
  VTermPos position{};
  vterm_state_get_cursorpos(impl_->state, &position);
  return position.col + 1;
}

bool VirtualTerminal::CursorVisible() const { return impl_->cursorVisible; }

CursorShape VirtualTerminal::Shape() const { return impl_->shape; }

bool VirtualTerminal::CursorBlinking() const { return impl_->cursorBlink; }

bool VirtualTerminal::AltScreenActive() const { return impl_->altScreen; }

Attributes VirtualTerminal::CurrentPen() const {
  VTermValue value{};
  Attributes pen;
  // Each query overwrites the shared value, so it must be read before the next one.
  auto flag = [&](VTermAttr attr) {
    vterm_state_get_penattr(impl_->state, attr, &value);
    return value.boolean != 0;
  };
  pen.bold = flag(VTERM_ATTR_BOLD);
  pen.italic = flag(VTERM_ATTR_ITALIC);
  pen.blink = flag(VTERM_ATTR_BLINK);
  pen.reverse = flag(VTERM_ATTR_REVERSE);
  // Underline is a number because it has several styles; any but zero counts as underlined.
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_UNDERLINE, &value);
  pen.underline = value.number != 0;
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_FOREGROUND, &value);
  pen.foreground = ToColour(value.color, true);
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_BACKGROUND, &value);
  pen.background = ToColour(value.color, false);
  return pen;
}

int VirtualTerminal::BellCount() const { return impl_->bells; }

// The reference stays tied to this terminal: later calls to Feed can add lines to it.
const std::vector<std::string>& VirtualTerminal::Scrollback() const { return impl_->scrollback; }

std::string VirtualTerminal::Dump() const {
  std::ostringstream out;
  for (int row = 1; row <= kRows; ++row) {
    // Pads rows 1 to 9 so that the columns line up. The full row between bars makes trailing
    // blanks visible.
    out << (row < 10 ? " " : "") << row << "|" << Row(row) << "|\n";
  }
  out << "cursor at row " << CursorRow() << " column " << CursorColumn() << (CursorVisible() ? ", visible" : ", hidden")
      << ", " << Shape() << ", bells " << BellCount() << ", scrollback " << Scrollback().size() << " lines\n";
  return out.str();
}
}  // namespace zem::test
