// Why an output could not go on. Every output reports a failure to send or
// to be made as one of these, and nothing else escapes it; the player
// catches them in one place (control/player.cc). Each kind prints itself as
// its source presents errors.
#ifndef WIRETUNE_BASE_OUTPUT_FAILURE_H_
#define WIRETUNE_BASE_OUTPUT_FAILURE_H_

#include <ostream>
#include <stdexcept>

namespace wiretune {

class OutputFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual void print(std::ostream& err) const = 0;
};

// A failure of one of our own outputs (a file that cannot be written, a
// SoundFont that cannot be loaded): one line of ours.
class OutputError : public OutputFailure {
 public:
  using OutputFailure::OutputFailure;
  void print(std::ostream& err) const override {
    err << "wiretune: " << what() << '\n' << std::flush;
  }
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_OUTPUT_FAILURE_H_
