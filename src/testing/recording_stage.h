// The stage packets play on in tests: the real message stream into a
// recording MIDI output and clock, the dump into a given stream, and the
// state carried between packets.
#ifndef WIRETUNE_TESTING_RECORDING_STAGE_H_
#define WIRETUNE_TESTING_RECORDING_STAGE_H_

#include <csignal>
#include <ostream>

#include "sonify/sonifier.h"
#include "testing/event_log.h"
#include "testing/recording_clock.h"
#include "testing/recording_output.h"

namespace wiretune {

struct RecordingStage {
  // With a log, MIDI messages and pauses are also written to it in order.
  explicit RecordingStage(std::ostream& out, EventLog* log = nullptr)
      : output(log), clock(log), dump(out) {}

  RecordingOutput output;
  RecordingClock clock;
  MidiMessage message{0xB0, 0x00, 0x64};  // as the opening cue leaves it
  HexDump dump;
  std::sig_atomic_t interrupted = 0;
  Stage stage{output, message, clock, dump, interrupted};
  PlayState state;
  // For playing whole captures: the settings every packet plays with.
  PlaybackSettings settings;
  PacketPlayer player{stage, settings};
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_RECORDING_STAGE_H_
