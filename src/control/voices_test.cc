#include "control/voices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "capture/pcap/pcap_library.h"
#include "control/instruments.h"
#include "testing/capture_corpus.h"

namespace wiretune {
namespace {

TEST(InstrumentsTest, NamesFindTheirProgram) {
  struct Case {
    const char* wanted;
    int program;  // -1: refused
    const char* problemStart;
  };
  const Case cases[] = {
      {"flute", 73, ""},  // whole name beats Pan Flute
      {"Church Organ", 19, ""},
      {"  church   ORGAN ", 19, ""},
      {"Church_Organ", 19, ""},  // as shell completion writes it
      {"Electric_Bass_(finger)", 33, ""},
      {"acoustic grand piano", 0, ""},  // General MIDI's name
      {"Acoustic Grand", 0, ""},        // the list's
      {"skakuhachi", 77, ""},           // the list's spelling
      {"shakuhachi", 77, ""},           // General MIDI's
      {"gunshot", 127, ""},
      {"clarin", 71, ""},  // a part that fits one instrument
      {"flut", -1, "several instruments are named like 'flut': 74 Flute, 76"},
      {"kazoo", -1, "no instrument is named like 'kazoo'"},
      {"", -1, "no instrument named"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<int> program = findInstrument(c.wanted, &error);
    EXPECT_EQ(program.value_or(-1), c.program) << c.wanted;
    EXPECT_EQ(error.rfind(c.problemStart, 0), 0u) << c.wanted << error;
  }
}

TEST(VoicesTest, GoodVoices) {
  using Number = std::optional<std::int32_t>;
  struct Case {
    const char* text;
    const char* name;
    const char* filter;
    bool drums;
    int program;
    // As given: delay, velocity, skip, scale.
    Number delay = std::nullopt;
    Number velocity = std::nullopt;
    Number skip = std::nullopt;
    Number style = std::nullopt;
  };
  const Case cases[] = {
      {"flute name=dns: udp port 53", "dns", "udp port 53", false, 73},
      {"drums name=resets velocity=120: tcp[tcpflags] & tcp-rst != 0",
       "resets",
       "tcp[tcpflags] & tcp-rst != 0",
       true,
       0,
       {},
       120},
      // The first colon ends the sound: IPv6 addresses keep theirs.
      {"church organ: ip6 host fe80::1", "ip6 host fe80::1", "ip6 host fe80::1",
       false, 19},
      {"20 skip=3 scale=plain delay=50:tcp[13] = 2",
       "tcp[13] = 2",
       "tcp[13] = 2",
       false,
       19,
       50,
       {},
       3,
       0},
      {"Acoustic Grand Piano name=\"web traffic\" scale=pentatonic: port 80",
       "web traffic",
       "port 80",
       false,
       0,
       {},
       {},
       {},
       1},
      {"DRUMS: arp", "arp", "arp", true, 0},
      // A colon in quotes is the name's; the first outside them ends the
      // sound.
      {"flute name=\"dns: lookups\": udp port 53", "dns: lookups",
       "udp port 53", false, 73},
      {"flute name=\"a:b\":ip6 host ::1", "a:b", "ip6 host ::1", false, 73},
      {"128 velocity=-4 delay=-1 skip=-2: icmp", "icmp", "icmp", false, 127, -1,
       -4, -2},
  };
  for (const Case& c : cases) {
    VoiceDefinition voice;
    std::string error;
    ASSERT_TRUE(parseVoice(c.text, &voice, &error)) << c.text << error;
    EXPECT_EQ(voice.name, c.name) << c.text;
    EXPECT_EQ(voice.filter, c.filter) << c.text;
    EXPECT_EQ(voice.drums, c.drums) << c.text;
    EXPECT_EQ(voice.program, c.program) << c.text;
    EXPECT_EQ(voice.settings.delayMs, c.delay) << c.text;
    EXPECT_EQ(voice.settings.velocity, c.velocity) << c.text;
    EXPECT_EQ(voice.settings.skip, c.skip) << c.text;
    EXPECT_EQ(voice.settings.scale, c.style) << c.text;
  }
}

// A voice that plays only what is new: what must be new, and its forget
// time and table size where given (the defaults, an hour and 65,536 keys,
// are the run's to apply).
TEST(VoicesTest, NewKeysAreReadWithTheirForgetTimeAndTableSize) {
  struct Case {
    const char* text;
    KeyKind kind;
    std::optional<std::int64_t> forgetSeconds;
    std::optional<std::size_t> remember;
  };
  const Case cases[] = {
      {"tubular bells name=new-host new=source: ip", KeyKind::kSource, {}, {}},
      {"glockenspiel new=service forget=0: tcp", KeyKind::kService, 0, {}},
      {"celesta new=flow forget=30m remember=1000000: ip or ip6",
       KeyKind::kFlow, 1800, 1000000},
      {"vibraphone remember=16 new=pair forget=2d agent=10.0.0.2:",
       KeyKind::kPair, 172800, 16},
      {"music box new=host: arp", KeyKind::kHost, {}, {}},
      {"orchestral harp new=destination forget=45: udp",
       KeyKind::kDestination,
       45,
       {}},
  };
  for (const Case& c : cases) {
    VoiceDefinition voice;
    std::string error;
    ASSERT_TRUE(parseVoice(c.text, &voice, &error)) << c.text << error;
    ASSERT_TRUE(voice.newKind.has_value()) << c.text;
    EXPECT_EQ(*voice.newKind, c.kind) << c.text;
    ASSERT_EQ(voice.forgetMicros.has_value(), c.forgetSeconds.has_value())
        << c.text;
    if (c.forgetSeconds) {
      EXPECT_EQ(*voice.forgetMicros, *c.forgetSeconds * 1000000) << c.text;
    }
    EXPECT_EQ(voice.remember, c.remember) << c.text;
  }
  VoiceDefinition plain;
  std::string error;
  ASSERT_TRUE(parseVoice("flute: udp", &plain, &error)) << error;
  EXPECT_FALSE(plain.newKind.has_value());
}

// sFlow's samples are chosen by the agent that sampled them and the
// interface they passed; with either, the filter may be left out, and the
// voice is named by what it chooses.
TEST(VoicesTest, AgentAndInterfaceChooseSamples) {
  struct Case {
    const char* text;
    const char* name;
    const char* filter;
    std::vector<std::uint8_t> agent;  // empty: none asked for
    std::optional<std::uint32_t> interface;
  };
  const Case cases[] = {
      {"cello agent=10.0.0.2: tcp port 22",
       "agent=10.0.0.2: tcp port 22",
       "tcp port 22",
       {10, 0, 0, 2},
       std::nullopt},
      {"cello agent=10.0.0.2:",
       "agent=10.0.0.2",
       "",
       {10, 0, 0, 2},
       std::nullopt},
      {"flute interface=7 agent=[2001:db8::1]:",
       "interface=7 agent=[2001:db8::1]",
       "",
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       7},
      {"flute agent=\"::1\" name=loop: udp",
       "loop",
       "udp",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       std::nullopt},
      {"drums interface=4294967295: icmp",
       "interface=4294967295: icmp",
       "icmp",
       {},
       4294967295u},
  };
  for (const Case& c : cases) {
    VoiceDefinition voice;
    std::string error;
    ASSERT_TRUE(parseVoice(c.text, &voice, &error)) << c.text << error;
    EXPECT_EQ(voice.name, c.name) << c.text;
    EXPECT_EQ(voice.filter, c.filter) << c.text;
    ASSERT_EQ(voice.agent.has_value(), !c.agent.empty()) << c.text;
    if (voice.agent) {
      EXPECT_EQ(std::vector<std::uint8_t>(
                    voice.agent->bytes, voice.agent->bytes + voice.agent->size),
                c.agent)
          << c.text;
    }
    EXPECT_EQ(voice.interface, c.interface) << c.text;
  }
}

TEST(VoicesTest, BadVoicesSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"flute udp",
       "no ':' ends the sound (a voice is SOUND [key=value ...]: FILTER)"},
      {": udp", "no sound before ':' (an instrument, or drums)"},
      {"name=x: udp", "no sound before ':' (an instrument, or drums)"},
      {"flut: udp",
       "several instruments are named like 'flut': 74 Flute, "
       "76 Pan Flute"},
      {"kazoo: udp",
       "no instrument is named like 'kazoo' (see the list: the "
       "instrument prompt's 0)"},
      {"129: udp", "instrument 129 is not in 1-128"},
      {"flute color=red: udp",
       "unknown key 'color' (the keys are name, velocity, skip, scale, "
       "key, pitch, form, ceiling, delay, range, length, max-rate, pan, "
       "agent, interface, new, forget and remember)"},
      {"tubular bells new=sources: ip",
       "new= is source, destination, host, service, pair or flow, not "
       "'sources'"},
      {"tubular bells new=: ip",
       "new= is source, destination, host, service, pair or flow, not ''"},
      {"tubular bells new=source forget=1w: ip",
       "forget=: '1w' is no time to forget after: 0 (never), or a whole "
       "number of seconds, minutes, hours or days up to ten years ('90s', "
       "'30m', '1h', '7d')"},
      {"tubular bells new=source remember=0: ip",
       "remember=: '0' is no number of keys: 1 to 4194304"},
      // What is forgotten, and how much is held, of a voice that plays
      // everything would change nothing: the user meant something else.
      {"tubular bells forget=1h: ip",
       "forget= is of a voice that plays only what is new: give it new= "
       "too"},
      {"tubular bells remember=100: ip",
       "remember= is of a voice that plays only what is new: give it new= "
       "too"},
      {"flute range=C6-C3: udp",
       "range=: the range 'C6-C3' starts above its end"},
      {"flute range=H2-C5: udp",
       "range=: 'H2-C5' is no range LOW-HIGH of notes (names such as C3-C6, "
       "C4 being middle C, or numbers 0-127)"},
      {"flute range=C3: udp",
       "range=: 'C3' is no range LOW-HIGH of notes (names such as C3-C6, "
       "C4 being middle C, or numbers 0-127)"},
      {"flute length=0: udp",
       "length=: '0' is no length: a whole number of milliseconds, 1 or "
       "more"},
      {"flute max-rate=0: udp",
       "max-rate=: '0' is no rate: notes per second, above 0"},
      // What a run's files could not hold past its last packet.
      {"flute length=86400000: udp",
       "length=: '86400000' is too long: a note ends within a minute (60000 "
       "ms) at most"},
      {"flute max-rate=0.0000001: udp",
       "max-rate=: '0.0000001' is too slow: at least a note a minute (1/60 "
       "a second, 0.0167)"},
      {"flute pan=R64: udp",
       "pan=: 'R64' is no place from left to right (L64 ... L1, C, R1 ... "
       "R63, or -64 to 63)"},
      {"flute agent=switch1: udp",
       "agent= takes an IPv4 or IPv6 address, not 'switch1'"},
      {"flute agent=10.0.0.256: udp",
       "agent= takes an IPv4 or IPv6 address, not '10.0.0.256'"},
      {"flute interface=-1: udp",
       "interface= takes an ifIndex (0-4294967295), not '-1'"},
      {"flute interface=4294967296: udp",
       "interface= takes an ifIndex (0-4294967295), not '4294967296'"},
      {"flute interface=: udp",
       "interface= takes an ifIndex (0-4294967295), not ''"},
      {"flute:",
       "no filter after ':' (a voice is SOUND [key=value ...]: "
       "FILTER)"},
      {"flute velocity=loud: udp",
       "velocity= takes a whole number, not 'loud'"},
      {"flute delay=0x10: udp", "delay= takes a whole number, not '0x10'"},
      {"flute scale=lydian: udp",
       "scale= is plain, pentatonic or a named scale (major, minor, "
       "major-pentatonic, minor-pentatonic, dorian, mixolydian, blues, "
       "whole-tone, chromatic), not 'lydian'"},
      {"flute key=H: udp",
       "key=: 'H' is no key (a note's letter A-G, then # or b at most: C, "
       "F#, Bb)"},
      {"flute pitch=size: udp",
       "pitch=: 'size' is no pitch (middle, length, source, destination, "
       "flow, port or payload)"},
      {"flute form=drone: udp",
       "form=: 'drone' is no form (event, bed or beat)"},
      {"flute ceiling=0: udp",
       "ceiling=: '0' is no ceiling (packets a second, a number above 0, or "
       "bytes a second with B, kB, MB or GB: 200, 12MB)"},
      {"flute name=: udp", "name= needs a name"},
      {"flute name=\"web: udp", "a quote is left open"},
      {"flute name=dns loud: udp", "'loud' after the keys is no key=value"},
      {"flute name=\"web\"\": udp", "a quote is left open"},
      {"flute name=a velocity=3 name=b: udp",
       "name= is given twice (a voice has one of each key)"},
      {"drums delay=1 delay=1: udp",
       "delay= is given twice (a voice has one of each key)"},
  };
  for (const Case& c : cases) {
    VoiceDefinition voice;
    std::string error;
    EXPECT_FALSE(parseVoice(c.text, &voice, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(VoicesTest, AFileHasAVoiceALineAndNamesTheLineOfAMistake) {
  std::vector<VoiceDefinition> voices;
  std::string error;
  ASSERT_TRUE(
      parseVoicesFile("# DNS is a flute\n"
                      "flute name=dns: udp port 53  # and TCP 53?\n"
                      "\n"
                      "   \t\n"
                      "drums: tcp[tcpflags] & tcp-rst != 0",
                      "web.voices", &voices, &error))
      << error;
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices[0].origin, "web.voices:2");
  EXPECT_EQ(voices[0].filter, "udp port 53");
  EXPECT_EQ(voices[1].origin, "web.voices:5");

  voices.clear();
  EXPECT_FALSE(parseVoicesFile("flute: udp\n\nkazoo: tcp\n", "bad.voices",
                               &voices, &error));
  EXPECT_EQ(error.rfind("bad.voices:3: no instrument is named like", 0), 0u)
      << error;
}

// A byte-order mark at the start, as some editors write UTF-8, marks the
// text as UTF-8 and is no part of the first voice; anywhere else it is what
// it is (here, an instrument no list has).
TEST(VoicesTest, AByteOrderMarkAtTheStartIsReadPast) {
  const std::string mark = "\xEF\xBB\xBF";
  for (const std::string& text : {mark + "flute: udp\ncello: tcp\n",
                                  mark + "# web\nflute: udp\ncello: tcp",
                                  mark + "\nflute: udp\ncello: tcp\n"}) {
    std::vector<VoiceDefinition> voices;
    std::string error;
    ASSERT_TRUE(parseVoicesFile(text, "bom.voices", &voices, &error)) << error;
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].filter, "udp");
    EXPECT_EQ(voices[0].program, 73);  // Flute
    EXPECT_EQ(voices[1].filter, "tcp");
  }
  std::vector<VoiceDefinition> voices;
  std::string error;
  EXPECT_FALSE(parseVoicesFile("flute: udp\n" + mark + "cello: tcp\n",
                               "bom.voices", &voices, &error));
  EXPECT_EQ(error.rfind("bom.voices:2: no instrument is named like", 0), 0u)
      << error;
}

// A NUL byte would end the filter where libpcap reads it (`udp\0 and port
// 53` would play as `udp`): a file holding one is no voices file, wherever
// on the line it is.
TEST(VoicesTest, AFileWithANulByteIsRefusedAtItsLine) {
  using namespace std::string_literals;
  const std::string texts[] = {
      "flute: tcp\nflute name=dns: udp\0 and port 53\n"s,
      "flute: tcp\nflute name=d\0ns: udp port 53\n"s,
      "flute: tcp\nflute: udp  # a comment\0\n"s,
  };
  for (const std::string& text : texts) {
    std::vector<VoiceDefinition> voices;
    std::string error;
    EXPECT_FALSE(parseVoicesFile(text, "nul.voices", &voices, &error));
    EXPECT_EQ(error,
              "nul.voices:2: holds a NUL byte (a voices file is text, a "
              "voice a line)");
  }
}

// A voice's name tells it apart in summaries, tracks and pictures: two of
// one name, or one named as the default voice is, would be told apart by
// nothing.
TEST(VoicesTest, NamesAreEachVoicesOwn) {
  struct Case {
    std::vector<const char*> voices;  // each given on a line of x.voices
    const char* error;                // "" when the names are good
  };
  const Case cases[] = {
      {{"flute name=dns: port 53", "flute name=web: port 80"}, ""},
      {{"flute name=dns: port 53", "drums: port 53", "cello: tcp"}, ""},
      {{"flute name=dns: udp port 53", "cello: tcp", "drums name=dns: port 53"},
       "x.voices:3: the name 'dns' is taken by x.voices:1 (give each voice a "
       "name= of its own)"},
      // Named after the same filter.
      {{"flute: udp", "cello: udp"},
       "x.voices:2: the name 'udp' is taken by x.voices:1 (give each voice a "
       "name= of its own)"},
      {{"flute name=default: udp"},
       "x.voices:1: the name 'default' is the default voice's (give the "
       "voice a name= of its own)"},
      {{"flute: default"},
       "x.voices:1: the name 'default' is the default voice's (give the "
       "voice a name= of its own)"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const char* voice : c.voices) text += std::string(voice) + "\n";
    std::vector<VoiceDefinition> voices;
    std::string error;
    ASSERT_TRUE(parseVoicesFile(text, "x.voices", &voices, &error)) << error;
    EXPECT_EQ(checkNames(voices, &error), *c.error == '\0') << text;
    if (*c.error) {
      EXPECT_EQ(error, c.error) << text;
    }
  }
}

// A file may say that its voices are optional: each one whose filter cannot
// apply to the capture's link type is then left out, rather than the whole
// file refused. The line says so wherever it stands in the file.
TEST(VoicesTest, AFileMaySayItsVoicesAreOptional) {
  struct Case {
    const char* text;
    bool optional;
  };
  const Case cases[] = {
      {"#: optional\nflute: udp\ncello: tcp\n", true},
      {"flute: udp\n  #:optional  \ncello: tcp\n", true},
      {"flute: udp\ncello: tcp\n", false},
      {"# optional\nflute: udp\ncello: tcp\n", false},
      {"#: optional voices\nflute: udp\ncello: tcp\n", false},
      {"flute: udp #: optional\ncello: tcp\n", false},
  };
  for (const Case& c : cases) {
    std::vector<VoiceDefinition> voices;
    std::string error;
    ASSERT_TRUE(parseVoicesFile(c.text, "o.voices", &voices, &error)) << error;
    ASSERT_EQ(voices.size(), 2u) << c.text;
    EXPECT_EQ(voices[0].optional, c.optional) << c.text;
    EXPECT_EQ(voices[1].optional, c.optional) << c.text;
  }
}

// A voices file may give its voices a scale, a key and a pitch once; the
// command line's moves the whole file (--voices common --key D), and a
// voice's own holds over both. What no layer gives is the designed
// default: C, the middle byte, and no named scale.
TEST(VoicesTest, AVoicesOwnKeyHoldsOverTheCommandLinesOverItsFiles) {
  struct Case {
    const char* what;
    const char* file;   // the file's mark line, if any
    const char* voice;  // the voice's keys
    const char* run;    // the command line's, as key=value words
    bool scaled;
    int key;
    Pitch pitch;
    const char* scale;  // its name, when scaled
  };
  const Case cases[] = {
      {"nothing given", "", "", "", false, 0, Pitch::kMiddle, nullptr},
      {"the file's", "#: key=A scale=minor-pentatonic pitch=flow", "", "", true,
       9, Pitch::kFlow, "minor-pentatonic"},
      {"the file's, among other marks", "#: optional scale=dorian\n#: key=Eb",
       "", "", true, 3, Pitch::kMiddle, "dorian"},
      {"the command line's over the file's",
       "#: key=A scale=minor-pentatonic pitch=flow", "", "key=D pitch=length",
       true, 2, Pitch::kLength, "minor-pentatonic"},
      {"the command line's scale over the file's",
       "#: key=A scale=minor-pentatonic", "", "scale=major", true, 9,
       Pitch::kMiddle, "major"},
      {"the command line's designed scale over the file's",
       "#: key=A scale=minor-pentatonic", "", "scale=pentatonic", false, 0,
       Pitch::kMiddle, nullptr},
      {"the voice's over the command line's", "#: key=A scale=minor-pentatonic",
       "key=F# pitch=source", "key=D", true, 6, Pitch::kSource,
       "minor-pentatonic"},
      {"the voice's over the file's", "#: key=A scale=minor-pentatonic",
       "scale=blues", "", true, 9, Pitch::kMiddle, "blues"},
      {"the command line's with no file", "", "", "key=G scale=major", true, 7,
       Pitch::kMiddle, "major"},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::string(c.file) + "\nflute " + c.voice + ": udp\ndrums: tcp\n";
    std::vector<VoiceDefinition> voices;
    std::string error;
    ASSERT_TRUE(parseVoicesFile(text, "tone.voices", &voices, &error))
        << c.what << ": " << error;
    ASSERT_EQ(voices.size(), 2u) << c.what;
    VoiceKeys run;
    for (std::string words = c.run; !words.empty();) {
      const std::size_t space = words.find(' ');
      const std::string word = words.substr(0, space);
      words = space == std::string::npos ? "" : words.substr(space + 1);
      const std::size_t equals = word.find('=');
      ASSERT_TRUE(findVoiceKey(word.substr(0, equals))
                      ->read(word.substr(equals + 1), &run, &error))
          << c.what << ": " << error;
    }
    const VoiceSound sound =
        voiceSound(voices[0], PlaybackSettings{}, run.tone);
    EXPECT_EQ(sound.scaled, c.scaled) << c.what;
    if (c.scaled) {
      EXPECT_EQ(sound.key, c.key) << c.what;
      EXPECT_EQ(sound.pitch, c.pitch) << c.what;
      const Scale* scale = scaleNamed(c.scale);
      ASSERT_NE(scale, nullptr) << c.what;
      const ScaleNotes want = scaleNotes(*scale, c.key, sound.range);
      ASSERT_EQ(sound.scale.count, want.count) << c.what;
      for (int i = 0; i < want.count; ++i) {
        EXPECT_EQ(sound.scale.notes[i], want.notes[i]) << c.what;
      }
    }
    // Drums have no key, whatever the file says.
    EXPECT_FALSE(voiceSound(voices[1], PlaybackSettings{}, run.tone).scaled)
        << c.what;
  }
  // The default voice, which no file gives, keeps to the command line.
  VoiceKeys run;
  std::string error;
  ASSERT_TRUE(findVoiceKey("key")->read("E", &run, &error));
  ASSERT_TRUE(findVoiceKey("scale")->read("minor", &run, &error));
  EXPECT_EQ(defaultVoiceSound(VoiceLimits{}, PlaybackSettings{}, run.tone).key,
            4);
}

// What a file's mark line may not give, refused at its line.
TEST(VoicesTest, AFilesDefaultsAreToneKeysGivenOnce) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"flute: udp\n#: key=H\n", "tone.voices:2: key="},
      {"#: velocity=40\nflute: udp\n",
       "tone.voices:1: 'velocity=' is no default a voices file gives"},
      {"#: scale=pentatonic\nflute: udp\n",
       "tone.voices:1: a voices file's scale= is a named scale"},
      {"#: key=A\n#: optional key=D\nflute: udp\n",
       "tone.voices:2: key= is given twice"},
  };
  for (const Case& c : cases) {
    std::vector<VoiceDefinition> voices;
    std::string error;
    EXPECT_FALSE(parseVoicesFile(c.text, "tone.voices", &voices, &error))
        << c.text;
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << c.text << " -> " << error;
  }
  // A `#:` line of other words is a comment, as it always was.
  std::vector<VoiceDefinition> voices;
  std::string error;
  ASSERT_TRUE(parseVoicesFile("#: key of the voices below: A\nflute: udp\n",
                              "tone.voices", &voices, &error))
      << error;
  EXPECT_FALSE(voices[0].fileTone.key);
}

