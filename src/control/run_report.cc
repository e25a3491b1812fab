// What a run says: the adapter list, how a capture ended, and the summary,
// each on its stream and in its words.
#include <cstdio>
#include <string>
#include <vector>

#include "base/terminal_text.h"
#include "control/dialog.h"
#include "control/run.h"
#include "midi/message_stream.h"

namespace wiretune {
namespace {

// compare stops at the end of text, so a text shorter than start is simply unequal and needs no
// length check first; an empty start matches any text.
bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Why an adapter could not be opened, and, when it is for want of the
// right to capture, the two ways to get it.
std::string adapterOpenFailure(Run& run, const CaptureResult& result) {
  std::string text =
      "cannot capture on " + result.source + ": " + result.reason;
  if (result.permission) {
    text +=
        "; capturing needs root (give it up once the adapter is open with "
        "-Z USER) or the capture rights (sudo setcap "
        "cap_net_raw,cap_net_admin=eip " +
        run.platform.programPath + ")";
  }
  return text;
}

// Whole milliseconds, rounded down: 1999 microseconds read "1 ms", and anything under 1000 reads
// "0 ms".
std::string millis(std::int64_t micros) {
  return std::to_string(micros / 1000) + " ms";
}

}  // namespace

// Adds the program's name and the newline, so callers pass neither, and flushes so that the line
// is out before whatever the run does next.
void reportOurs(Console& console, const std::string& text) {
  // Our lines repeat what the user gave (voices, filters, paths), which may
  // hold anything a file can; a message of several lines keeps them.
  console.err << "wiretune: " << terminalText(text, true) << '\n' << std::flush;
}

// Fills in a CaptureResult by hand, just its end and reason, so that a listing ends in the same
// words as a capture does, through tellCaptureEnd. The heading is flushed before the adapters are
// asked for, so it comes ahead of a failure told on the other stream.
CaptureEnd listInterfaces(Run& run) {
  Console& console = run.console;
  console.out << kAdapterListHeading << std::flush;
  std::vector<AdapterInfo> adapters;
  CaptureResult result;
  // A failure's reason is written straight into the result, where tellCaptureEnd reads it.
  if (!run.platform.capture.listAdapters(&adapters, &result.reason)) {
    result.end = CaptureEnd::kListFailed;
  } else {
    console.out << adapterListText(adapters);
    result.end =
        adapters.empty() ? CaptureEnd::kNoAdapters : CaptureEnd::kEnded;
  }
  tellCaptureEnd(run, result);
  return result.end;
}

void tellCaptureEnd(Run& run, const CaptureResult& result) {
  Console& console = run.console;
  const Input& input = run.options.input;
  switch (result.end) {
    case CaptureEnd::kEnded:
    case CaptureEnd::kInterrupted:
    case CaptureEnd::kOutOfRange:  // the dialog said so
      break;
    case CaptureEnd::kListFailed:
      console.err << "Error in pcap_findalldevs_ex: " << result.reason << '\n';
      break;
    case CaptureEnd::kNoAdapters:
      console.out << "\nNo interfaces found! Make sure WinPcap is installed.\n";
      break;
    case CaptureEnd::kNoAnswer:
      reportOurs(console, "the input ended before every setting was given");
      break;
    case CaptureEnd::kOpenFailed:
      if (input.live() && input.kind->whyNotOpened) {
        // The input's own words (a collector's, that could not listen).
        OpenFailure failure;
        failure.reason = result.reason;
        failure.permission = result.permission;
        reportOurs(console, input.kind->whyNotOpened(result.source, failure,
                                                     run.platform.programPath));
      } else if (input.recorded()) {
        // A file is no adapter: say which, and why, as libpcap words it.
        reportOurs(console, startsWith(result.reason, result.source)
                                ? result.reason
                                : result.source + ": " + result.reason);
      } else {
        console.err << "\nError opening adapter\n";
        reportOurs(console, adapterOpenFailure(run, result));
      }
      break;
    case CaptureEnd::kUserRefused:
      reportOurs(console, result.reason);
      break;
    case CaptureEnd::kFilterRefused:
      if (result.filter >= 0) {
        const VoiceDefinition& voice = run.voices[result.filter];
        reportOurs(console, voice.origin + ": bad filter '" +
                                excerpt(voice.filter) + "': " + result.reason);
      } else {
        reportOurs(console, "invalid capture filter '" +
                                excerpt(run.options.filter) +
                                "': " + result.reason);
      }
      break;
    case CaptureEnd::kReadFailed:
      // The console's line on standard output ("Error reading the
      // packets"), and one of ours on standard error, where it is seen when
      // standard output is a log of --show.
      console.out << "Error reading the packets: " << result.reason << '\n';
      console.out.flush();
      reportOurs(console,
                 "cannot read the packets of " +
                     (input.standardInput() ? std::string("standard input")
                                            : result.source) +
                     ": " + result.reason);
      break;
  }
  console.out.flush();
  console.err.flush();
}

void tellListening(Run& run) {
  if (!run.opened) return;
  const std::string text = run.opened->openedText();
  if (!text.empty()) reportOurs(run.console, text);
}

// Adds up three separate stages: the kernel's drops, the queue's, and the packets the player
// skipped. Silenced and folded packets are not in it. With 5, 2 and 1, the answer is 8.
std::uint64_t lost(Run& run, const CaptureResult& result) {
  return result.losses.kernel + result.losses.queue + run.player.skipped();
}

std::string lossesText(Run& run, const CaptureResult& result) {
  // The total comes from lost(), so a stage added there must be named here too, or the parts no
  // longer add up to it.
  return "lost " + std::to_string(lost(run, result)) +
         " packets: " + std::to_string(result.losses.kernel) +
         " dropped by the kernel, " + std::to_string(result.losses.queue) +
         " by our queue, " + std::to_string(run.player.skipped()) +
         " skipped for lag";
}

void summarize(Run& run, const CaptureResult& result) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(run.clock.nowMicros()) / 1e6);
  // Each count with one meaning, as the picture's: of the packets read,
  // those played, silenced (no voice matched them), skipped (too late) and,
  // where voices have a rate, folded into a voice's next note; the notes
  // the packets played, and the cue's apart.
  const PacketPlayer& player = run.player;
  const std::string folded =
      player.folded() > 0 ? ", " + std::to_string(player.folded()) + " folded"
                          : "";
  reportOurs(run.console,
             std::to_string(result.packets) +
                 " packets read: " + std::to_string(player.packets()) +
                 " played, " + std::to_string(player.silenced()) +
                 " silenced, " + std::to_string(player.skipped()) + " skipped" +
                 folded + "; " + std::to_string(player.notesPlayed()) +
                 " notes, and the cue's " + std::to_string(kStartupCueNotes) +
                 "; " + seconds + " s of music");
  if (run.options.input.live() || run.options.maxLagMs ||
      run.options.captureTiming) {
    reportOurs(run.console, lossesText(run, result) +
                                "; the worst lag of a "
                                "played packet: " +
                                millis(run.player.worstLagMicros()));
  }
  // What the input has to say of itself (an sFlow input's datagrams).
  for (const std::string& line : result.report.summary) {
    reportOurs(run.console, line);
  }
  // Each voice's share.
  const std::vector<VoicePart>& parts = run.player.parts();
  if (parts.size() < 2) return;
  for (const VoicePart& part : parts) {
    std::string text = "  " + excerpt(part.name) + " (" + part.soundName +
                       ", channel " + std::to_string(part.sound.channel + 1) +
                       "): " + std::to_string(part.packets) +
                       " packets played, " +
                       std::to_string(part.state.notesPlayed) + " notes";
    if (part.silenced > 0) {
      text += ", " + std::to_string(part.silenced) + " silenced";
    }
    if (part.skipped > 0) {
      text += ", " + std::to_string(part.skipped) + " skipped";
    }
    if (part.folded > 0) {
      text += ", " + std::to_string(part.folded) + " folded";
    }
    if (part.worstLagMicros > 0) {
      text += ", worst lag " + millis(part.worstLagMicros);
    }
    reportOurs(run.console, text);
  }
}

}  // namespace wiretune
