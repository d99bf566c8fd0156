/*
 * Feeds raw bytes to the two input decoders and compares what they give with literal code page 437
 * characters and scan codes. Cases whose bytes come all at once go through a helper that drains a
 * fresh decoder with the wait already over, so a table row states only bytes in and keys out.
 * Tests of timing and of the terminal's answers drive the decoder by hand, because that helper
 * hides both: they choose when the wait is over and look at the report fields. The piped decoder
 * has its own helper, which feeds single bytes, and a test of the state it carries from one call
 * to the next.
 */
#include "console/screen/key_decoder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zem {
namespace {

// Built from two characters because a literal that starts with a NUL reads as an empty C string.
Text Ext(unsigned char scanCode) { return Text{'\0', static_cast<char>(scanCode)}; }

std::vector<Text> Decode(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes);
  std::vector<Text> keys;
  // With the wait over, a lone Escape becomes a key and unfinished sequences are dropped or turned
  // into keys, so the first empty result means that nothing is left pending.
  while (auto input = decoder.Next(true)) {
    // Cursor and style reports come back as an input with an empty key; skipping them lets a row
    // show that the keys behind a report still arrive.
    if (!input->key.empty()) keys.push_back(input->key);
  }
  return keys;
}

// Scan codes stand here as numbers, not as the header's constants, so a changed constant fails a
// row. For ESC [ 18 ~ the decoder computes 59 + 5 + 18 - 17 = 65, which is F7. For kitty's 99;6
// the modifiers less one are 5, Shift and Ctrl: c becomes C, 67, and its low five bits give 3.
TEST(KeyDecoderTest, TurnsTerminalBytesIntoKeystrokes) {
  struct Case {
    const char* name;
    // Filled from C string literals, so a NUL inside a row's bytes would cut the row short there.
    std::string bytes;
    std::vector<Text> keys;
  };
  // Some literals are split after a hex escape because the escape takes every hex digit that
  // follows: an unsplit \x1b before an a would be read as one number.
  const Case cases[] = {
      {"letters", "aZ", {"a", "Z"}},
      {"utf8 letter with a cp437 form", "é", {"\x82"}},
      {"utf8 letters and a blank", "à ß", {"\x85", " ", "\xE1"}},
      {"utf8 letter without a cp437 form", "a\xE2\x82\xACz", {"a", "z"}},  // the euro sign
      {"invalid utf8 byte",
       "\xFF"
       "a",
       {"a"}},
      {"enter", "\r", {"\r"}},
      {"backspace as 127", "\x7f", {"\b"}},
      {"backspace as 8", "\b", {"\b"}},
      {"ctrl+c", "\x03", {"\x03"}},
      {"tab", "\t", {"\t"}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {Ext(72), Ext(80), Ext(77), Ext(75)}},
      {"arrows in application mode", "\x1bOA\x1bOD", {Ext(72), Ext(75)}},
      {"modified arrow", "\x1b[1;5C", {Ext(77)}},
      {"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH", {Ext(71), Ext(79), Ext(71), Ext(79), Ext(71)}},
      {"insert delete", "\x1b[2~\x1b[3~", {Ext(82), Ext(83)}},
      {"page keys", "\x1b[5~\x1b[6~", {Ext(73), Ext(81)}},
      {"f1 to f4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Ext(59), Ext(60), Ext(61), Ext(62)}},
      {"f5 to f12",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {Ext(63), Ext(64), Ext(65), Ext(66), Ext(67), Ext(68), Ext(133), Ext(134)}},
      {"linux console f1", "\x1b[[A", {Ext(59)}},
      {"shift+tab", "\x1b[Z", {Ext(15)}},
      {"alt+letter",
       "\x1bq\x1b"
       "a\x1bZ\x1bm",
       {Ext(16), Ext(30), Ext(44), Ext(50)}},
      {"alt+digit",
       "\x1b"
       "1\x1b"
       "0",
       {Ext(120), Ext(129)}},
      {"lone escape", "\x1b", {"\x1b"}},
      {"escape then punctuation", "\x1b.", {"\x1b", "."}},
      {"unknown sequence is dropped", "\x1b[99~x", {"x"}},
      {"cursor report is no key", "\x1b[12;40Rk", {"k"}},
      {"cursor style answer is no key", "\x1bP1$r2 q\x1b\\k", {"k"}},
      {"refused question is no key", "\x1bP0$r\x1b\\k", {"k"}},
      {"alt+shift+p without an end", "\x1bP", {Ext(25)}},
      // Mouse reports in each encoding and focus reports are dropped whole.
      {"x10 mouse report", "a\x1b[M !!b", {"a", "b"}},
      {"x10 mouse report with high bytes", "\x1b[M\xE0\xFF\xC3z", {"z"}},
      {"x10 mouse report holding an escape byte", "\x1b[M#\x1b[k", {"k"}},
      {"sgr mouse press and release", "\x1b[<0;12;5M\x1b[<0;12;5mk", {"k"}},
      {"sgr mouse wheel and motion", "\x1b[<64;1;1M\x1b[<35;80;25Mk", {"k"}},
      {"urxvt mouse report", "\x1b[32;12;5Mk", {"k"}},
      {"focus in and out", "\x1b[I\x1b[Ok", {"k"}},
      // The application keypad.
      {"keypad digits", "\x1bOp\x1bOq\x1bOu\x1bOy", {"0", "1", "5", "9"}},
      {"keypad enter", "\x1bOM", {"\r"}},
      {"keypad signs", "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOn\x1bOX\x1bOl", {"+", "-", "*", "/", ".", "=", ","}},
      // The kitty form, CSI code ; modifiers u.
      {"kitty letter", "\x1b[97u", {"a"}},
      {"kitty enter escape tab backspace", "\x1b[13u\x1b[27u\x1b[9u\x1b[127u", {"\r", "\x1b", "\t", "\b"}},
      {"kitty ctrl+c", "\x1b[99;5u", {"\x03"}},
      {"kitty ctrl+shift+c", "\x1b[99;6u", {"\x03"}},
      {"kitty ctrl+[", "\x1b[91;5u", {"\x1b"}},
      {"kitty shift+a", "\x1b[97;2u", {"A"}},
      {"kitty shift with its shifted key", "\x1b[49:33;2u", {"!"}},
      {"kitty alt+a", "\x1b[97;3u", {Ext(30)}},
      {"kitty shift+tab", "\x1b[9;2u", {Ext(15)}},
      {"kitty accented letter", "\x1b[233u", {"\x82"}},
      {"kitty key press repeat release", "\x1b[97;1:1u\x1b[97;1:2u\x1b[97;1:3u", {"a", "a"}},
      {"kitty keypad digit and enter", "\x1b[57400u\x1b[57414u", {"1", "\r"}},
      {"kitty code without cp437 form", "\x1b[8364uk", {"k"}},
      {"kitty flags answer is no key", "\x1b[?1uk", {"k"}},
      // The modifyOtherKeys form, CSI 27 ; modifiers ; code ~.
      {"modify other keys ctrl+c", "\x1b[27;5;99~", {"\x03"}},
      {"modify other keys shifted letter", "\x1b[27;2;65~", {"A"}},
      {"modify other keys enter", "\x1b[27;5;13~", {"\r"}},
      // A byte that cannot belong to a sequence ends it.
      {"sequence broken by a control byte", "\x1b[1\r", {"\r"}},
      {"sequence broken by an escape", "\x1b[12\x1b[A", {Ext(72)}},
      {"single shift broken by a letter past ascii", "\x1bO\xC3\xA9", {"\x82"}},
  };
  // An expectation that fails does not stop the loop, so the remaining rows still run and the name
  // tells which one broke.
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoderTest, LoneEscapeWaitsUntilTheWaitIsOver) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_FALSE(decoder.Next(false));
  decoder.Feed("[A");
  // The final byte A completes the sequence, so it is decoded without the wait being over.
  auto input = decoder.Next(false);
  // Ends the test here, as reading an empty optional on the next line would be undefined.
  ASSERT_TRUE(input);
  EXPECT_EQ(input->key, Ext(72));
}

