/*
 * Feeds made-up command lines to parseCommandLine and checks what comes back: the status, the
 * filled Options, and the text written to the two streams. The tests go through one helper that
 * gathers these into a single value, and many are tables pairing a list of words with its expected
 * result. Each parse starts from fresh Options and fresh streams, so cases leave nothing behind
 * for one another. The test of the ready voices is the one that changes process state, the working
 * directory, and it puts that back at its end. Several tables spell out refusals word for word, so
 * rewording a message in the parser means changing it here too.
 */
#include "control/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "capture/sflow/sflow_input.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

// What one parse left behind, held by value so that a test can read the options and both texts
// after the streams are gone.
struct Parsed {
  CommandLine status;
  Options options;
  std::string out;
  std::string err;
};

// Takes the words by value because it changes the list before handing it on. No null pointer
// follows the last word, as one would in main's argv, so the count passed along is what marks the
// end.
Parsed parse(std::vector<const char*> args) {
  // The program's own name goes into argv[0], so the tests list just the words a user types after
  // it.
  args.insert(args.begin(), "wiretune");
  Parsed parsed;
  std::ostringstream out, err;
  parsed.status = parseCommandLine(static_cast<int>(args.size()), args.data(),
                                   parsed.options, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// The first positional word alone names no adapter, the second does, and further ones change
// nothing. An adapter given with -i wins over the second positional: "--interface lo x eth0" hears
// lo.
TEST(OptionsTest, PositionalArgumentsFollowTheAdapterRule) {
  struct Case {
    std::vector<const char*> args;
    std::optional<std::string> adapter;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"x"}, std::nullopt},
      {{"x", "eth0"}, "eth0"},
      {{"x", "eth0", "more", "still"}, "eth0"},
      {{"-i", "lo"}, "lo"},
      {{"--interface", "lo", "x", "eth0"}, "lo"},
      // Repeatable options take one value each time, not the words after.
      {{"--voice", "flute: udp", "x", "eth0"}, "eth0"},
      {{"--osc", "57120", "x", "eth0"}, "eth0"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.status, CommandLine::kRun) << parsed.err;
    const Input& input = parsed.options.input;
    // Kinds are compared by address, each being one shared object. An input that is to be chosen
    // from the list counts as no adapter here, which is what the cases expecting nullopt check.
    EXPECT_EQ(input.kind == &kAdapterInput && !input.chosenFromList()
                  ? std::optional<std::string>(input.name)
                  : std::nullopt,
              c.adapter);
  }
  // Repeated --voice options add up in the order given; a later one does not replace an earlier
  // one.
  EXPECT_EQ(parse({"--voice", "a: udp", "--voice", "b: tcp", "x", "lo"})
                .options.voices,
            (std::vector<std::string>{"a: udp", "b: tcp"}));
}

// Values out of a setting's range must survive parsing, since clamping comes later: instrument 200
// and delay -5 are kept as they are. One long command line also shows that short and long options
// mix freely.
TEST(OptionsTest, SettingsAreTakenAsTyped) {
  const Parsed parsed =
      parse({"-r",    "cap.pcap",   "--instrument", "200",    "--delay",
             "-5",    "--velocity", "99999999999",  "--skip", "3",
             "--hex", "--scale",    "plain",        "-f",     "udp port 53",
             "-c",    "7",          "--midi-api",   "jack",   "-p",
             "synth", "-v"});
  // Fatal on failure, since after a refusal the options may be half filled and the checks below
  // would only add noise.
  ASSERT_EQ(parsed.status, CommandLine::kRun) << parsed.err;
  const Options& options = parsed.options;
  EXPECT_EQ(options.input.kind, &kCaptureFileInput);
  EXPECT_TRUE(options.input.recording);
  EXPECT_EQ(options.input.name, "cap.pcap");
  EXPECT_EQ(options.instrument, 200);
  EXPECT_EQ(options.keys.settings.delayMs, -5);
  // 99999999999 does not fit 32 bits, so it is held at the largest signed value, 2147483647,
  // rather than refused or wrapped round.
  EXPECT_EQ(options.keys.settings.velocity, 2147483647);
  EXPECT_EQ(options.keys.settings.skip, 3);
  // A switch stored as a number: 1 is on, and the field is left unset when --hex is not given, so
  // a voice's own key can be told from none. The player compares it with 1 as well.
  EXPECT_EQ(options.keys.settings.hex, 1);
  EXPECT_EQ(options.keys.settings.scale, 0);
  EXPECT_EQ(options.filter, "udp port 53");
  EXPECT_EQ(options.count, 7u);
  // Kept apart from the API's value, because naming an API is by itself enough for wantsPort() to
  // ask for a port.
  EXPECT_TRUE(options.midiApiGiven);
  EXPECT_EQ(options.midiApi, MidiApi::kJack);
  EXPECT_EQ(options.port, "synth");
  EXPECT_TRUE(options.verbose);
  EXPECT_TRUE(options.wantsPort());
}

