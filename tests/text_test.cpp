/*
 * Checks UTF-8 validation, trimming of Unicode white space and substring replacement against
 * literal inputs. The first two tests loop over a table and print the row's name on a mismatch,
 * while the last compares single calls. The tests share no state, so their order doesn't matter.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace flightmode {
namespace {

struct Utf8Case {
  const char* name;
  // Built from a plain literal, so a row with an embedded NUL would be cut short there.
  std::string bytes;
  bool valid;
};

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEveryKindOfMalformedSequence) {
  // Both overlong rows would decode to 0x2F, the slash; F4 90 80 80 would be 0x110000, one past
  // the highest code point.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii", "C:\\Users\\player", true},
      {"chinese", "我的文档", true},
      {"outside the BMP", "\xF0\x9F\x9A\x9A", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "\x80", false},
      {"truncated three-byte", "\xE6\x88", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"GBK bytes", "\xCE\xD2\xB5\xC4", false},
      {"invalid lead F5", "\xF5\x80\x80\x80", false},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(TrimUnicodeSpace, TrimsEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Literals are split after an escape because \x takes every hex digit that follows: "\x80D"
  // would read the D as part of the number.
  const Case cases[] = {
      {"ascii controls", "\t\n\v\f\r D:\\Docs \r\n", "D:\\Docs"},
      {"inner spaces stay", "  C:\\Users\\player\\My Documents  ", "C:\\Users\\player\\My Documents"},
      {"ideographic space U+3000", "\xE3\x80\x80" "D:\\x" "\xE3\x80\x80", "D:\\x"},
      {"no-break space U+00A0", "\xC2\xA0" "D:\\x" "\xC2\xA0", "D:\\x"},
      {"next line U+0085", "\xC2\x85" "D:\\x" "\xC2\x85", "D:\\x"},
      {"line separator U+2028 and en quad U+2000", "\xE2\x80\xA8" "x" "\xE2\x80\x80", "x"},
      {"hair space U+200A, the last of U+2000 to U+200A", "\xE2\x80\x8A" "x" "\xE2\x80\x8A", "x"},
      {"zero-width space U+200B is not space", "\xE2\x80\x8B" "x" "\xE2\x80\x8B",
       "\xE2\x80\x8B" "x" "\xE2\x80\x8B"},
      {"invalid byte stops the trim", " \x85 x \xA0 ", "\x85 x \xA0"},
      {"truncated U+3000 is not space", "x\xE3\x80", "x\xE3\x80"},
      {"only space", " \t\xE3\x80\x80\r\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trimUnicodeSpace(c.input), c.expected) << c.name;
}

TEST(ReplaceAll, ReplacesEveryOccurrenceLeftToRight) {
  EXPECT_EQ(replaceAll("%A%\\%A%", "%A%", "x"), "x\\x");
  // The match at 0 uses up two letters and leaves one; searching from the right would give "ab".
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replaceAll("none", "%A%", "x"), "none");
  EXPECT_EQ(replaceAll("%A%", "%A%", ""), "");
}

}  // namespace
}  // namespace flightmode
