// A stage whose fakes share one timeline, so that a test can check the
// order of what happened: MIDI messages, pauses and waits, and the printed
// text as it reaches the stream.
#ifndef WIRETUNE_TESTING_LOGGED_STAGE_H_
#define WIRETUNE_TESTING_LOGGED_STAGE_H_

#include <csignal>
#include <ostream>

#include "testing/event_log.h"
#include "testing/recording_stage.h"

namespace wiretune {

struct LoggedStage {
  EventLog log;
  LoggingStreamBuf outBuffer{log};
  std::ostream out{&outBuffer};
  RecordingStage recording{out, &log};
  RecordingOutput& output = recording.output;
  PacketPrinter& printer = recording.printer;
  std::sig_atomic_t& interrupted = recording.interrupted;
  PlayState& state = recording.state;
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_LOGGED_STAGE_H_
