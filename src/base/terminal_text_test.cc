#include "base/terminal_text.h"

#include <gtest/gtest.h>

namespace wiretune {
namespace {

TEST(TerminalTextTest, ControlsAndMalformedBytesAreEscaped) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"dns", "dns"},
      {"web traffic: a\\b", "web traffic: a\\b"},
      {"\x1b[31mred", "\\x1b[31mred"},  // a colour change
      {"a\tb\nc\rd\x7f", "a\\x09b\\x0ac\\x0dd\\x7f"},
      {"nul\0end"s, "nul\\x00end"},
      {"caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE2\x99\xAA "
       "\xF0\x9F\x8E\xB5"},
      {"csi\xC2\x9B"
       "31m",
       "csi\\xc2\\x9b31m"},              // C1 as UTF-8 writes it
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},  // the first after C1
      {"raw\x9b", "raw\\x9b"},           // C1 as a lone byte
      {"cut\xC3", "cut\\xc3"},
      {"\xFF\xFE", "\\xff\\xfe"},
      {"overlong\xC0\xAF", "overlong\\xc0\\xaf"},
      {"surrogate\xED\xA0\x80", "surrogate\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminalText(c.text), c.shown) << c.shown;
  }
  // A message of several lines keeps them.
  EXPECT_EQ(terminalText("ports:\n  0: a\x1b\n", true),
            "ports:\n  0: a\\x1b\n");
  EXPECT_EQ(terminalText("\n\n", true), "\n\n");
}

// What does not fit is left out whole: no escape or character is cut.
TEST(TerminalTextTest, WritesOnlyWhatFitsWhole) {
  struct Case {
    const char* text;
    std::size_t room;
    const char* written;
  };
  const Case cases[] = {
      {"ab\x1b", 4, "ab"},   {"ab\x1b", 6, "ab\\x1b"},
      {"a\xC3\xA9", 2, "a"}, {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    char out[16];
    const std::size_t written = writeTerminalText(c.text, out, c.room);
    EXPECT_EQ(std::string(out, written), c.written) << c.written;
  }
}

// A long text in a message is named by its start, cut on a whole
// character, and shown as any other.
TEST(TerminalTextTest, ExcerptsEndOnAWholeCharacter) {
  EXPECT_EQ(excerpt("udp\nport 53"), "udp\\x0aport 53");
  EXPECT_EQ(excerpt("udp\nport 53 or port 54", 10), "udp\\x0aport 5...");
  EXPECT_EQ(excerpt("port 1 or port 2", 16), "port 1 or port 2");
  EXPECT_EQ(excerpt("port 1 or port 2 or port 3", 16), "port 1 or port 2...");
  EXPECT_EQ(excerpt("caf\xC3\xA9 au lait", 4), "caf...");
  EXPECT_EQ(excerpt("caf\xC3\xA9 au lait", 5), "caf\xC3\xA9...");
}

}  // namespace
}  // namespace wiretune