// Without the options the limits stay empty, which differs from any value a user could type.
TEST(OptionsTest, TheDefaultVoicesListeningIsGivenOnlyWhenAsked) {
  EXPECT_FALSE(parse({}).options.keys.limits.range);
  const Parsed parsed =
      parse({"--range", "C3-C6", "--length", "500", "--max-rate", "2.5"});
  ASSERT_EQ(parsed.status, CommandLine::kRun) << parsed.err;
  const VoiceLimits& listening = parsed.options.keys.limits;
  // Notes count twelve to the octave with C3 at 48, so C6, three octaves up, is 48 + 36 = 84.
  EXPECT_EQ(listening.range->low, 48);
  EXPECT_EQ(listening.range->high, 84);
  EXPECT_EQ(*listening.lengthMs, 500u);
  // 2.5 has an exact binary form, so comparing for equality is sound here; a value such as 2.6
  // would depend on rounding.
  EXPECT_EQ(*listening.maxRate, 2.5);
}

TEST(OptionsTest, TheReadyVoicesAreFoundByName) {
  const std::optional<std::string> common =
      parse({"--voices", "common"}).options.voicesFile;
  // The lines below dereference the path, so an empty one must end the test here.
  ASSERT_TRUE(common);
  // Only the last part of the path is compared, as the folder depends on where the ready voices
  // are found.
  EXPECT_EQ(std::filesystem::path(*common).filename(), "common.voices");
  EXPECT_TRUE(std::filesystem::is_regular_file(*common)) << *common;
  // A path, or a name no ready voices have, is the user's own.
  for (const char* own : {"./common", "mine.voices", "/tmp/common"}) {
    EXPECT_EQ(parse({"--voices", own}).options.voicesFile, own);
  }

  // Nor does a folder or a file named common in the current directory
  // stand in for them: ./common names that.
  ScratchDirectory directory;
  // The working directory belongs to the whole process, so later tests would resolve relative
  // paths in the scratch folder if it were not restored. The checks until then are EXPECT, not
  // ASSERT, so that a failed one still reaches the restoring line.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(directory.file("."));
  std::filesystem::create_directory("common");
  EXPECT_EQ(parse({"--voices", "common"}).options.voicesFile, common);
  // The folder has to go first: a file of the same name cannot be created while it stands.
  std::filesystem::remove("common");
  std::ofstream("common").close();
  EXPECT_EQ(parse({"--voices", "common"}).options.voicesFile, common);
  EXPECT_EQ(parse({"--voices", "./common"}).options.voicesFile, "./common");
  std::filesystem::current_path(before);
}

// No output at all falls back to a port. Once a file or the synthesizer is named, outputs is no
// longer empty and the port is dropped, until --virtual asks for one again.
TEST(OptionsTest, FileOutputsAloneNeedNoPort) {
  EXPECT_TRUE(parse({}).options.wantsPort());
  EXPECT_FALSE(parse({"--wav", "a.wav"}).options.wantsPort());
  EXPECT_FALSE(parse({"--midi-file", "a.mid", "--synth"}).options.wantsPort());
  EXPECT_TRUE(
      parse({"--midi-file", "a.mid", "--virtual", "x"}).options.wantsPort());
}