// Until the wait is over, a begun sequence waits for its rest however slowly
// it comes; the wait it may have is that of a lone Escape only before it began.
TEST(KeyDecoderTest, BegunSequenceWaitsForItsRestByteByByte) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_EQ(decoder.WaitMs(), kEscapeWaitMs);
  // Next runs before each byte is added and must leave the pending bytes alone; if it took the
  // Escape early, the last check would not find F5.
  for (char byte : std::string_view("[15")) {
    EXPECT_FALSE(decoder.Next(false));
    decoder.Feed(std::string_view(&byte, 1));
    // From the second byte on, the longer gap applies: 1000 ms instead of the 50 ms of a lone
    // Escape.
    EXPECT_EQ(decoder.WaitMs(), kSequenceGapMs);
  }
  EXPECT_FALSE(decoder.Next(false));
  decoder.Feed("~");
  auto input = decoder.Next(false);
  ASSERT_TRUE(input);
  // Parameter 15 gives 59 + 15 - 11 = 63, F5.
  EXPECT_EQ(input->key, Ext(63));
  EXPECT_TRUE(decoder.Empty());
}

TEST(KeyDecoderTest, UnfinishedMouseReportIsDroppedWholeOnceTheWaitIsOver) {
  KeyDecoder decoder;
  // Five of the six bytes this report needs: ESC, [, M and two of its three data bytes.
  decoder.Feed("\x1b[M !");
  EXPECT_FALSE(decoder.Next(false));
  EXPECT_FALSE(decoder.Empty());
  // The blank and the exclamation mark go with the report; left pending, they would be decoded as
  // typed characters.
  EXPECT_FALSE(decoder.Next(true));
  EXPECT_TRUE(decoder.Empty());
}

