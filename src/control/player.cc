// A run, top to bottom: playRun tells it one step a line, and the steps
// below it do their work and answer with plain outcomes, which only this
// file turns into the exit status. runPlayer holds the one catch, for what
// an output throws, and goes on to the end that follows an output failure.
#include "control/player.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "capture/capture_phase.h"
#include "control/dialog.h"
#include "control/port_choice.h"
#include "control/progress.h"
#include "control/run.h"
#include "midi/message_stream.h"

namespace wiretune {
namespace {

// -Z: the account is looked up before anything plays, so a mistake in its
// name costs nothing.
bool findUser(Run& run) {
  const Options& options = run.options;
  if (!options.user) return true;
  std::string error = "not supported here";
  if (run.platform.findAccount) {
    run.account = run.platform.findAccount(*options.user, &error);
  }
  if (!run.account || !run.platform.becomeAccount) {
    reportOurs(run.console,
               "cannot become user " + *options.user + ": " + error);
    return false;
  }
  // Written files are named and renamed into place at the end, by the user
  // by then: the user tries it now, beside each, or a run could play to its
  // end and lose them.
  if (!run.platform.accountMayWrite) return true;
  std::string refused;
  for (const auto& [option, path] : outputFiles(options)) {
    std::string reason;
    if (run.platform.accountMayWrite(*run.account, path, &reason)) continue;
    std::string directory =
        std::filesystem::path(resolveTarget(path)).parent_path().string();
    if (directory.empty()) directory = ".";
    refused += (refused.empty() ? "" : ", ") + option + " " + path + " (in " +
               directory + ": " + reason + ")";
  }
  if (refused.empty()) return true;
  reportOurs(run.console, "cannot become user " + *options.user +
                              ": it may not write " + refused);
  return false;
}

// Whether the instrument is asked for: not when an option names it, nor
// when voices set the sounds (the default voice is then the first
// instrument, Acoustic Grand, unless --instrument says otherwise).
bool asksForInstrument(const Options& options) {
  return !options.instrument && !options.voicesFile && options.voices.empty();
}

// When the capture arrives on standard input, the prompts need the
// terminal.
bool findDialog(Run& run) {
  const Options& options = run.options;
  if (options.input.standardInput() && asksForInstrument(options)) {
    run.terminal =
        run.platform.openTerminal ? run.platform.openTerminal() : nullptr;
    if (!run.terminal) {
      reportOurs(run.console,
                 "the capture comes from standard input and there is no "
                 "terminal to answer the instrument prompt; give "
                 "--instrument N");
      return false;
    }
  }
  run.dialog.emplace(Console{run.terminal ? *run.terminal : run.console.in,
                             run.console.out, run.console.err});
  return true;
}

// The instrument from --instrument or the prompt; empty when the input
// ended (or an interrupt came) first.
std::optional<int> chooseInstrument(Run& run) {
  if (run.options.instrument) return programFromReply(*run.options.instrument);
  if (!asksForInstrument(run.options)) return 0;
  return promptInstrument(*run.dialog);
}

// Live pauses end at real-time priority where the system allows it.
void askForRealTime(Run& run) {
  Platform& platform = run.platform;
  if (run.rendering || !platform.wakeAtRealTimePriority) return;
  std::string error;
  const bool granted = platform.wakeAtRealTimePriority(&error);
  if (run.options.verbose) {
    reportOurs(run.console, granted ? "pauses end at real-time priority"
                                    : "no real-time priority: " + error);
  }
}

// A capture heard in a browser (--web) waits until a page listens, so that
// the listener hears it from its start; live traffic waits for nobody, nor
// does a run told --web-now. False when an interrupt ended the wait.
bool awaitListener(Run& run) {
  if (run.awaited.empty() || !run.options.input.recorded() ||
      run.options.webNow) {
    return true;
  }
  const auto listened = [&run] {
    for (const auto& [heard, waiting] : run.awaited) {
      if (heard()) return true;
    }
    return false;
  };
  if (listened()) return true;
  reportOurs(run.console, run.awaited.front().second);
  constexpr std::uint32_t kLookEveryMs = 20;
  while (!listened()) {
    if (run.platform.interruptSignal) return false;
    run.clock.pause(kLookEveryMs);
  }
  return true;
}

// On the command line's path nothing asks for the settings: these are its
// defaults, under whatever the options say. The list path's dialog fills
// in what the options leave out.
void presetSettings(Run& run) {
  run.settings = overridden(PlaybackSettings{}, run.options.keys.settings);
}

// A capture file or the collector's port is opened, and the filters
// compiled, before anything plays, so that a mistake in either costs
// nothing. Empty when that went well; else the result that ends the run.
std::optional<CaptureResult> prepareCapture(Run& run) {
  const Options& options = run.options;
  CaptureRequest& request = run.request;
  request.input = options.input;
  request.interrupted = &run.platform.interruptSignal;
  request.filter = options.filter;
  request.count = options.count;
  request.bufferBytes = options.bufferKiB * 1024;
  CaptureResult result;
  if (request.input.openedFirst()) {
    run.opened = openCapture(request, request.input.name, run.seams(), &result);
    // Nothing is set up for the voices yet: those the input cannot have
    // leave the run.
    if (run.opened && chooseVoices(run, true, &result)) return std::nullopt;
    run.opened.reset();
    return result;
  }
  // A live adapter's link type is known once it is open: until then, only
  // whether each filter parses. An interrupt ends a compile that takes
  // long, and the run with it.
  CaptureLibrary& library = run.platform.capture;
  const auto refused = [&run, &result](int filter) {
    result.end = run.platform.interruptSignal ? CaptureEnd::kInterrupted
                                              : CaptureEnd::kFilterRefused;
    result.filter = filter;
    return result;
  };
  if (!request.filter.empty() &&
      !library.checkFilter(request.filter, &result.reason)) {
    return refused(-1);
  }
  for (std::size_t i = 0; i < run.voices.size(); ++i) {
    if (!library.checkFilter(run.voices[i].filter, &result.reason)) {
      return refused(static_cast<int>(i));
    }
  }
  return std::nullopt;
}

// When packets play, and what the user hears of packets skipped for being
// too late.
void setPacing(Run& run) {
  const Options& options = run.options;
  Pacing pacing;
  pacing.captureTime = options.captureTiming;
  pacing.tempo = options.tempo;
  pacing.maxGapMicros = std::int64_t{options.maxGapMs.value_or(0)} * 1000;
  pacing.maxLagMicros = std::int64_t{options.maxLagMs.value_or(0)} * 1000;
  pacing.live = options.input.live();
  run.player.setPacing(pacing);
  if (options.captureTiming && !options.maxGapMs) {
    run.player.onLongJump([&run](std::int64_t jumpMicros) {
      char days[32];
      std::snprintf(days, sizeof days, "%.1f",
                    static_cast<double>(jumpMicros) / 86400e6);
      reportOurs(run.console,
                 std::string("the capture's time stamps jump ") + days +
                     " days ahead, a silence that plays at its length; "
                     "--max-gap MS shortens it");
    });
  }
  if (!options.maxLagMs) return;
  const std::uint32_t maxLag = *options.maxLagMs;
  run.player.onSkipped([&run, maxLag](std::int64_t lagMicros) {
    reportOurs(run.console,
               "playing " + std::to_string(lagMicros / 1000) +
                   " ms behind: skipping packets to stay within --max-lag " +
                   std::to_string(maxLag) +
                   " (raise it, or lower --delay, to hear more of them)");
  });
}

// -Z: once the adapter is open, the files being written and the rest of the
// run go to the user.
bool becomeUser(Run& run, std::string* error) {
  const Account& account = *run.account;
  for (FileSink* file : run.files) {
    if (!file->handTo(account.user, account.group, error)) return false;
  }
  if (run.platform.becomeAccount(account, error)) return true;
  *error = "cannot become user " + account.name + ": " + *error;
  return false;
}

// The list path's adapter: the adapters the library lists, then the
// dialog asks which to hear, and how (the settings the options leave out).
// Empty with `result` telling why there is none.
std::optional<std::string> chooseAdapter(Run& run, CaptureResult* result) {
  run.console.out << kAdapterListHeading << std::flush;
  std::vector<AdapterInfo> adapters;
  if (!run.platform.capture.listAdapters(&adapters, &result->reason)) {
    result->end = CaptureEnd::kListFailed;
    return std::nullopt;
  }
  if (adapters.empty()) {
    result->end = CaptureEnd::kNoAdapters;
    return std::nullopt;
  }
  Console& dialog = *run.dialog;
  dialog.out << adapterListText(adapters);
  std::uint32_t inum = 0;
  switch (promptSettings(dialog, static_cast<std::uint32_t>(adapters.size()),
                         run.options.keys.settings, &inum, &run.settings)) {
    case SettingsReply::kAccepted:
      return adapters[inum - 1].name;
    case SettingsReply::kOutOfRange:
      dialog.out.flush();
      result->end = CaptureEnd::kOutOfRange;
      return std::nullopt;
    case SettingsReply::kEndOfInput:
      break;
  }
  // An interrupt at a prompt also ends the input.
  result->end = run.platform.interruptSignal ? CaptureEnd::kInterrupted
                                             : CaptureEnd::kNoAnswer;
  return std::nullopt;
}

// Live: the adapter named, or chosen in the dialog, opened once the cue
// has gone; the voices that cannot apply to its link type are left out
// (they stay, silent, as their parts are set up). False with `result`
// telling why not.
bool openAdapter(Run& run, CaptureResult* result) {
  // The start-up's last messages leave the port before an adapter opens.
  // Opening one maps the kernel's capture buffer, and a JACK cycle that
  // our process misses meanwhile loses what the port held in it: the
  // cue's last note-off was seen lost so, which on a synthesizer leaves
  // the note sounding. A few cycles of the longest usual period.
  constexpr std::uint32_t kDeliveryMs = 100;
  run.clock.pause(kDeliveryMs);
  std::string name = run.options.input.name;
  if (run.options.input.chosenFromList()) {
    const std::optional<std::string> chosen = chooseAdapter(run, result);
    if (!chosen) return false;
    name = *chosen;
  }
  run.opened = openCapture(run.request, name, run.seams(), result);
  return run.opened && chooseVoices(run, false, result);
}

// The console's part in the capture: the packets' lines (--show), and the
// progress of a render, redrawn in place, where packets' lines on the same
// terminal would not run into it.
void listenOnTheConsole(Run& run, RenderProgress& progress,
                        CaptureHandle& input) {
  const Options& options = run.options;
  if (options.show) run.player.addListener(run.showLines);
  const bool linesOnTerminal = run.platform.outputIsTerminal &&
                               (options.show || options.keys.settings.hex == 1);
  if (run.rendering && run.platform.errorIsTerminal && !linesOnTerminal) {
    progress.watch(input, run.player);
    run.player.addListener(progress);
  }
}

// The capture phase, in the run's order: the input opened (live, now, with
// the list path's dialog), the user the run becomes, each voice's sound now
// that the dialog has answered, then every packet played.
CaptureResult capture(Run& run, RenderProgress& progress, int program) {
  CaptureResult result;
  result.source = run.options.input.name;
  const bool open = run.opened || openAdapter(run, &result);
  // Each voice's sound, now that the dialog has answered: also for a run
  // that ends here, whose summary tells each voice's share.
  setUpParts(run, program);
  if (!open) {
    run.opened.reset();
    return result;
  }
  // Let go once played, however the capture ends (an output that fails
  // throws).
  const std::unique_ptr<CaptureHandle> input = std::move(run.opened);
  // -Z: once the input is open, the files being written and the rest of
  // the run go to the user.
  if (run.account && !becomeUser(run, &result.reason)) {
    result.end = CaptureEnd::kUserRefused;
    return result;
  }
  // Packets sent before this (during the cue, say) were never heard.
  if (run.options.verbose && run.options.input.live()) {
    reportOurs(run.console, "listening on " + result.source);
  }
  listenOnTheConsole(run, progress, *input);
  playCapture(run.request, *input, run.player, &result);
  result.report = input->report();
  return result;
}

// The exit status a capture's end gives the run.
int statusOf(Run& run, CaptureEnd end) {
  switch (end) {
    case CaptureEnd::kEnded:
      return kExitOk;
    case CaptureEnd::kInterrupted:
      return run.interruptStatus();
    case CaptureEnd::kListFailed:
    case CaptureEnd::kNoAnswer:
    case CaptureEnd::kUserRefused:
    case CaptureEnd::kFilterRefused:
      return kExitFailure;
    case CaptureEnd::kNoAdapters:
    case CaptureEnd::kOutOfRange:
    case CaptureEnd::kOpenFailed:
    case CaptureEnd::kReadFailed:
      break;
  }
  return kExitCaptureFailure;
}

// Whether the outputs keep what they were sent: a run that played its input
// (to its end, until an interrupt, or until reading failed after packets
// played) keeps what it played; one that failed before its first packet
// leaves no file behind.
bool played(Run& run, const CaptureResult* result) {
  if (run.player.packets() > 0) return true;
  if (!result) return false;
  return result->end == CaptureEnd::kEnded ||
         result->end == CaptureEnd::kInterrupted;
}

// Whether standard output took all that was written to it (the printed
// bytes, the shown lines); if not, says why.
bool standardOutputHeld(Run& run) {
  run.console.out.flush();
  if (!run.platform.outputFailure) return true;
  const std::string failure = run.platform.outputFailure();
  if (failure.empty()) return true;
  reportOurs(run.console, "cannot write standard output: " + failure);
  return false;
}

// A run, top to bottom: every step, and how each way it ends decides the
// exit status. Throws OutputFailure when an output fails while sending.
int playRun(Run& run, RenderProgress& progress) {
  const Options& options = run.options;
  Platform& platform = run.platform;
  Console& console = run.console;

  // Listings answer and end the run.
  if (options.listInterfaces) return statusOf(run, listInterfaces(run));
  if (options.listPorts) {
    std::unique_ptr<MidiPort> port = platform.outputs.makePort(options.midiApi);
    const std::vector<std::string> names = port->portNames();
    if (names.empty()) {
      reportOurs(console, noPortText(options.midiApi));
      return kExitFailure;
    }
    console.out << portListText(names) << std::flush;
    return kExitOk;
  }
  // Who answers the prompts, whom the run becomes once capturing, and the
  // voices.
  if (!findUser(run) || !findDialog(run)) return kExitFailure;
  if (!loadVoices(run)) {
    return platform.interruptSignal ? run.interruptStatus() : kExitFailure;
  }
  // The capture file or the collector's port, and the filters, before
  // anything plays.
  if (const std::optional<CaptureResult> refused = prepareCapture(run)) {
    tellCaptureEnd(run, *refused);
    return statusOf(run, refused->end);
  }
  if (options.verbose) tellListening(run);

  // The outputs, and the port to play on.
  if (!checkOutputFiles(run)) return kExitFailure;
  makeOutputs(run);
  if (!openPort(run)) return kExitFailure;
  if (options.verbose) reportOurs(console, "playing on " + outputsText(run));

  // The instrument.
  const std::optional<int> instrument = chooseInstrument(run);
  if (!instrument && platform.interruptSignal) return run.interruptStatus();
  if (!instrument) {
    reportOurs(console, "the input ended before an instrument was chosen");
    return kExitFailure;
  }

  // A listener in a browser, for a capture that waits for one.
  if (!awaitListener(run)) return run.interruptStatus();

  // The cue, then the voices' instruments.
  askForRealTime(run);
  playStartupCue(run.outputs, run.message, *instrument, run.clock);
  playVoicePrograms(run);

  // The capture, until it ends or fails.
  presetSettings(run);
  setPacing(run);
  const CaptureResult result = capture(run, progress, *instrument);
  run.printer.flush();
  progress.finish();

  // Its end: what still sounds stopped, however it ended (left sounding, a
  // note would hang on a synthesizer after we are gone, and ring through a
  // rendered file's tail), then the closing message after a normal end; or
  // why it failed.
  if (result.end == CaptureEnd::kEnded) run.player.letNotesEnd();
  run.player.stopSounding();
  if (result.end == CaptureEnd::kEnded) {
    sendClosingSysex(run.outputs, run.message);
  }
  tellCaptureEnd(run, result);
  int status = statusOf(run, result.end);
  if (!standardOutputHeld(run) && status == kExitOk) status = kExitFailure;
  // An input of which nothing could be read (a capture of sFlow cut short,
  // say) played nothing: it fails as one that could not be read, said in a
  // line of its own with or without -v.
  const bool unreadable =
      result.end == CaptureEnd::kEnded && result.report.unreadable;
  if (unreadable) {
    reportOurs(console, result.report.losses);
    if (status == kExitOk) status = kExitCaptureFailure;
  }

  // What was played is kept, and summed up; a capture that never started
  // has nothing to keep.
  if (!played(run, &result)) return status;
  if (options.verbose) {
    summarize(run, result);
  } else {
    if (lost(run, result) > 0) {
      reportOurs(console, lossesText(run, result) + " (-v tells more)");
    }
    // What the input has to say of its own losses (an sFlow input's).
    if (!result.report.losses.empty() && !unreadable) {
      reportOurs(console, result.report.losses + " (-v tells more)");
    }
  }
  // Nor does it keep files: as one that failed before its first packet.
  if (unreadable) return status;
  // A normal end is told (OSC's /wiretune/end) only once every file is
  // kept.
  const bool normal = result.end == CaptureEnd::kEnded && status == kExitOk;
  if (!closeOutputs(run, normal) && status == kExitOk) status = kExitFailure;
  if (options.verbose) {
    for (const auto& summary : run.summaries) reportOurs(console, summary());
  }
  return status;
}

// The end of a run an output failed in: the notes still sounding stopped on
// the outputs left, and what they played kept. A run that failed before its
// first packet keeps nothing. Throws OutputFailure when another output
// fails in turn.
int endAfterOutputFailure(Run& run, RenderProgress&) {
  if (!played(run, nullptr)) return kExitFailure;
  run.player.stopSounding();
  closeOutputs(run, false);
  return kExitFailure;
}

}  // namespace

int runPlayer(int argc, const char* const* argv, Platform& platform) {
  Console& console = platform.console;
  Options options;
  switch (parseCommandLine(argc, argv, options, console.out, console.err)) {
    case CommandLine::kRun:
      break;
    case CommandLine::kAnswered:
      return kExitOk;
    case CommandLine::kRefused:
      return kExitUsage;
  }
  Run run(options, platform);
  RenderProgress progress(console.err, run.clock, platform.realClock);
  // An output that fails while sending ends the run, and is left out (see
  // FanOut): the others then stop what still sounds and keep what they
  // played, and should one of them fail in turn, the same follows without
  // it.
  int (*step)(Run&, RenderProgress&) = playRun;
  for (;;) {
    try {
      return step(run, progress);
    } catch (const OutputFailure& failure) {
      run.printer.flush();
      progress.finish();
      console.out.flush();
      failure.print(console.err);
      step = endAfterOutputFailure;
    }
  }
}

}  // namespace wiretune