TEST(VoicesTest, ChannelsSkipTheDefaultsAndTheDrums) {
  std::vector<VoiceDefinition> voices(16);
  voices[3].drums = true;
  voices[7].drums = true;
  std::string error;
  voices.resize(16);
  // 14 melodic voices fit, around channel 10, which the drums share.
  EXPECT_TRUE(assignChannels(&voices, &error)) << error;
  const int expected[] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < voices.size(); ++i) {
    EXPECT_EQ(voices[i].channel, expected[i]) << i;
  }
  voices.emplace_back();
  EXPECT_FALSE(assignChannels(&voices, &error));
  EXPECT_EQ(error,
            "15 melodic voices are too many: MIDI has 16 channels, of which "
            "the default voice takes 1 and the drums 10, which leaves 14");
}

// A voice's sound is what its keys give, clamped as the dialog clamps its
// replies, over the run's settings for the rest of the dialog's five, and
// over its instrument's limits (a drum voice's its own) for the rest of its
// own; the default voice keeps to the limits the options give it alone.
TEST(VoicesTest, AVoicesSoundIsItsKeysOverTheRunsAndItsInstruments) {
  PlaybackSettings run;
  run.speed = 40;
  run.vol = 90;
  run.style = 0;
  struct Case {
    const char* text;
    std::uint32_t delay;
    std::int32_t velocity;
    std::int32_t skip;
    std::int32_t style;
    NoteRange range;
    std::int64_t lengthMicros;
    std::int64_t strikeMicros;
  };
  const Case cases[] = {
      // A bass keeps to E1-G3 and 0.8 s, and the run's settings.
      {"33: udp", 40, 90, 0, 0, {28, 55}, 800000, 0},
      {"33 velocity=200 delay=-3 skip=-1 scale=pentatonic: udp",
       0,
       127,
       0,
       1,
       {28, 55},
       800000,
       0},
      {"flute range=C3-C4 length=100 max-rate=4: udp",
       40,
       90,
       0,
       0,
       {48, 60},
       100000,
       250000},
      // Drums have no range, and end after a quarter of a second.
      {"drums velocity=-9: udp", 40, 0, 0, 0, {0, 127}, 250000, 0},
  };
  for (const Case& c : cases) {
    VoiceDefinition voice;
    std::string error;
    ASSERT_TRUE(parseVoice(c.text, &voice, &error)) << c.text << error;
    voice.channel = 4;
    const VoiceSound sound = voiceSound(voice, run);
    EXPECT_EQ(sound.walk.speed, c.delay) << c.text;
    EXPECT_EQ(sound.walk.vol, c.velocity) << c.text;
    EXPECT_EQ(sound.walk.mod, c.skip) << c.text;
    EXPECT_EQ(sound.walk.style, c.style) << c.text;
    EXPECT_EQ(sound.range.low, c.range.low) << c.text;
    EXPECT_EQ(sound.range.high, c.range.high) << c.text;
    EXPECT_EQ(sound.lengthMicros, c.lengthMicros) << c.text;
    EXPECT_EQ(sound.strikeMicros, c.strikeMicros) << c.text;
    EXPECT_EQ(sound.channel, 4) << c.text;
    EXPECT_EQ(sound.drums, voice.drums) << c.text;
    EXPECT_TRUE(sound.stopsOnlySounding) << c.text;
  }

  const VoiceSound plain = defaultVoiceSound(VoiceLimits{}, run);
  EXPECT_EQ(plain.walk.speed, 40u);
  EXPECT_EQ(plain.range.low, 0);
  EXPECT_EQ(plain.range.high, 127);
  EXPECT_EQ(plain.lengthMicros, 0);
  EXPECT_EQ(plain.strikeMicros, 0);
  EXPECT_FALSE(plain.stopsOnlySounding);
  VoiceLimits given;
  given.lengthMs = 300;
  given.maxRate = 3;
  const VoiceSound limited = defaultVoiceSound(given, run);
  EXPECT_EQ(limited.lengthMicros, 300000);
  EXPECT_EQ(limited.strikeMicros, 333334);
  EXPECT_EQ(limited.range.high, 127);
}

