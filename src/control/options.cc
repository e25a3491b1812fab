#include "control/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "capture/datagram_socket.h"
#include "control/dialog.h"
#include "control/input_table.h"
#include "control/instruments.h"

namespace wiretune {
namespace {

constexpr const char* kDescription =
    "wiretune plays network traffic as music: it captures packets and plays "
    "a General MIDI note chosen from the bytes of each one.\n\n"
    "With no arguments it opens MIDI output port 0, asks for an instrument, "
    "lists the network adapters and asks which to hear and how. With two "
    "or more arguments the second names the adapter (the others are "
    "ignored). With --sflow it hears the packets that switches and hosts "
    "sample and send as sFlow instead.";

constexpr const char* kFooter =
    "Exit status:\n"
    "  0    capture ended, or a listing was printed\n"
    "  1    the MIDI output could not be made, no MIDI output port exists\n"
    "       to play to (or to list) or could be opened, an output failed,\n"
    "       stopped responding for 3 s or lost its JACK server, standard\n"
    "       output could not be written, listing adapters failed, the input\n"
    "       ended at a prompt, or an option's value was refused (filter,\n"
    "       voice, port, output file, OSC target)\n"
    "  2    the command line could not be parsed, or an option lacks\n"
    "       another it needs (--speed without --timing capture, say)\n"
    "  255  no adapter, adapter number out of range, the adapter, file or\n"
    "       sFlow port could not be opened, no sFlow datagram could be read\n"
    "       from a capture of them, or reading packets failed\n"
    "  128+N  interrupted by signal N (130 for Ctrl-C, 143 for SIGTERM, 141\n"
    "       when standard output was closed)\n";

// A count as numbers are read everywhere else (decimal, as a reply is
// typed), 1 or more; empty otherwise.
std::optional<std::uint64_t> parseCount(const std::string& text) {
  std::size_t at = text.size() > 0 && text[0] == '+' ? 1 : 0;
  // Catches both the empty text and a lone "+", which would otherwise pass the loop without a
  // digit.
  if (at == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const char digit = text[at];
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto next = static_cast<std::uint64_t>(digit - '0');
    // Checks before multiplying, as unsigned overflow would wrap silently. For
    // 18446744073709551616, one past the limit, the value before the last digit is
    // 1844674407370955161, and (UINT64_MAX - 6) / 10 is 1844674407370955160, so it is refused.
    // With a last digit of 5 the bound is 1844674407370955161 and the number fits. Too large a
    // count is thus an error here, not clamped as in addNumber.
    if (value > (UINT64_MAX - next) / 10) return std::nullopt;
    value = value * 10 + next;
  }
  // Zero is refused in any spelling, "000" and "+0" included.
  if (value == 0) return std::nullopt;
  return value;
}

// The ready voices by name (--voices common): a bare name is NAME.voices
// (or NAME) in the folders the ready voices are installed in, or left in
// the source tree for a program run from its build, whatever the current
// directory holds (a folder named common, or an empty file, must not stand
// in for them); `given` as it is when it is a path (it holds a '/':
// ./common names a file here) or no ready voices have the name, for the
// reader to open or to say why not.
std::string findVoicesFile(const std::string& given) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (given.find('/') != std::string::npos) return given;
  const std::string folders = WIRETUNE_VOICES_DIRS;
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const fs::path folder = folders.substr(start, end - start);
    for (const std::string& name : {given + ".voices", given}) {
      if (fs::is_regular_file(folder / name, ignored)) {
        return (folder / name).string();
      }
    }
    start = end + 1;
  }
  return given;
}

