/*
 * Runs the dialog on scripted replies and compares the values it returns, and in most tests the
 * exact text it writes. Where prompts are involved, a test puts all its replies into one string
 * stream before the first call, and prompts take them in turn, so successive calls on one console
 * depend on their order. Prompts go to the output stream and hints to the error stream, which are
 * captured apart. The list, adapter and number-parsing tests need no console and call the
 * functions directly.
 */
#include "control/dialog.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "control/instruments.h"

namespace wiretune {
namespace {

// A console whose input is `replies`.
struct Dialog {
  explicit Dialog(const std::string& replies) : in(replies) {}
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // Declared after the three streams because members are initialized in declaration order and the
  // console is built from them.
  Console console{in, out, err};
};

// The first prompt offers 0 for the list; the second follows the list, where 0 is an ordinary
// number and is clamped.
constexpr const char* kInstrumentPrompt =
    "Enter the instrument number (1-128) (Hit 0 for list):";
constexpr const char* kSecondPrompt = "Enter the instrument number (1-127):";

TEST(DialogTest, InstrumentReplies) {
  struct Case {
    const char* replies;
    int program;
    bool listed;
  };
  // Of the less obvious rows, "0 12" asks for the list with 0 and answers the second prompt with
  // 12 from the same line, giving program 11. 99999999999 saturates to 2147483647 and is then
  // clamped to 127. The blank lines before +7 are skipped without a hint or a repeated prompt,
  // giving 6.
  const Case cases[] = {
      {"1\n", 0, false},           {"128\n", 127, false},
      {"200\n", 127, false},       {"-5\n", 0, false},
      {"0\n0\n", 0, true},         {"0\n128\n", 127, true},
      {"0 12\n", 11, true},        {"99999999999\n", 127, false},
      {"-2147483648\n", 0, false}, {"  \n\n  +7\n", 6, false},
  };
  for (const Case& c : cases) {
    Dialog dialog(c.replies);
    EXPECT_EQ(promptInstrument(dialog.console), c.program) << c.replies;
    // The comparison is exact, so a prompt asked twice, or a list printed without a request, fails
    // the case.
    const std::string expected =
        c.listed ? kInstrumentPrompt + instrumentListText() + kSecondPrompt
                 : kInstrumentPrompt;
    EXPECT_EQ(dialog.out.str(), expected) << c.replies;
    EXPECT_EQ(dialog.err.str(), "") << c.replies;
  }
}

// Numbers run down the columns in blocks of eight lines: a line pairs n with n + 8, and the next
// block starts 16 higher, so 1 stands beside 9 and the ninth line pairs 17 with 25. Spelling and
// padding count too, such as the space before 97 and the one after Guitar at 121.
TEST(DialogTest, InstrumentListIsExact) {
  const std::string expected =
      "1    Acoustic Grand             9   Celesta\n"
      "2    Bright Acoustic           10   Glockenspiel\n"
      "3    Electric Grand            11   Music Box\n"
      "4    Honky-Tonk                12   Vibraphone\n"
      "5    Electric Piano 1          13   Marimba\n"
      "6    Electric Piano 2          14   Xylophone\n"
      "7    Harpsichord               15   Tubular Bells\n"
      "8    Clavinet                  16   Dulcimer\n"
      "17   Drawbar Organ             25   Nylon String Guitar\n"
      "18   Percussive Organ          26   Steel String Guitar\n"
      "19   Rock Organ                27   Electric Jazz Guitar\n"
      "20   Church Organ              28   Electric Clean Guitar\n"
      "21   Reed Organ                29   Electric Muted Guitar\n"
      "22   Accoridan                 30   Overdriven Guitar\n"
      "23   Harmonica                 31   Distortion Guitar\n"
      "24   Tango Accordian           32   Guitar Harmonics\n"
      "33   Acoustic Bass             41   Violin\n"
      "34   Electric Bass(finger)     42   Viola\n"
      "35   Electric Bass(pick)       43   Cello\n"
      "36   Fretless Bass             44   Contrabass\n"
      "37   Slap Bass 1               45   Tremolo Strings\n"
      "38   Slap Bass 2               46   Pizzicato Strings\n"
      "39   Synth Bass 1              47   Orchestral Strings\n"
      "40   Synth Bass 2              48   Timpani\n"
      "49   String Ensemble 1         57   Trumpet\n"
      "50   String Ensemble 2         58   Trombone\n"
      "51   SynthStrings 1            59   Tuba\n"
      "52   SynthStrings 2            60   Muted Trumpet\n"
      "53   Choir Aahs                61   French Horn\n"
      "54   Voice Oohs                62   Brass Section\n"
      "55   Synth Voice               63   SynthBrass 1\n"
      "56   Orchestra Hit             64   SynthBrass 2\n"
      "65   Soprano Sax               73   Piccolo\n"
      "66   Alto Sax                  74   Flute\n"
      "67   Tenor Sax                 75   Recorder\n"
      "68   Baritone Sax              76   Pan Flute\n"
      "69   Oboe                      77   Blown Bottle\n"
      "70   English Horn              78   Skakuhachi\n"
      "71   Bassoon                   79   Whistle\n"
      "72   Clarinet                  80   Ocarina\n"
      "81   Lead 1 (square)           89   Pad 1 (new age)\n"
      "82   Lead 2 (sawtooth)         90   Pad 2 (warm)\n"
      "83   Lead 3 (calliope)         91   Pad 3 (polysynth)\n"
      "84   Lead 4 (chiff)            92   Pad 4 (choir)\n"
      "85   Lead 5 (charang)          93   Pad 5 (bowed)\n"
      "86   Lead 6 (voice)            94   Pad 6 (metallic)\n"
      "87   Lead 7 (fifths)           95   Pad 7 (halo)\n"
      "88   Lead 8 (bass+lead)        96   Pad 8 (sweep)\n"
      " 97  FX 1 (rain)               105   Sitar\n"
      " 98  FX 2 (soundtrack)         106   Banjo\n"
      " 99  FX 3 (crystal)            107   Shamisen\n"
      "100  FX 4 (atmosphere)         108   Koto\n"
      "101  FX 5 (brightness)         109   Kalimba\n"
      "102  FX 6 (goblins)            110   Bagpipe\n"
      "103  FX 7 (echoes)             111   Fiddle\n"
      "104  FX 8 (sci-fi)             112   Shanai\n"
      "113  Tinkle Bell               121   Guitar \n"
      "114  Agogo                     122   Breath Noise\n"
      "115  Steel Drums               123   Seashore\n"
      "116  Woodblock                 124   Bird Tweet\n"
      "117  Taiko Drum                125   Telephone Ring\n"
      "118  Melodic Tom               126   Helicopter\n"
      "119  Synth Drum                127   Applause\n"
      "120  Reverse Cymbal            128   Gunshot\n";
  EXPECT_EQ(instrumentListText(), expected);
}

TEST(DialogTest, AdapterListNumbersEveryAdapterFromOne) {
  EXPECT_EQ(adapterListText({}), "");
  // Ten entries are the fewest that bring in a two-digit number, which the last check needs.
  std::vector<AdapterInfo> adapters(10, AdapterInfo{"lo", std::nullopt});
  adapters[0] = {"eth0", "First adapter"};
  const std::string text = adapterListText(adapters);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with these two entries.
  EXPECT_EQ(text.rfind("1. eth0\n     (First adapter)\n"
                       "2. lo\n     (No description available)\n",
                       0),
            0u)
      << text;
  // A wider number does not move the description.
  const std::string last = "10. lo\n     (No description available)\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

TEST(DialogTest, WordsAreRejectedAndThePromptAskedAgain) {
  // "7abc": 7 is the reply and "abc" is left for the next prompt, where it is
  // refused with the rest of its line.
  Dialog dialog("lots\n7abc def\n12\n");
  EXPECT_EQ(readReply(dialog.console, "A:"), 7);
  EXPECT_EQ(readReply(dialog.console, "B:"), 12);
  // Each refusal repeats its prompt once and adds one hint: "lots" costs a second A: and "abc def"
  // a second B:. A third hint would mean that "def" had been read as a reply of its own.
  EXPECT_EQ(dialog.out.str(), "A:A:B:B:");
  EXPECT_EQ(dialog.err.str(),
            "wiretune: please type a whole number, such as 1\n"
            "wiretune: please type a whole number, such as 1\n");
}

TEST(DialogTest, EndOfInputEndsTheDialog) {
  // The input ends in four ways: empty, only white space, after the list was requested but before
  // the second prompt is answered, and after a sign with no digits.
  for (const char* replies : {"", "  \n", "0\n", "-"}) {
    Dialog dialog(replies);
    EXPECT_EQ(promptInstrument(dialog.console), std::nullopt) << replies;
  }
  // End of input also ends a number, so 42 counts without a newline; only the following read comes
  // back empty.
  Dialog lastReplyWithoutNewline("42");
  EXPECT_EQ(readReply(lastReplyWithoutNewline.console, "A:"), 42);
  EXPECT_EQ(readReply(lastReplyWithoutNewline.console, "B:"), std::nullopt);
}

TEST(DialogTest, NumbersSaturateAtThirtyTwoBits) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(parseWholeNumber("99999999999"), max);
  // One past the maximum saturates, while -2147483648 below is exactly the minimum and fits. The
  // longest value exceeds 64 bits as well, so a wider integer alone would not be enough to read
  // it.
  EXPECT_EQ(parseWholeNumber("2147483648"), max);
  EXPECT_EQ(parseWholeNumber("-2147483648"), min);
  EXPECT_EQ(parseWholeNumber("-99999999999999999999999"), min);
  // The whole text must be a number here, whereas readReply would take the 12 and leave the x for
  // the next prompt.
  EXPECT_EQ(parseWholeNumber("12x"), std::nullopt);
  EXPECT_EQ(parseWholeNumber(""), std::nullopt);
  // Taking 1 from the minimum before clamping would overflow a signed 32-bit value.
  EXPECT_EQ(programFromReply(min), 0);
}

// The six prompts in the order they are asked, run together because typed replies are not part of
// the output. The range 1-2 fits only calls with two adapters.
const char* const kSettingsPrompts =
    "Enter the interface number (1-2):"
    "Enter the delay (0-?):"
    "Enter the volume (1-127):"
    "Skip every # of chars in packet? (typing 0 plays one per packet (very "
    "middle char) (1-?):"
    "Print packets? (0-1):"
    "Scale? 0=none 1=pentatonic:";

TEST(DialogTest, SettingsRepliesAndClamps) {
  struct Case {
    const char* replies;
    std::uint32_t inum;
    std::uint32_t speed;
    std::int32_t vol, mod, print, style;
  };
  // The second row turns volume 128 into 127 and skip -1 into 0, but keeps print 2 and scale 7 as
  // typed. Later rows raise volume -1 and delay -5 to 0, leave skip 70000 alone, and saturate the
  // delay at 2147483647.
  const Case cases[] = {
      {"1 250 127 0 1 1", 1, 250, 127, 0, 1, 1},
      {"2\n0\n128\n-1\n2\n7\n", 2, 0, 127, 0, 2, 7},
      {"1 10 -1 70000 0 0", 1, 10, 0, 70000, 0, 0},
      {"1 -5 0 3 1 0", 1, 0, 0, 3, 1, 0},
      {"1 99999999999 64 1 1 1", 1, 2147483647, 64, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Dialog dialog(c.replies);
    // Starts outside 1..2, so a number that was never stored fails the check below.
    std::uint32_t inum = 0;
    PlaybackSettings settings;
    EXPECT_EQ(promptSettings(dialog.console, 2, {}, &inum, &settings),
              SettingsReply::kAccepted)
        << c.replies;
    EXPECT_EQ(dialog.out.str(), kSettingsPrompts) << c.replies;
    EXPECT_EQ(inum, c.inum);
    EXPECT_EQ(settings.speed, c.speed) << c.replies;
    EXPECT_EQ(settings.vol, c.vol) << c.replies;
    EXPECT_EQ(settings.mod, c.mod) << c.replies;
    EXPECT_EQ(settings.print, c.print) << c.replies;
    EXPECT_EQ(settings.style, c.style) << c.replies;
  }
}

TEST(DialogTest, AdapterNumberOutOfRangeIsCheckedAfterEveryPrompt) {
  // 0 and 3 lie just outside 1..2, and -1 must be refused although the number is stored unsigned.
  // Five more replies follow, so that the remaining prompts can be answered before the refusal.
  for (const char* replies : {"0 1 1 1 1 1", "3 1 1 1 1 1", "-1 1 1 1 1 1"}) {
    Dialog dialog(replies);
    std::uint32_t inum = 0;
    PlaybackSettings settings;
    EXPECT_EQ(promptSettings(dialog.console, 2, {}, &inum, &settings),
              SettingsReply::kOutOfRange)
        << replies;
    EXPECT_EQ(dialog.out.str(), std::string(kSettingsPrompts) +
                                    "\nInterface number out of range.\n")
        << replies;
  }
}

TEST(DialogTest, SettingsGivenAsOptionsAreNotAskedFor) {
  // Three replies for the three settings still open: adapter 1, delay 300 and skip 2.
  Dialog dialog("1 300 2\n");
  SettingOverrides given;
  // A given value is clamped like a typed one, so 500 ends up as volume 127.
  given.velocity = 500;
  given.hex = 1;
  // Zero counts as given, so the scale prompt is left out.
  given.scale = 0;
  std::uint32_t inum = 0;
  PlaybackSettings settings;
  EXPECT_EQ(promptSettings(dialog.console, 1, given, &inum, &settings),
            SettingsReply::kAccepted);
  EXPECT_EQ(dialog.out.str(),
            "Enter the interface number (1-1):"
            "Enter the delay (0-?):"
            "Skip every # of chars in packet? (typing 0 plays one per packet "
            "(very middle char) (1-?):");
  EXPECT_EQ(settings.speed, 300u);
  EXPECT_EQ(settings.vol, 127);
  EXPECT_EQ(settings.mod, 2);
  EXPECT_EQ(settings.print, 1);
  EXPECT_EQ(settings.style, 0);
}

TEST(DialogTest, EndOfInputAtAnySettingsPrompt) {
  // The input ends at the fourth prompt, the skip count. Adapter 1 is in range, so the result can
  // come only from the missing replies.
  Dialog dialog("1 100 100\n");
  std::uint32_t inum = 0;
  PlaybackSettings settings;
  EXPECT_EQ(promptSettings(dialog.console, 2, {}, &inum, &settings),
            SettingsReply::kEndOfInput);
}

}  // namespace
}  // namespace wiretune
