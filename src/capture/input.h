// Where a run's packets come from, decided once from the command line: the
// one value every place that depends on the kind of input reads.
#ifndef WIRETUNE_CAPTURE_INPUT_H_
#define WIRETUNE_CAPTURE_INPUT_H_

#include <string>

namespace wiretune {

enum class InputKind {
  kAdapterList,    // a live adapter, picked from the list the run prints
  kAdapter,        // a live adapter named on the command line
  kFile,           // a capture file
  kStandardInput,  // a capture arriving on standard input ("-r -")
};

struct Input {
  InputKind kind = InputKind::kAdapterList;
  // The adapter's name or the file's path ("-" for standard input); empty
  // until the list path's dialog has chosen.
  std::string name;

  // Packets as they happen on a network, with the time of day on them.
  bool live() const {
    return kind == InputKind::kAdapterList || kind == InputKind::kAdapter;
  }
  // A capture read from its first packet to its last.
  bool recorded() const { return !live(); }
  // A file on disk, which can be read as fast as the outputs take it.
  bool file() const { return kind == InputKind::kFile; }
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_INPUT_H_