// Whether an instrument's name is `drums`, case and spaces around aside.
bool isDrums(const std::string& text) {
  std::string word;
  for (const char c : text) {
    // Drops blanks wherever they stand, also between letters.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word == "drums";
}

// Options given as words, turned into settings once all are read.
struct Words {
  std::optional<std::string> readFile;
  std::optional<std::string> interface;
  // The collectors named, each with its port ("" when given without one).
  std::vector<std::pair<const InputKind*, std::string>> collectors;
  std::string timing;
  std::string unmatched;
  std::string api;
};

// -r, -i, -f, -c, -B, -D and the collectors' options: where packets come
// from, and which.
void addInputOptions(CLI::App& app, Options& options, Words& words) {
  const std::string input = "Input";
  CLI::Option* read =
      app.add_option("-r,--read", words.readFile,
                     "play a capture file (pcap or pcapng) instead of a live "
                     "adapter; - reads it from standard input")
          ->type_name("FILE")
          ->group(input);
  app.add_option("-i,--interface", words.interface,
                 "capture from this live adapter (no list, no dialog)")
      ->type_name("NAME")
      ->excludes(read)
      ->group(input);
  app.add_option("-f,--filter", options.filter,
                 "play only packets that match this capture filter, e.g. "
                 "'udp port 53'")
      ->type_name("EXPR")
      ->group(input);
  app.add_option_function<std::string>(
         "-c,--count",
         [&options](const std::string& text) {
           const std::optional<std::uint64_t> count = parseCount(text);
           if (!count) {
             throw CLI::ValidationError(
                 "--count", "'" + text + "' must be a positive whole number");
           }
           options.count = *count;
         },
         "stop after N packets, as at the end of a capture")
      ->type_name("N")
      ->group(input);
  app.add_option("-B,--buffer-size", options.bufferKiB,
                 "live capture: the kernel's buffer for packets, in KiB "
                 "(default 32768; --sflow: its socket's, default 8192)")
      ->type_name("KIB")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{2097151}))
      ->group(input);
  app.add_flag("-D,--list-interfaces", options.listInterfaces,
               "print the adapter list and exit")
      ->group(input);
  // Each collector of the input table: its port, or, beside -r, nothing.
  for (const InputKind* kind : inputKinds()) {
    if (!kind->option) continue;
    const std::string name = kind->option;
    app.add_option_function<std::string>(
           name,
           [&words, kind, name](const std::string& text) {
             UdpEndpoint endpoint;
             std::string error;
             if (!text.empty() && !parseUdpEndpoint(text, &endpoint, &error)) {
               throw CLI::ValidationError(name, error);
             }
             words.collectors.push_back({kind, text});
           },
           kind->help)
        ->type_name(kind->valueName)
        ->expected(0, 1)
        ->group(input);
  }
}

// The one input the command line names, or why it names none: -r, -i, the
// second positional argument and a collector's option (--sflow), which may
// go together only as "-r FILE --sflow". The list path when they say
// nothing.
std::optional<Input> chooseInput(const Options& options, const Words& words,
                                 std::string* error) {
  if (!words.collectors.empty()) {
    const auto& [kind, port] = words.collectors.front();
    const std::string option = kind->option;
    for (const auto& [other, ignored] : words.collectors) {
      if (other == kind) continue;
      *error = option + " and " + other->option +
               ": a run hears one of them: give one or the other";
      return std::nullopt;
    }
    if (words.readFile) {
      if (!port.empty()) {
        *error = option +
                 ": with -r it takes no port: it reads the capture's "
                 "datagrams";
        return std::nullopt;
      }
      return Input{kind, *words.readFile, true};
    }
    if (words.interface || options.positional.size() >= 2) {
      *error = option + ": it listens for " + kind->heard +
               " instead of capturing on an adapter: give one or the other";
      return std::nullopt;
    }
    if (port.empty()) {
      *error = option + ": give the port to listen on ([ADDR:]PORT; " +
               kind->portHint + "), or -r FILE to read a capture of " +
               kind->datagrams;
      return std::nullopt;
    }
    return Input{kind, port, false};
  }
  if (words.readFile) return captureFileInput(*words.readFile);
  if (words.interface) return adapterInput(*words.interface);
  // With two or more positional arguments the second names the adapter.
  if (options.positional.size() >= 2) {
    return adapterInput(options.positional[1]);
  }
  return adapterInput("");
}

