// The capture phase of a run: settles the adapter (named on the command
// line, or picked from the printed list after the settings dialog), opens
// it, and hands every packet read to the sonifier until capture ends or
// fails.
#ifndef WIRETUNE_CAPTURE_CAPTURE_SOURCE_H_
#define WIRETUNE_CAPTURE_CAPTURE_SOURCE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_library.h"
#include "control/console.h"
#include "control/dialog.h"
#include "sonify/sonifier.h"

namespace wiretune {

// Where packets come from and which of them to play.
struct CaptureRequest {
  std::optional<std::string> adapter;  // a live adapter named by the user
  std::optional<std::string> file;     // a capture file ("-": standard input)
  PresetSettings presets;   // settings the list path's dialog does not ask
  std::string filter;       // capture filter; empty plays every packet
  std::uint64_t count = 0;  // stop after this many packets; 0: never
  bool verbose = false;
};

enum class CaptureOutcome {
  kEnded,        // no more packets (or the count was reached); handle closed
  kFailed,       // its message is printed; the run ends with `status`
  kInterrupted,  // a signal asked the run to stop
};

struct CaptureResult {
  CaptureOutcome outcome;
  int status = 0;
  std::uint64_t packets = 0;
};

// Prints the adapter list in the list path's format. False when listing
// failed (its message printed).
bool listAdapters(CaptureLibrary& library, Console& console,
                  std::vector<AdapterInfo>& adapters);

// Called after each packet, e.g. to show progress; may be empty.
using PacketObserver = void (*)(void* context, CaptureHandle& handle,
                                const PlayState& state);

struct CaptureRun {
  CaptureLibrary& library;
  Console& console;
  PacketObserver observer = nullptr;
  void* observerContext = nullptr;
  // Runs once the adapter is open, before any packet is read (to give up
  // root, say); false ends the run with status 1, its message printed.
  std::function<bool()> adapterOpened = nullptr;
};

// `settings` is filled by the dialog on the list path and used as given on
// the command-line path.
CaptureResult runCapture(const CaptureRequest& request, CaptureRun& run,
                         PlaybackSettings& settings, PlayState& state,
                         Stage& stage);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_CAPTURE_SOURCE_H_