// The ready voices file that comes with the program loads, and each of its
// filters compiles for the link types captures come in: Ethernet, Linux
// cooked and raw IP, as the corpus of real captures has them. Over the whole
// corpus, each of its kinds of traffic is heard.
TEST(VoicesTest, TheReadyVoicesFitEveryLinkType) {
  std::ifstream file(WIRETUNE_VOICES_FILE);
  std::ostringstream text;
  text << file.rdbuf();
  std::vector<VoiceDefinition> voices;
  std::string error;
  ASSERT_TRUE(parseVoicesFile(text.str(), "common.voices", &voices, &error))
      << error;
  ASSERT_TRUE(assignChannels(&voices, &error)) << error;
  // A capture of a link type some cannot apply to plays the others.
  for (const VoiceDefinition& voice : voices) {
    EXPECT_TRUE(voice.optional) << voice.origin;
  }

  namespace fs = std::filesystem;
  const fs::path corpus = captureCorpus();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  PcapLibrary library;
  std::map<int, int> filesOfLinkType;
  // The filters compiled for each link type met, once.
  std::map<int, std::vector<std::unique_ptr<PacketFilter>>> compiled;
  std::vector<std::uint64_t> heard(voices.size());
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    OpenFailure failure;
    const std::unique_ptr<CaptureHandle> handle =
        library.openFile(entry.path().string(), &failure);
    if (!handle) continue;
    const int linkType = handle->linkType();
    std::vector<std::unique_ptr<PacketFilter>>& filters = compiled[linkType];
    for (std::size_t i = filters.size(); i < voices.size(); ++i) {
      std::string error;
      filters.push_back(
          library.compileFilter(voices[i].filter, linkType, &error));
      if (linkType == 1 || linkType == 113 || linkType == 12 ||
          linkType == 101) {
        EXPECT_NE(filters.back(), nullptr)
            << voices[i].origin << " on link type " << linkType << ": "
            << error;
      }
    }
    ++filesOfLinkType[linkType];
    Packet packet;
    while (handle->next(packet, kWaitForever) == ReadResult::kPacket) {
      for (std::size_t i = 0; i < filters.size(); ++i) {
        if (filters[i] && filters[i]->matches(packet)) {
          ++heard[i];
          // A voice of what is new passes on what it has heard before:
          // the voices below hear the packet too.
          if (!voices[i].newKind) break;
        }
      }
    }
  }
  for (const int linkType : {1, 113, 12}) {
    EXPECT_GT(filesOfLinkType[linkType], 0) << "link type " << linkType;
  }
  // The corpus is tcpdump's, rich in these (not in mDNS, say).
  const std::set<std::string> common = {
      "new-host", "tcp-reset", "tcp-open", "tcp-close", "dns",
      "http",     "ssh",       "dhcp",     "ntp",       "arp",
      "icmp",     "multicast", "tcp",      "udp"};
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (common.count(voices[i].name)) {
      EXPECT_GT(heard[i], 0u) << voices[i].name;
    }
  }
}

}  // namespace
}  // namespace wiretune