// One sound option of the table's (voice_keys.h): its value read by the
// row into the options' keys, as a voice's key of that name would be.
void addSoundOption(CLI::App& app, Options& options, const VoiceKey& row,
                    const std::string& group) {
  const std::string name = row.option;
  CLI::Option* option;
  if (!row.valueName) {
    option = app.add_flag_callback(
        name,
        [&options, &row] {
          std::string ignored;
          row.read("", &options.keys, &ignored);
        },
        row.help);
  } else {
    option = app.add_option_function<std::string>(
        name,
        [&options, &row, name](const std::string& text) {
          std::string error;
          if (!row.read(text, &options.keys, &error)) {
            throw CLI::ValidationError(name + error);
          }
        },
        row.help);
    if (row.choices) option->check(CLI::IsMember(row.choices()));
    option->type_name(row.valueName);
  }
  option->group(group);
}

// How packets sound, as the dialog would ask: --instrument, then the
// table's options in the order --help lists them, --show among them.
void addSoundOptions(CLI::App& app, Options& options) {
  const std::string sound = "Sound";
  app.add_option_function<std::string>(
         "--instrument",
         [&options](const std::string& text) {
           options.instrument = parseWholeNumber(text);
           if (options.instrument) return;
           // In a voice, drums are the kit on channel 10; as the default
           // voice's instrument the name would pick Steel Drums, which is
           // surely not what was meant.
           if (isDrums(text)) {
             throw CLI::ValidationError(
                 "--instrument",
                 "drums are no instrument of the list (Steel Drums is 115): "
                 "the kit on channel 10 plays as a drum voice, --voice "
                 "'drums: FILTER' (every packet: --voice 'drums: len >= 0')");
           }
           std::string error;
           const std::optional<int> program = findInstrument(text, &error);
           if (!program) throw CLI::ValidationError("--instrument", error);
           options.instrument = *program + 1;
         },
         "instrument 1-128 as in the list, or its name (skips its prompt; "
         "the drum kit is a voice: --voice 'drums: FILTER')")
      ->type_name("N|NAME")
      ->group(sound);
  std::vector<const VoiceKey*> rows;
  for (const VoiceKey& row : voiceKeys()) {
    if (row.option) rows.push_back(&row);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const VoiceKey* a, const VoiceKey* b) {
                     return a->helpPlace < b->helpPlace;
                   });
  bool shown = false;
  for (const VoiceKey* row : rows) {
    if (!shown && row->helpPlace > kShowPlace) {
      app.add_flag("--show", options.show,
                   "print a line per packet as it plays: when it was "
                   "captured, where it was sampled (--sflow), what it is, "
                   "and the notes it plays")
          ->group(sound);
      shown = true;
    }
    addSoundOption(app, options, *row, sound);
  }
}

// A repeatable option takes one value each time it is given: left to itself
// the parser would take every word after it, the adapter's too.
CLI::Option* oneValueEachTime(CLI::Option* option) {
  // In "--voice V x eth0" only V becomes a voice, while x and eth0 stay positional arguments.
  // TakeAll keeps the values of all occurrences together.
  return option->expected(1)->allow_extra_args(false)->multi_option_policy(
      CLI::MultiOptionPolicy::TakeAll);
}

// A speed is a finite number above 0.
const CLI::Validator kSpeed(
    [](std::string& text) -> std::string {
      double value = 0;
      if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) ||
          value <= 0) {
        return "must be a number above 0";
      }
      return "";
    },
    // No description: the value's name, F, says it in --help.
    "");