TEST(KeyDecoderTest, SplitUtf8CharacterWaitsForItsRest) {
  KeyDecoder decoder;
  decoder.Feed("\xC3");
  // The lead byte alone is kept while the wait lasts; with the wait over it would be dropped and
  // the second byte would be invalid on its own.
  EXPECT_FALSE(decoder.Next(false));
  decoder.Feed("\xA9");
  auto input = decoder.Next(false);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->key, "\x82");
}

// R is also the final byte of F3, so it is the two fields, with a first one of at least 1, that
// make this a report. The row comes first in the pair.
TEST(KeyDecoderTest, CursorReportGivesRowAndColumn) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[24;1R");
  auto input = decoder.Next(false);
  ASSERT_TRUE(input && input->cursorReport);
  EXPECT_EQ(*input->cursorReport, (std::pair{24, 1}));
}

TEST(KeyDecoderTest, CursorStyleAnswerGivesTheStyle) {
  struct Case {
    const char* bytes;
    std::optional<int> style;
  };
  // In the fourth row the text between the markers has five characters, just the fixed prefix and
  // ending; more than five are required, so no empty number is converted. The fifth ends in a
  // quote and q, not a blank and q.
  const Case cases[] = {{"\x1bP1$r2 q\x1b\\", 2},
                        {"\x1bP1$r0 q\x1b\\", 0},
                        {"\x1bP1$r6 q\x1b\\", 6},
                        {"\x1bP1$r q\x1b\\", std::nullopt},
                        {"\x1bP1$r\"q\x1b\\", std::nullopt}};
  for (const Case& c : cases) {
    KeyDecoder decoder;
    decoder.Feed(c.bytes);
    auto input = decoder.Next(false);
    // No input and an input without a style count alike here.
    EXPECT_EQ(input ? input->cursorStyleReport : std::nullopt, c.style) << c.bytes;
    // An answer that gives no style must still be consumed whole, or its bytes would turn into
    // keys.
    EXPECT_TRUE(decoder.Empty()) << c.bytes;
  }
}

// What a pipe's bytes give, fed one at a time as the keyboard reads them.
Text DecodePiped(std::string_view bytes) {
  // One decoder serves the whole string, since a split character and a carriage return just seen
  // are remembered between calls.
  PipedInputDecoder decoder;
  Text characters;
  for (char byte : bytes) {
    if (auto character = decoder.Feed(static_cast<unsigned char>(byte))) characters += static_cast<char>(*character);
  }
  return characters;
}

// In the row of empty lines, seven bytes give six Enters: only the line feed right after the third
// carriage return is swallowed.
TEST(PipedInputDecoderTest, TurnsUtf8IntoCodePage437AndLineEndsIntoEnter) {
  struct Case {
    const char* name;
    std::string bytes;
    Text characters;
  };
  const Case cases[] = {
      {"carriage return", "abc\r", "abc\r"},
      {"line feed alone", "abc\n", "abc\r"},
      {"carriage return and line feed are one line end", "abc\r\ndef\r\n", "abc\rdef\r"},
      {"empty lines", "\n\n\r\r\r\n\n", "\r\r\r\r\r\r"},
      {"utf8 letters with a cp437 form", "\xC3\xA9\xC3\x89\xC3\xA0\xC3\x9F", "\x82\x90\x85\xE1"},
      {"utf8 box drawing", "\xE2\x95\x90", "\xCD"},
      {"character without a cp437 form", "a\xE2\x82\xAC\n", "a\r"},
      {"latin-1 bytes are no characters", "\xE9t\xE9", "t"},
      {"sequence cut short by a letter", std::string("\xC3") + "a" + "\xE2\x82" + "b", "ab"},
      {"sequence cut short by a line end", "\xC3\n\xE2\r\n", "\r\r"},
      {"invalid bytes", "\xFF\xFE\xC0\xAFz", "z"},
      // A pipe sends no keys: no escape sequences, no Backspace translation, no break.
      {"control bytes stay as they are", "\x1b[A\x7f\b\t\x03", "\x1b[A\x7f\b\t\x03"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePiped(c.bytes), c.characters) << c.name;
}

TEST(PipedInputDecoderTest, LineFeedAfterACarriageReturnIsDroppedAcrossReads) {
  // The file answer ends at the carriage return; the key field must not take
  // the line feed that the next read brings for an empty key.
  PipedInputDecoder decoder;
  EXPECT_EQ(decoder.Feed('\r'), 13);
  EXPECT_EQ(decoder.Feed('\n'), std::nullopt);
  // The memory of the carriage return lasts for one byte, so this second line feed is an Enter of
  // its own.
  EXPECT_EQ(decoder.Feed('\n'), 13);
  EXPECT_EQ(decoder.Feed('\xC3'), std::nullopt);
  EXPECT_EQ(decoder.Feed('\xA9'), 0x82);
}

}  // namespace
}  // namespace zem
