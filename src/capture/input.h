// Where a run's packets come from, decided once from the command line: the
// one value every place that depends on the kind of input reads.
//
// sFlow comes in two kinds, not one kind with a flag: the collector is live
// (the time of day on its packets, lag, a socket to bind and a thread to
// read it, losses on the way) and the replay of a stored capture is a
// recording (read from first to last, rendered as fast as files take it,
// with progress). Each question below then reads the kind alone, as it does
// for adapters and files.
#ifndef WIRETUNE_CAPTURE_INPUT_H_
#define WIRETUNE_CAPTURE_INPUT_H_

#include <string>

namespace wiretune {

enum class InputKind {
  kAdapterList,     // a live adapter, picked from the list the run prints
  kAdapter,         // a live adapter named on the command line
  kFile,            // a capture file
  kStandardInput,   // a capture arriving on standard input ("-r -")
  kSflowCollector,  // sFlow datagrams arriving on a UDP port (--sflow PORT)
  kSflowRecording,  // a capture of sFlow datagrams (-r FILE --sflow); "-" is
                    // standard input
};

struct Input {
  InputKind kind = InputKind::kAdapterList;
  // The adapter's name, the file's path ("-" for standard input), or the
  // collector's [ADDR:]PORT as given; empty until the list path's dialog
  // has chosen.
  std::string name;

  // Packets as they happen on a network, with the time of day on them.
  bool live() const {
    return kind == InputKind::kAdapterList || kind == InputKind::kAdapter ||
           kind == InputKind::kSflowCollector;
  }
  // A capture read from its first packet to its last.
  bool recorded() const { return !live(); }
  // A file on disk, which can be read as fast as the outputs take it.
  bool file() const {
    return kind == InputKind::kFile ||
           (kind == InputKind::kSflowRecording && name != "-");
  }
  // A capture arriving on standard input, which the prompts then cannot use.
  bool standardInput() const {
    return kind == InputKind::kStandardInput ||
           (kind == InputKind::kSflowRecording && name == "-");
  }
  // Packets sampled by sFlow agents, with where they were seen.
  bool sflow() const {
    return kind == InputKind::kSflowCollector ||
           kind == InputKind::kSflowRecording;
  }
  // Opened before anything plays, so that a mistake in it costs nothing: a
  // capture, or the collector's port (bound while the run may be root).
  bool openedFirst() const {
    return recorded() || kind == InputKind::kSflowCollector;
  }
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_INPUT_H_
