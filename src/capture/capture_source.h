// The capture phase of a run: settles the adapter (named on the command
// line, or picked from the list by whoever runs the dialog), opens it, and
// hands every packet read to a sink of its own until capture ends or fails.
// It prints nothing: what happened comes back as a plain result, for the
// player to tell.
#ifndef WIRETUNE_CAPTURE_CAPTURE_SOURCE_H_
#define WIRETUNE_CAPTURE_CAPTURE_SOURCE_H_

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_library.h"
#include "capture/input.h"
#include "capture/packet_selector.h"
#include "capture/packet_sink.h"
#include "capture/sflow_input.h"

namespace wiretune {

// A voice left out: its filter cannot apply to the link type of the
// capture, and the voice was optional.
struct LeftOutVoice {
  int index;           // in the request's voiceSelectors
  std::string reason;  // the library's
};

// Where packets come from and which of them to play.
struct CaptureRequest {
  Input input;
  std::string filter;  // capture filter; empty plays every packet
  // What each voice asks of a packet, in order: each packet is marked with
  // the first that matches it (Packet::voice). Filters are compiled for the
  // input's link types.
  std::vector<PacketSelector> voiceSelectors;
  // By voice (missing ones are false): whether a filter that cannot apply
  // to the input's link type leaves its voice out, matching nothing,
  // rather than refusing the capture. A filter that does not parse is
  // refused all the same.
  std::vector<bool> optionalVoices;
  std::uint64_t count = 0;  // stop after this many packets; 0: never
  // Live: the kernel's buffer (an adapter's, or the collector's socket's);
  // 0: the default.
  std::uint64_t bufferBytes = 0;
  // Set by an interrupt: the capture ends before its next read.
  const volatile std::sig_atomic_t* interrupted = nullptr;
  // The input, opened with its filters by openInput; runCapture plays it
  // without opening it again.
  std::shared_ptr<CaptureHandle> opened;
  std::vector<std::shared_ptr<PacketFilter>> voices;
  // The optional voices left out once the link type was known, in order:
  // for the run to tell (and clear).
  std::vector<LeftOutVoice> leftOut;
};

// The dialog's answer on the list path.
struct AdapterChoice {
  enum Kind {
    kChosen,      // `index` is the adapter's position in the list, from 0
    kOutOfRange,  // the number typed names no adapter (already said)
    kNoAnswer,    // the input ended, or an interrupt came, first
  } kind;
  std::size_t index = 0;
};

// What the run does at the capture's turning points.
struct CaptureHooks {
  // List path only: shows the adapters and asks which to hear, and how.
  std::function<AdapterChoice(const std::vector<AdapterInfo>&)> chooseAdapter;
  // Once the adapter or file is open, before the first read (to give up
  // root, say): false, with the reason, ends the capture. May be empty.
  std::function<bool(std::string*)> opened;
  // When reading begins, with the adapter's or file's name (to say that the
  // run listens now, say). May be empty.
  std::function<void(const std::string& source)> started;
  // After each packet played, with the handle it came from (to show
  // progress, say). May be empty.
  std::function<void(CaptureHandle&)> played;
};

// How the capture phase ended.
enum class CaptureEnd {
  kEnded,          // no more packets, or the count was reached; handle closed
  kInterrupted,    // a signal asked the run to stop
  kListFailed,     // listing the adapters failed (`reason`: the library's)
  kNoAdapters,     // the list is empty
  kOutOfRange,     // the adapter number typed names none
  kNoAnswer,       // the input ended at a prompt
  kOpenFailed,     // the adapter or file cannot be opened (`reason`)
  kOpenedHook,     // the `opened` hook refused (`reason`)
  kFilterRefused,  // a filter does not compile (`reason`, `filter`)
  kReadFailed,     // reading packets failed (`reason`: the library's)
};

struct CaptureResult {
  CaptureEnd end = CaptureEnd::kEnded;
  std::string reason;
  // kOpenFailed: for want of the right to capture.
  bool permission = false;
  // kFilterRefused: which, -1 for the capture filter, else the voice's.
  int filter = -1;
  std::uint64_t packets = 0;
  // The adapter or file that was opened, or that failed to open.
  std::string source;
  // Packets lost before they could be played (live capture).
  CaptureHandle::Losses losses;
  // An sFlow input's datagrams: what was read, lost and refused.
  std::optional<SflowReport> sflow;
};

// The position in `voices` of the first that matches `packet`; -1 when none
// does. A packet plays as one voice only, so the order of the voices decides
// between those that would both claim it.
int matchVoice(const std::vector<std::shared_ptr<PacketFilter>>& voices,
               const Packet& packet);

CaptureResult runCapture(CaptureRequest& request, CaptureLibrary& library,
                         const CaptureHooks& hooks, PacketSink& sink);

// Opens the request's input and compiles its filters ahead of the rest of
// the run, so that a mistake in either costs nothing (nothing sent, nothing
// asked): a capture file, or the sFlow collector's port (bound while the run
// may still be root). kEnded with `request.opened` set when both went well;
// otherwise kOpenFailed, kFilterRefused, or kInterrupted (opening a pipe or
// FIFO may wait for a writer).
CaptureResult openInput(CaptureRequest& request, CaptureLibrary& library);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_CAPTURE_SOURCE_H_
