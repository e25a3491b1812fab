// The capture phase of a run, in two steps the run takes in its own order:
// opening the input (an adapter, a capture file, the sFlow collector's
// port, a capture of sFlow datagrams) with its capture filter, and then
// handing every packet read to a sink until the capture ends or fails. It
// prints nothing: what happened comes back as a plain result, for the run
// to tell.
#ifndef WIRETUNE_CAPTURE_CAPTURE_PHASE_H_
#define WIRETUNE_CAPTURE_CAPTURE_PHASE_H_

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_library.h"
#include "capture/input.h"
#include "packet/packet_sink.h"

namespace wiretune {

// Where packets come from and which of them to play.
struct CaptureRequest {
  Input input;
  std::string filter;       // capture filter; empty plays every packet
  std::uint64_t count = 0;  // stop after this many packets; 0: never
  // Live: the kernel's buffer (an adapter's, or the collector's socket's);
  // 0: the default.
  std::uint64_t bufferBytes = 0;
  // Set by an interrupt: the capture ends before its next read.
  const volatile std::sig_atomic_t* interrupted = nullptr;
};

// How the capture phase ended: the input's end, or the step of the run
// before it that could not be taken.
enum class CaptureEnd {
  kEnded,          // no more packets, or the count was reached; handle closed
  kInterrupted,    // a signal asked the run to stop
  kListFailed,     // listing the adapters failed (`reason`: the library's)
  kNoAdapters,     // the list is empty
  kOutOfRange,     // the adapter number typed names none
  kNoAnswer,       // the input ended at a prompt
  kOpenFailed,     // the adapter or file cannot be opened (`reason`)
  kUserRefused,    // -Z: the run could not become its user (`reason`)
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
  // What the input had to say of itself once the reading was over (an sFlow
  // input's datagrams: what was read, lost and refused), for the run to
  // ask of it.
  CaptureHandle::Report report;
};

// Opens the request's input under `name` (the adapter's, chosen on the
// list path, or the input's own), as its kind opens it with `seams`, and
// installs its capture filter. Null, with `result` telling why not:
// kOpenFailed, kFilterRefused, or kInterrupted (opening a pipe or FIFO may
// wait for a writer, a filter may take long to compile). `result->source`
// names it either way.
std::unique_ptr<CaptureHandle> openCapture(const CaptureRequest& request,
                                           const std::string& name,
                                           const InputSeams& seams,
                                           CaptureResult* result);

// Reads the opened input's packets and hands each to `sink` until the
// capture ends (kEnded, which closes the handle), is interrupted or fails,
// then takes its losses, which are final only once the reading is over.
// Into `result`: how it ended, the packets read and the losses.
void playCapture(const CaptureRequest& request, CaptureHandle& handle,
                 PacketSink& sink, CaptureResult* result);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_CAPTURE_PHASE_H_