// When packets play.
void addTimeOptions(CLI::App& app, Options& options, Words& words) {
  const std::string time = "Time";
  app.add_option("--timing", words.timing,
                 "delay: each packet as soon as the one before has played "
                 "(the default); capture: each at its capture time, from the "
                 "first packet's (a capture file only)")
      ->check(CLI::IsMember({"delay", "capture"}))
      ->type_name("HOW")
      ->group(time);
  // Stored as tempo, not as settings.speed: that field holds the pause which --delay sets.
  app.add_option("--speed", options.tempo,
                 "with --timing capture: play F times as fast (2 twice as "
                 "fast, 0.1 ten times slower)")
      ->check(kSpeed)
      ->type_name("F")
      ->group(time);
  // The range starts at 1, so 0 is refused and cannot be used to mean no limit. The same holds for
  // --max-lag.
  app.add_option("--max-gap", options.maxGapMs,
                 "with --timing capture: shorten any silence longer than MS "
                 "to MS")
      ->check(CLI::Range(std::uint32_t{1}, UINT32_MAX))
      ->type_name("MS")
      ->group(time);
  app.add_option("--max-lag", options.maxLagMs,
                 "skip a packet whose turn comes more than MS after it was "
                 "captured (live) or due (--timing capture), to stay current")
      ->check(CLI::Range(std::uint32_t{1}, UINT32_MAX))
      ->type_name("MS")
      ->group(time);
}

// Each kind of traffic its own sound.
void addVoiceOptions(CLI::App& app, Options& options, Words& words) {
  const std::string voices = "Voices";
  oneValueEachTime(
      app.add_option(
          "--voice", options.voices,
          "a kind of traffic with a sound of its own: 'SOUND "
          "[name=N velocity=V skip=N scale=S delay=MS range=LOW-HIGH "
          "length=MS max-rate=N pan=L64..C..R63]: FILTER', "
          "SOUND an instrument (number or name) or drums; repeatable, "
          "the first that matches a packet plays it; with --sflow, "
          "agent=ADDR and interface=N choose samples by where they were "
          "seen"))
      ->type_name("VOICE")
      ->group(voices);
  app.add_option("--voices", options.voicesFile,
                 "read voices from a file, one a line ('#' starts a "
                 "comment); they come before --voice's. 'common' names the "
                 "ready voices")
      ->type_name("FILE")
      ->group(voices);
  app.add_option("--unmatched", words.unmatched,
                 "packets no voice matches: play (on the default voice, the "
                 "default) or silent")
      ->check(CLI::IsMember({"play", "silent"}))
      ->type_name("WHAT")
      ->group(voices);
}

// Where the music goes: the MIDI port (the default output) and its
// options, then the other outputs under a heading of their own, as they
// play instead of the port or beside it.
void addOutputOptions(CLI::App& app, Options& options, Words& words) {
  const std::string portGroup = "MIDI port (the default output)";
  const std::string output =
      "Outputs (instead of the port; beside it when a port option is given)";
  app.add_option("--midi-api", words.api,
                 "MIDI back end: alsa or jack (default: the library's "
                 "choice)")
      ->check(CLI::IsMember({"alsa", "jack"}))
      ->type_name("API")
      ->group(portGroup);
  CLI::Option* port =
      app.add_option("-p,--port", options.port,
                     "open this output port instead of port 0: a number, or "
                     "(part of) its name")
          ->type_name("PORT")
          ->group(portGroup);
  app.add_option("--virtual", options.virtualPort,
                 "open a virtual output port of this name for synthesizers "
                 "to connect to")
      ->type_name("NAME")
      ->excludes(port)
      ->group(portGroup);
  app.add_flag("--list-ports", options.listPorts,
               "print the MIDI output ports and exit")
      ->group(portGroup);
  // The outputs of the table, one option each, remembered in the order
  // they are given.
  for (const OutputKind& kind : outputKinds()) {
    std::vector<RequestedOutput>& outputs = options.outputs;
    CLI::Option* option;
    if (kind.valueName) {
      option = app.add_option_function<std::string>(
                      kind.option,
                      [&outputs, &kind](const std::string& value) {
                        outputs.push_back({&kind, value});
                      },
                      kind.help)
                   ->type_name(kind.valueName);
      if (kind.repeatable) oneValueEachTime(option);
    } else {
      option = app.add_flag_callback(
          kind.option,
          [&outputs, &kind] {
            outputs.push_back({&kind, ""});
          },
          kind.help);
    }
    option->trigger_on_parse()->group(output);
  }
  app.add_option("--soundfont", options.soundFont,
                 std::string("General MIDI SoundFont for the built-in "
                             "synthesizer (default ") +
                     kDefaultSoundFontPath + ")")
      ->type_name("PATH")
      ->group(output);
  app.add_flag("--osc-bytes", options.oscBytes,
               "with --osc, each packet's message carries its bytes")
      ->group(output);
  CLI::Option* webHost =
      app.add_option("--web-host", options.webHosts,
                     "with --web, a name the page may be opened by besides "
                     "localhost and its address (a tunnel's, a DNS name); "
                     "repeatable")
          ->type_name("NAME")
          ->group(output);
  oneValueEachTime(webHost);
  app.add_flag("--web-now", options.webNow,
               "with --web and a capture file, play at once rather than "
               "wait for the first page to listen")
      ->group(output);
}

