// Why an input could not be opened: an adapter, a capture file, a
// collector's port.
#ifndef WIRETUNE_CAPTURE_OPEN_FAILURE_H_
#define WIRETUNE_CAPTURE_OPEN_FAILURE_H_

#include <string>

namespace wiretune {

struct OpenFailure {
  std::string reason;       // the library's or the system's text
  bool permission = false;  // the process lacks the right to it
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_OPEN_FAILURE_H_