TEST(OptionsTest, RefusedCommandLines) {
  // Besides plain nonsense these hold values that read as numbers but lie outside the range, such
  // as a speed of nan or inf, a range whose low end is above its high end (84 to 48), and pairs of
  // options that exclude each other.
  const std::vector<std::vector<const char*>> cases = {
      {"--delay", "soon"},
      {"--scale", "major"},
      {"--midi-api", "coreaudio"},
      {"-c", "0"},
      {"-c", "0x10"},
      {"-c", "-3"},
      {"--instrument", "0x10"},
      {"-c", ""},
      {"-r", "a", "-i", "b"},
      {"--port", "1", "--virtual", "v"},
      {"--no-such-option"},
      {"--speed", "0"},
      {"--speed", "nan"},
      {"--speed", "inf"},
      {"--speed", "-2"},
      {"--range", "C6-C3"},
      {"--range", "loud"},
      {"--length", "0"},
      {"--max-rate", "0"},
  };
  for (const auto& args : cases) {
    const Parsed parsed = parse(args);
    EXPECT_EQ(parsed.status, CommandLine::kRefused) << args[0];
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(parsed.err.rfind("wiretune: ", 0), 0u) << parsed.err;
    EXPECT_EQ(parsed.out, "");
  }
}

// Options that mean nothing without another, or with the input given, are
// refused as a command line that cannot be parsed, saying what they need:
// taken silently they would be heard to do nothing.
TEST(OptionsTest, OptionsThatNeedOthersSayWhat) {
  struct Case {
    std::vector<const char*> args;
    const char* err;  // "" when the command line runs
  };
  // Words 0 to 3 form a command line that is valid by itself; a case below extends it with the
  // options that need --timing capture.
  const char* const timedFile[] = {"-r", "a.pcap", "--timing", "capture"};
  const Case cases[] = {
      {{"--instrument", "drums"},
       "wiretune: --instrument: drums are no instrument of the list (Steel "
       "Drums is 115): the kit on channel 10 plays as a drum voice, --voice "
       "'drums: FILTER' (every packet: --voice 'drums: len >= 0') (see "
       "--help)\n"},
      {{"--instrument", " Drums "},
       "wiretune: --instrument: drums are no instrument of the list (Steel "
       "Drums is 115): the kit on channel 10 plays as a drum voice, --voice "
       "'drums: FILTER' (every packet: --voice 'drums: len >= 0') (see "
       "--help)\n"},
      {{"--instrument", "steel drums", "-r", "a.pcap"}, ""},
      {{"-r", "a.pcap", "--speed", "2"},
       "wiretune: --speed needs --timing capture: it scales the capture's "
       "own times, which only --timing capture plays at (see --help)\n"},
      {{"-r", "a.pcap", "--timing", "delay", "--max-gap", "100"},
       "wiretune: --max-gap needs --timing capture: it shortens the "
       "capture's own silences, which only --timing capture plays (see "
       "--help)\n"},
      {{timedFile[0], timedFile[1], timedFile[2], timedFile[3], "--speed", "2",
        "--max-gap", "100"},
       ""},
      {{"-r", "-", "--timing", "capture"}, ""},
      {{"-i", "eth0", "--timing", "capture"},
       "wiretune: --timing capture needs a capture file (-r): live packets "
       "play as they arrive (see --help)\n"},
      {{"x", "eth0", "--timing", "capture"},
       "wiretune: --timing capture needs a capture file (-r): live packets "
       "play as they arrive (see --help)\n"},
      {{"--timing", "capture"},
       "wiretune: --timing capture needs a capture file (-r): live packets "
       "play as they arrive (see --help)\n"},
      // Listings play nothing: their options are not looked at.
      {{"-D", "--speed", "2"}, ""},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.args);
    // Labels a failure with the case's first two words, so each case in the table needs at least
    // two.
    const std::string given = c.args[0] + std::string(" ") + c.args[1];
    EXPECT_EQ(parsed.err, c.err) << given;
    // An empty expected text starts with the terminating zero, which reads as false and so expects
    // kRun; other texts expect a refusal.
    EXPECT_EQ(parsed.status, *c.err ? CommandLine::kRefused : CommandLine::kRun)
        << given;
  }
}

