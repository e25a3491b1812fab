// Where a run's packets come from, decided once from the command line: one
// kind of input (an InputKind, a row of the input table, control's
// input_table.cc) and what names it, the one value every place that
// depends on the input reads.
//
// A kind says how to open it live (an adapter, a collector's port) and how
// to open a capture of it (a capture file, a capture of a collector's
// datagrams, as -r names it), and what the run says of it. Live, packets
// carry the time of day, lag and losses on the way count, and a thread may
// read them; a capture is read from first to last, and rendered as fast as
// files take it.
#ifndef WIRETUNE_CAPTURE_INPUT_H_
#define WIRETUNE_CAPTURE_INPUT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "capture/capture_library.h"
#include "capture/datagram_socket.h"
#include "capture/open_failure.h"

namespace wiretune {

// What inputs open with: the capture library and the system's UDP sockets.
struct InputSeams {
  CaptureLibrary& library;
  DatagramSockets& sockets;
};

struct InputKind {
  // The option that names it, the name of its value and its help, for a
  // collector of datagrams on a UDP port ("--sflow", "[ADDR:]PORT"): given
  // a port it listens; beside -r, with none, it reads a capture of its
  // datagrams. Null for the inputs -r and -i name.
  const char* option;
  const char* valueName;
  const char* help;
  // Opens it live under `name` (an adapter's name, a collector's
  // [ADDR:]PORT), with a kernel buffer of `bufferBytes` (0: its default);
  // null for an input that only captures are read of. Null, with why, on
  // failure.
  std::unique_ptr<CaptureHandle> (*openLive)(const InputSeams& seams,
                                             const std::string& name,
                                             std::uint64_t bufferBytes,
                                             OpenFailure* failure);
  // Opens a capture of it at `path` ("-": standard input); null for an
  // input that is never read from a capture.
  std::unique_ptr<CaptureHandle> (*openRecording)(const InputSeams& seams,
                                                  const std::string& path,
                                                  OpenFailure* failure);
  // Live: opened before anything plays (a collector's port, bound while the
  // run may still be root), rather than once the start-up cue has gone.
  bool opensFirst;
  // Live: chosen from the list the run prints when none is named (an
  // adapter, on the list path).
  bool listed;
  // Its packets were sampled elsewhere and say where (Packet::source), so
  // that voices may choose them by agent= and interface=.
  bool sampled;
  // Live: why it could not be opened, in one line of the run's (the
  // program's path for advice that names it); null for the capture
  // library's words, as for an adapter.
  std::string (*whyNotOpened)(const std::string& name,
                              const OpenFailure& failure,
                              const std::string& programPath);
  // Live: the title of the run's picture; null for the name itself.
  std::string (*title)(const std::string& name);
  // A collector's words for the command line's refusals: what it hears
  // ("agents' datagrams"), the hint on its port ("agents send to 6343"), and
  // what a capture of them holds ("sFlow datagrams").
  const char* heard;
  const char* portHint;
  const char* datagrams;
};

// A live adapter, named by -i or the second argument, or chosen from the
// list; and a capture file, named by -r (pcap or pcapng).
extern const InputKind kAdapterInput;
extern const InputKind kCaptureFileInput;

struct Input {
  const InputKind* kind = &kAdapterInput;
  // The adapter's name (empty until the list path's dialog has chosen), the
  // collector's [ADDR:]PORT as given, or the capture's path ("-" for
  // standard input).
  std::string name;
  // Read from a capture (-r), not live.
  bool recording = false;

  // Packets as they happen on a network, with the time of day on them.
  bool live() const { return !recording; }
  // A capture read from its first packet to its last.
  bool recorded() const { return recording; }
  // A file on disk, which can be read as fast as the outputs take it.
  bool file() const { return recording && name != "-"; }
  // A capture arriving on standard input, which the prompts then cannot use.
  bool standardInput() const { return recording && name == "-"; }
  // Packets sampled elsewhere, with where they were seen.
  bool sampled() const { return kind->sampled; }
  // Opened before anything plays, so that a mistake in it costs nothing: a
  // capture, or a collector's port.
  bool openedFirst() const { return recording || kind->opensFirst; }
  // The list path: an adapter that the dialog chooses from the list.
  bool chosenFromList() const {
    return !recording && kind->listed && name.empty();
  }
};

// The inputs of a capture file and of an adapter by name.
inline Input captureFileInput(const std::string& path) {
  return Input{&kCaptureFileInput, path, true};
}
inline Input adapterInput(const std::string& name) {
  return Input{&kAdapterInput, name, false};
}

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_INPUT_H_