// Options that mean nothing without another, or with the input given:
// what they need, or null when all is well. Listings play nothing, and
// their options are not looked at.
const char* needsAnother(const CLI::App& app, const Options& options) {
  if (options.listInterfaces || options.listPorts) return nullptr;
  if (!options.captureTiming && app.count("--speed") > 0) {
    return "--speed needs --timing capture: it scales the capture's own "
           "times, which only --timing capture plays at";
  }
  if (!options.captureTiming && app.count("--max-gap") > 0) {
    return "--max-gap needs --timing capture: it shortens the capture's own "
           "silences, which only --timing capture plays";
  }
  if (options.captureTiming && options.input.live()) {
    return "--timing capture needs a capture file (-r): live packets play as "
           "they arrive";
  }
  const bool web =
      std::any_of(options.outputs.begin(), options.outputs.end(),
                  [](const RequestedOutput& output) {
                    return std::string(output.kind->option) == "--web";
                  });
  if (!web && app.count("--web-host") > 0) {
    return "--web-host needs --web: it names the page's server";
  }
  if (!web && options.webNow) {
    return "--web-now needs --web: without a page there is nobody to wait "
           "for";
  }
  return nullptr;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv,
                             Options& options, std::ostream& out,
                             std::ostream& err) {
  CLI::App app(kDescription, "wiretune");
  app.footer(kFooter);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "wiretune: " + std::string(error.what()) + " (see --help)\n";
  });
  app.set_version_flag("--version", std::string("wiretune ") + kVersion);
  app.get_formatter()->column_width(28);

  app.add_option("arguments", options.positional,
                 "with two or more, the second names the adapter")
      ->type_name("ARG");

  Words words;
  addInputOptions(app, options, words);
  addSoundOptions(app, options);
  addTimeOptions(app, options, words);
  addVoiceOptions(app, options, words);
  addOutputOptions(app, options, words);
  app.add_option("-Z,--user", options.user,
                 "once the adapter is open, give up root and run on as this "
                 "user (written files become theirs)")
      ->type_name("NAME");
  app.add_flag("-v,--verbose", options.verbose,
               "report the port in use, whether pauses end at real-time "
               "priority, and a summary at the end");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 answers --help and --version by "failing" with status 0.
    const int status = app.exit(error, out, err);
    return status == 0 ? CommandLine::kAnswered : CommandLine::kRefused;
  }
  if (options.voicesFile)
    options.voicesFile = findVoicesFile(*options.voicesFile);
  // The input, once: a file, an adapter by name, a collector or a capture
  // of its datagrams, or the list to pick from.
  std::string error;
  const std::optional<Input> input = chooseInput(options, words, &error);
  if (!input) {
    err << "wiretune: " << error << " (see --help)\n";
    return CommandLine::kRefused;
  }
  options.input = *input;
  options.silenceUnmatched = words.unmatched == "silent";
  options.captureTiming = words.timing == "capture";
  if (const char* refusal = needsAnother(app, options)) {
    err << "wiretune: " << refusal << " (see --help)\n";
    return CommandLine::kRefused;
  }
  if (!words.api.empty()) {
    options.midiApiGiven = true;
    options.midiApi = words.api == "alsa" ? MidiApi::kAlsa : MidiApi::kJack;
  }
  return CommandLine::kRun;
}

}  // namespace wiretune