// Messages name the long option even when the short one was typed: -c is reported as --count.
TEST(OptionsTest, NumbersFollowOneRuleAndSaySo) {
  struct Case {
    std::vector<const char*> args;
    const char* err;
  };
  const Case cases[] = {
      {{"-c", "0"},
       "wiretune: --count: '0' must be a positive whole number (see --help)\n"},
      {{"-c", "0x10"},
       "wiretune: --count: '0x10' must be a positive whole number (see "
       "--help)\n"},
      // Not a number, so a name; and no instrument bears it.
      {{"--instrument", "0x10"},
       "wiretune: --instrument: no instrument is named like '0x10' (see the "
       "list: the instrument prompt's 0) (see --help)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.args).err, c.err) << c.args[1];
  }
  EXPECT_EQ(parse({"-c", "16"}).options.count, 16u);
  EXPECT_EQ(parse({"-c", "+16"}).options.count, 16u);
  // The largest 64-bit unsigned value, 2^64 - 1, still parses exactly.
  EXPECT_EQ(parse({"-c", "18446744073709551615"}).options.count,
            18446744073709551615u);
}

// --sflow listens on a port, or with -r (and no value) reads a capture of
// sFlow datagrams; every other combination, and any port or address that
// is not one, is refused before anything runs.
TEST(OptionsTest, SflowListensOrReadsACaptureOfItsDatagrams) {
  struct Good {
    std::vector<const char*> args;
    bool recording;  // a capture of its datagrams, or the collector
    const char* name;
  };
  // The value of --sflow is optional: a following word that begins with '-', as in "--sflow -r
  // ovs.pcap", is read as the next option and not as a port.
  const Good good[] = {
      {{"--sflow", "6343"}, false, "6343"},
      {{"--sflow", "127.0.0.1:16343"}, false, "127.0.0.1:16343"},
      {{"--sflow", "[::1]:6343", "--voice", "cello agent=10.0.0.2: tcp"},
       false,
       "[::1]:6343"},
      {{"--sflow=65535"}, false, "65535"},
      {{"-r", "ovs.pcap", "--sflow"}, true, "ovs.pcap"},
      {{"--sflow", "-r", "ovs.pcap"}, true, "ovs.pcap"},
      {{"--sflow", "--read", "-"}, true, "-"},
  };
  for (const Good& c : good) {
    const Parsed parsed = parse(c.args);
    ASSERT_EQ(parsed.status, CommandLine::kRun) << c.args[0] << parsed.err;
    // The kind stays sFlow even with -r; recording alone tells a capture of datagrams from the
    // collector's port, and name then holds the file or the address as typed.
    EXPECT_EQ(parsed.options.input.kind, &kSflowInput) << c.args[1];
    EXPECT_EQ(parsed.options.input.recording, c.recording) << c.args[1];
    EXPECT_EQ(parsed.options.input.name, c.name) << c.args[1];
  }

  struct Bad {
    std::vector<const char*> args;
    const char* err;
  };
  // Port and address part at the last colon, so '::1:6343' is reported as the address '::1'
  // lacking its brackets. 0 and 65536 lie just outside either end of the valid ports.
  const Bad bad[] = {
      {{"--sflow"},
       "--sflow: give the port to listen on ([ADDR:]PORT; agents send to "
       "6343), or -r FILE to read a capture of sFlow datagrams"},
      {{"--sflow", "0"}, "--sflow: '0' is no port (1-65535)"},
      {{"--sflow", "65536"}, "--sflow: '65536' is no port (1-65535)"},
      {{"--sflow", "sflow"}, "--sflow: 'sflow' is no port (1-65535)"},
      {{"--sflow", "10.0.0.1:"}, "--sflow: '' is no port (1-65535)"},
      {{"--sflow", "switch:6343"},
       "--sflow: 'switch' is no IPv4 address nor an IPv6 address in "
       "brackets"},
      {{"--sflow", "::1:6343"},
       "--sflow: '::1' is no IPv4 address nor an IPv6 address in brackets"},
      {{"--sflow", "[10.0.0.1]:6343"},
       "--sflow: '[10.0.0.1]' is no IPv4 address nor an IPv6 address in "
       "brackets"},
      {{"--sflow", "[::1]"},
       "--sflow: '[::1]' names no port after the address ([ADDR]:PORT)"},
      {{"-r", "ovs.pcap", "--sflow", "6343"},
       "--sflow: with -r it takes no port: it reads the capture's datagrams"},
      {{"-i", "eth0", "--sflow", "6343"},
       "--sflow: it listens for agents' datagrams instead of capturing on "
       "an adapter: give one or the other"},
      {{"--sflow", "6343", "x", "eth0"},
       "--sflow: it listens for agents' datagrams instead of capturing on "
       "an adapter: give one or the other"},
  };
  for (const Bad& c : bad) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.status, CommandLine::kRefused) << c.err;
    // The table leaves out the opening and the closing hint common to these refusals; they are
    // added here.
    EXPECT_EQ(parsed.err,
              std::string("wiretune: ") + c.err + " (see --help)\n");
    EXPECT_EQ(parsed.out, "");
  }
}

