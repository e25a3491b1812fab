#include "output/fluid_synth.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/quiet_stderr.h"
#include "midi/midi_decoder.h"

namespace wiretune {
namespace {

// FluidSynth and the dozens of libraries it brings (audio servers, SDL,
// GLib, sound file formats) took two thirds of the program's start-up, on
// every run; only --synth and --wav need them. So the library is loaded on
// first use, and its functions are called through this table.
#define WIRETUNE_FLUID_FUNCTIONS(X)     \
  X(fluid_set_log_function)             \
  X(fluid_is_soundfont)                 \
  X(new_fluid_settings)                 \
  X(delete_fluid_settings)              \
  X(fluid_settings_setnum)              \
  X(fluid_settings_setint)              \
  X(fluid_settings_setstr)              \
  X(fluid_settings_foreach_option)      \
  X(new_fluid_synth)                    \
  X(delete_fluid_synth)                 \
  X(fluid_synth_sfload)                 \
  X(fluid_synth_noteon)                 \
  X(fluid_synth_noteoff)                \
  X(fluid_synth_key_pressure)           \
  X(fluid_synth_cc)                     \
  X(fluid_synth_program_change)         \
  X(fluid_synth_channel_pressure)       \
  X(fluid_synth_pitch_bend)             \
  X(fluid_synth_sysex)                  \
  X(fluid_synth_system_reset)           \
  X(fluid_synth_write_s16)              \
  X(fluid_synth_write_float)            \
  X(fluid_synth_get_active_voice_count) \
  X(new_fluid_audio_driver)             \
  X(delete_fluid_audio_driver)

struct FluidApi {
#define WIRETUNE_DECLARE(name) decltype(&::name) name = nullptr;
  WIRETUNE_FLUID_FUNCTIONS(WIRETUNE_DECLARE)
#undef WIRETUNE_DECLARE
};

// The library, loaded once and kept for the life of the process (its
// threads and log routing may outlive any one synthesizer). Throws
// OutputError when it cannot be loaded.
const FluidApi& fluid() {
  static FluidApi functions;
  static const FluidApi* api = nullptr;
  static std::string failure;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    void* library = dlopen(WIRETUNE_FLUIDSYNTH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      failure = std::string("cannot load FluidSynth: ") + dlerror();
      return;
    }
#define WIRETUNE_RESOLVE(name)                                              \
  functions.name =                                                          \
      reinterpret_cast<decltype(functions.name)>(dlsym(library, #name));    \
  if (functions.name == nullptr && failure.empty()) {                       \
    failure = std::string("cannot load FluidSynth: no ") + #name + " in " + \
              WIRETUNE_FLUIDSYNTH_LIBRARY;                                  \
  }
    WIRETUNE_FLUID_FUNCTIONS(WIRETUNE_RESOLVE)
#undef WIRETUNE_RESOLVE
    if (failure.empty()) api = &functions;
  });
  if (api == nullptr) throw OutputError(failure);
  return *api;
}

// FluidSynth's default gain of 0.2 leaves a single note of the GM SoundFont
// peaking near -28 dBFS, too quiet beside other sound. This lifts it to about
// -14 dBFS, and a run of the ready voices to -6 dBFS or so: as loud as
// people expect music to be, with headroom for the overlapping notes of a
// busy run before the samples clip. (A WAV file is rendered without
// clipping and brought to its level at the end: see wav_output.h.)
constexpr double kGain = 1.0;

// FluidSynth's log is process-wide; so is its routing here. While a
// CapturedErrors lives, the first error is kept for our own message instead
// of being printed.
std::mutex logMutex;
bool capturingErrors = false;
std::string capturedError;

void routeLog(int level, const char* message, void*) {
  if (level != FLUID_PANIC && level != FLUID_ERR) return;
  std::lock_guard<std::mutex> lock(logMutex);
  if (capturingErrors) {
    if (capturedError.empty()) capturedError = message;
    return;
  }
  std::fprintf(stderr, "fluidsynth: %s\n", message);
}

void installLogRouting() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int level = 0; level < LAST_LOG_LEVEL; ++level) {
      fluid().fluid_set_log_function(level, routeLog, nullptr);
    }
  });
}

