// While one of these lives, whatever the process writes to its standard error
// goes to /dev/null. The sound libraries under FluidSynth (ALSA, JACK) print
// their failures to stderr themselves while we probe for an audio output that
// may well not be there; the probe reports in one line of its own instead.
//
// This redirects file descriptor 2 for the whole process, so use it only for
// short stretches at start-up, when no other thread has anything to say.
#ifndef WIRETUNE_BASE_QUIET_STDERR_H_
#define WIRETUNE_BASE_QUIET_STDERR_H_

namespace wiretune {

class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();

  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  // The real stderr, kept to put back; -1 when it could not be silenced.
  int savedStderr_ = -1;
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_QUIET_STDERR_H_