TEST(OptionsTest, HelpAndVersion) {
  const Parsed help = parse({"--help"});
  EXPECT_EQ(help.status, CommandLine::kAnswered);
  for (const char* text :
       {"--filter", "--count", "--list-interfaces", "--sflow", "--list-ports",
        "--port", "--virtual", "--read", "--synth", "--wav", "--midi-file",
        "Exit status", "255"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // Each option under its heading: the outputs apart from the MIDI port's
  // own options, and each value shown by its name alone, without what the
  // parser knows of it (a check's name, a default).
  std::map<std::string, std::string> heading;
  std::map<std::string, std::string> shown;
  std::istringstream lines(help.out);
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    // A heading is a line that is not indented and ends in a colon; it holds for the options after
    // it until the next one.
    if (!line.empty() && line[0] != ' ' && line.back() == ':') current = line;
    const std::size_t dashes = line.find("--");
    // Option lines have exactly two spaces before the dash, so more deeply indented continuation
    // lines that mention an option are passed over.
    if (line.rfind("  -", 0) != 0 || dashes == std::string::npos) continue;
    // In a line like "  -r, --read FILE", the dashes are at 6 and the end at 12, giving "--read",
    // and the value starts at 13. When the option closes the line, end is npos: the option then
    // runs to the line's end and its value is empty.
    const std::size_t end = line.find_first_of(" ,", dashes);
    const std::string option = line.substr(dashes, end - dashes);
    heading[option] = current;
    const std::size_t value = line.find_first_not_of(' ', end);
    shown[option] = value == std::string::npos
                        ? ""
                        : line.substr(value, line.find(' ', value) - value);
  }
  const std::pair<const char*, const char*> headings[] = {
      {"--synth", "Outputs"},        {"--wav", "Outputs"},
      {"--midi-file", "Outputs"},    {"--picture", "Outputs"},
      {"--osc", "Outputs"},          {"--soundfont", "Outputs"},
      {"--osc-bytes", "Outputs"},    {"--port", "MIDI port"},
      {"--virtual", "MIDI port"},    {"--midi-api", "MIDI port"},
      {"--list-ports", "MIDI port"},
  };
  for (const auto& [option, start] : headings) {
    // Only the heading's start is compared. An option absent from the help gets an empty heading
    // from the map and fails here too.
    EXPECT_EQ(heading[option].rfind(start, 0), 0u)
        << option << " is under " << heading[option];
  }
  const std::pair<const char*, const char*> values[] = {
      {"--speed", "F"}, {"--soundfont", "PATH"}, {"--wav", "FILE"}};
  for (const auto& [option, name] : values) {
    EXPECT_EQ(shown[option], name) << option;
  }
  // A voice's keys, the listening ones among them.
  for (const char* key :
       {"name=", "velocity=", "skip=", "scale=", "delay=", "range=", "length=",
        "max-rate=", "pan=", "agent=", "interface="}) {
    EXPECT_NE(help.out.find(key), std::string::npos) << key;
  }

  const Parsed version = parse({"--version"});
  EXPECT_EQ(version.status, CommandLine::kAnswered);
  // Compared whole, so anything printed besides the name, the version and a newline fails.
  EXPECT_EQ(version.out, std::string("wiretune ") + kVersion + "\n");
}

}  // namespace
}  // namespace wiretune
