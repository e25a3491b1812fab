#include "control/voice_keys.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/options.h"
#include "control/voices.h"

namespace wiretune {
namespace {

// What a voice's keys, or the command line's options, gave.
struct Given {
  SettingOverrides settings;
  VoiceLimits limits;
};

bool operator==(const NoteRange& a, const NoteRange& b) {
  return a.low == b.low && a.high == b.high;
}

void expectSame(const Given& a, const Given& b, const std::string& what) {
  EXPECT_EQ(a.settings.delayMs, b.settings.delayMs) << what;
  EXPECT_EQ(a.settings.velocity, b.settings.velocity) << what;
  EXPECT_EQ(a.settings.skip, b.settings.skip) << what;
  EXPECT_EQ(a.settings.hex, b.settings.hex) << what;
  EXPECT_EQ(a.settings.scale, b.settings.scale) << what;
  EXPECT_EQ(a.limits.range.has_value(), b.limits.range.has_value()) << what;
  if (a.limits.range && b.limits.range) {
    EXPECT_TRUE(*a.limits.range == *b.limits.range) << what;
  }
  EXPECT_EQ(a.limits.lengthMs, b.limits.lengthMs) << what;
  EXPECT_EQ(a.limits.maxRate, b.limits.maxRate) << what;
  EXPECT_EQ(a.limits.pan, b.limits.pan) << what;
}

// The command line's options and a voice's keys of the same name are read
// by one row: what one takes, the other takes into the same field, and
// what one refuses, the other refuses in the same words.
TEST(VoiceKeysTest, AnOptionAndTheKeyOfItsNameReadAlike) {
  struct Case {
    const char* key;
    const char* value;
    const char* refusal;  // after the key's or option's name; "" if taken
  };
  const Case cases[] = {
      {"delay", "-5", ""},
      {"delay", "soon", " takes a whole number, not 'soon'"},
      {"velocity", "99999999999", ""},
      {"skip", "3", ""},
      {"skip", "0x10", " takes a whole number, not '0x10'"},
      {"scale", "plain", ""},
      {"range", "C3-C6", ""},
      {"range", "C6-C3", ": the range 'C6-C3' starts above its end"},
      {"length", "500", ""},
      {"length", "0",
       ": '0' is no length: a whole number of milliseconds, 1 or more"},
      {"max-rate", "2.5", ""},
      {"max-rate", "0", ": '0' is no rate: notes per second, above 0"},
  };
  for (const Case& c : cases) {
    const VoiceKey* row = findVoiceKey(c.key);
    ASSERT_NE(row, nullptr) << c.key;
    ASSERT_NE(row->option, nullptr) << c.key;
    const std::string what = std::string(c.key) + "=" + c.value;

    VoiceDefinition voice;
    std::string voiceError;
    const bool voiceTook =
        parseVoice(std::string("flute ") + c.key + "=" + c.value + ": udp",
                   &voice, &voiceError);

    const std::vector<const char*> args = {"wiretune", row->option, c.value};
    Options options;
    std::ostringstream out, err;
    const CommandLine status = parseCommandLine(static_cast<int>(args.size()),
                                                args.data(), options, out, err);

    EXPECT_EQ(voiceTook, *c.refusal == '\0') << what << voiceError;
    EXPECT_EQ(status == CommandLine::kRun, *c.refusal == '\0')
        << what << err.str();
    if (!voiceTook) {
      EXPECT_EQ(voiceError, std::string(c.key) + "=" + c.refusal) << what;
      EXPECT_EQ(err.str(), std::string("wiretune: ") + row->option + c.refusal +
                               " (see --help)\n")
          << what;
      continue;
    }
    expectSame({voice.settings, voice.limits},
               {options.keys.settings, options.keys.limits}, what);
  }
}

// Every key a voice takes is told when one is none, in the table's order;
// none is told twice, and every row can be given somewhere.
TEST(VoiceKeysTest, TheKeysAreToldAsTheTableHasThem) {
  EXPECT_EQ(voiceKeyList(),
            "name, velocity, skip, scale, delay, range, length, max-rate, "
            "pan, agent and interface");
  std::vector<std::string> seen;
  for (const VoiceKey& row : voiceKeys()) {
    EXPECT_TRUE(row.key || row.option);
    EXPECT_EQ(row.option != nullptr, row.help != nullptr)
        << (row.key ? row.key : row.option);
    for (const char* name : {row.key, row.option}) {
      if (!name) continue;
      for (const std::string& other : seen) EXPECT_NE(other, name);
      seen.push_back(name);
    }
    if (row.key) {
      EXPECT_EQ(findVoiceKey(row.key), &row);
    }
  }
  EXPECT_EQ(findVoiceKey("color"), nullptr);
  EXPECT_EQ(findVoiceKey("hex"), nullptr);  // an option only
}

}  // namespace
}  // namespace wiretune