class CapturedErrors {
 public:
  CapturedErrors() {
    std::lock_guard<std::mutex> lock(logMutex);
    capturingErrors = true;
    capturedError.clear();
  }
  ~CapturedErrors() {
    std::lock_guard<std::mutex> lock(logMutex);
    capturingErrors = false;
  }
  // ": <first error>", or nothing when there was none.
  std::string suffix() {
    std::lock_guard<std::mutex> lock(logMutex);
    return capturedError.empty() ? std::string() : ": " + capturedError;
  }
};

// libjack starts a JACK server of its own when none runs, which takes
// seconds and grabs the sound card; probing must only find one that runs.
// The variable is put back afterwards so a JACK client elsewhere in the
// program behaves as the user set it up.
class NoJackServerStart {
 public:
  NoJackServerStart() : wasSet_(getenv(kName) != nullptr) {
    if (!wasSet_) setenv(kName, "1", 0);
  }
  ~NoJackServerStart() {
    if (!wasSet_) unsetenv(kName);
  }

 private:
  static constexpr char kName[] = "JACK_NO_START_SERVER";
  bool wasSet_;
};

// Audio drivers in the order to try them: the sound servers first, so we
// share the output with other programs, then the sound card itself.
// "file" writes a raw file in the working directory, and "sdl2" needs the
// program to have started SDL, so neither is an audio output here.
std::vector<std::string> audioDriversToTry(fluid_settings_t* settings) {
  std::vector<std::string> available;
  fluid().fluid_settings_foreach_option(
      settings, "audio.driver", &available,
      [](void* data, const char*, const char* option) {
        static_cast<std::vector<std::string>*>(data)->push_back(option);
      });
  std::vector<std::string> ordered;
  for (const char* preferred : {"pulseaudio", "pipewire", "jack", "alsa"}) {
    if (std::find(available.begin(), available.end(), preferred) !=
        available.end()) {
      ordered.push_back(preferred);
    }
  }
  for (const std::string& driver : available) {
    if (driver != "file" && driver != "sdl2" &&
        std::find(ordered.begin(), ordered.end(), driver) == ordered.end()) {
      ordered.push_back(driver);
    }
  }
  return ordered;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

struct FluidSynth::Library {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_audio_driver_t* driver = nullptr;

  ~Library() {
    if (driver) fluid().delete_fluid_audio_driver(driver);
    if (synth) fluid().delete_fluid_synth(synth);
    if (settings) fluid().delete_fluid_settings(settings);
  }
};

FluidSynth::FluidSynth(const std::string& soundFontPath, double sampleRate)
    : soundFontPath_(soundFontPath), library_(new Library) {
  installLogRouting();
  const std::string failure = "cannot load SoundFont " + soundFontPath;
  // errno says what is wrong with a path better than FluidSynth's log does.
  struct stat status;
  if (::stat(soundFontPath.c_str(), &status) != 0 ||
      ::access(soundFontPath.c_str(), R_OK) != 0) {
    throw OutputError(failure + ": " + std::strerror(errno));
  }
  if (S_ISDIR(status.st_mode)) {
    throw OutputError(failure + ": " + std::strerror(EISDIR));
  }
  CapturedErrors errors;
  if (!fluid().fluid_is_soundfont(soundFontPath.c_str())) {
    throw OutputError(failure + ": not a SoundFont file");
  }
  library_->settings = fluid().new_fluid_settings();
  if (library_->settings == nullptr) {
    throw OutputError(failure + errors.suffix());
  }
  fluid().fluid_settings_setnum(library_->settings, "synth.sample-rate",
                                sampleRate);
  fluid().fluid_settings_setnum(library_->settings, "synth.gain", kGain);
  // JACK does not connect a new client to the speakers by itself.
  fluid().fluid_settings_setint(library_->settings, "audio.jack.autoconnect",
                                1);
  fluid().fluid_settings_setstr(library_->settings, "audio.jack.id",
                                "wiretune");
  library_->synth = fluid().new_fluid_synth(library_->settings);
  if (library_->synth == nullptr ||
      fluid().fluid_synth_sfload(library_->synth, soundFontPath.c_str(), 1) ==
          FLUID_FAILED) {
    throw OutputError(failure + errors.suffix());
  }
}

FluidSynth::~FluidSynth() = default;

void FluidSynth::apply(const MidiMessage& message) {
  fluid_synth_t* synth = library_->synth;
  const MidiEvent event = decodeMidi(message);
  const int channel = event.channel;
  // The return codes are not errors worth a word: FluidSynth fails a note-off
  // for a note that no longer sounds, for one.
  switch (event.kind) {
    case MidiKind::kNoteOff:
      fluid().fluid_synth_noteoff(synth, channel, event.data1);
      break;
    case MidiKind::kNoteOn:
      fluid().fluid_synth_noteon(synth, channel, event.data1, event.data2);
      break;
    case MidiKind::kKeyPressure:
      fluid().fluid_synth_key_pressure(synth, channel, event.data1,
                                       event.data2);
      break;
    case MidiKind::kController:
      fluid().fluid_synth_cc(synth, channel, event.data1, event.data2);
      break;
    case MidiKind::kProgram:
      fluid().fluid_synth_program_change(synth, channel, event.data1);
      break;
    case MidiKind::kChannelPressure:
      fluid().fluid_synth_channel_pressure(synth, channel, event.data1);
      break;
    case MidiKind::kPitchBend:
      fluid().fluid_synth_pitch_bend(synth, channel,
                                     event.data1 | event.data2 << 7);
      break;
    case MidiKind::kSysex: {
      // FluidSynth wants the bytes between F0 and F7; it acts on the
      // tuning and reset messages it knows and ignores the rest.
      const int length =
          static_cast<int>(message.size()) - (message.back() == 0xF7 ? 2 : 1);
      if (length > 0) {
        fluid().fluid_synth_sysex(
            synth, reinterpret_cast<const char*>(message.data() + 1), length,
            nullptr, nullptr, nullptr, 0);
      }
      break;
    }
    case MidiKind::kSystem:
      if (message[0] == 0xFF) fluid().fluid_synth_system_reset(synth);
      break;
    case MidiKind::kNone:
    case MidiKind::kData:
      break;
  }
}

void FluidSynth::render(std::int16_t* samples, int frames) {
  fluid().fluid_synth_write_s16(library_->synth, frames, samples, 0, 2, samples,
                                1, 2);
}

void FluidSynth::render(float* samples, int frames) {
  fluid().fluid_synth_write_float(library_->synth, frames, samples, 0, 2,
                                  samples, 1, 2);
}

int FluidSynth::activeVoices() {
  return fluid().fluid_synth_get_active_voice_count(library_->synth);
}

std::string FluidSynth::startAudio() {
  stopAudio();
  const std::vector<std::string> drivers =
      audioDriversToTry(library_->settings);
  NoJackServerStart noJackServerStart;
  // Each driver that fails says why in the log; the one line below says it
  // for all of them.
  QuietStderr quiet;
  CapturedErrors errors;
  for (const std::string& driver : drivers) {
    fluid().fluid_settings_setstr(library_->settings, "audio.driver",
                                  driver.c_str());
    library_->driver =
        fluid().new_fluid_audio_driver(library_->settings, library_->synth);
    if (library_->driver != nullptr) return driver;
  }
  // Where none answers (a server without sound, a container) the next step
  // is named: a file instead, or a sound server to install and start.
  throw OutputError("no audio output to play on (tried " + joined(drivers) +
                    "): --wav FILE renders to a file instead; to hear it "
                    "here, start a sound server (Debian's pipewire-pulse or "
                    "pulseaudio package) or a JACK server");
}

void FluidSynth::stopAudio() {
  if (library_->driver == nullptr) return;
  fluid().delete_fluid_audio_driver(library_->driver);
  library_->driver = nullptr;
}

}  // namespace wiretune
