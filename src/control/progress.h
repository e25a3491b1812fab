// The one line that shows how far a render has got, redrawn in place on a
// terminal: share of the capture file read, music rendered, notes.
#ifndef WIRETUNE_CONTROL_PROGRESS_H_
#define WIRETUNE_CONTROL_PROGRESS_H_

#include <cstdint>
#include <ostream>

#include "base/clock.h"
#include "capture/capture_library.h"

namespace wiretune {

class RenderProgress {
 public:
  // `music` is the clock the outputs are stamped with; `wall` paces redraws.
  RenderProgress(std::ostream& err, Clock& music, Clock& wall);

  // After each packet: redraws at most a few times a second.
  void draw(CaptureHandle& handle, std::uint64_t notes);

  // Clears the line once rendering is over.
  void finish();

 private:
  std::ostream& err_;
  Clock& music_;
  Clock& wall_;
  std::int64_t nextDrawMicros_ = 0;
  bool drawn_ = false;
};

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_PROGRESS_H_
