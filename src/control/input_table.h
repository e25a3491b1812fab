// The inputs a run can hear, one row each (an InputKind, capture/input.h):
// the adapter and the capture file, which -i and -r name, and each
// collector, whose option names its port (or, beside -r, a capture of its
// datagrams). The command line reads its options and refusals from the
// rows, the run opens and tells of its input through its row. A new input
// is its own files and one row here.
#ifndef WIRETUNE_CONTROL_INPUT_TABLE_H_
#define WIRETUNE_CONTROL_INPUT_TABLE_H_

#include <vector>

#include "capture/input.h"

namespace wiretune {

// The table, the collectors in the order --help lists their options.
const std::vector<const InputKind*>& inputKinds();

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_INPUT_TABLE_H_
