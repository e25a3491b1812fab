// The stage packets play on in tests: the real message stream into a
// recording MIDI output and clock, the printed bytes into a given stream,
// and the state carried between packets.
#ifndef WIRETUNE_TESTING_RECORDING_STAGE_H_
#define WIRETUNE_TESTING_RECORDING_STAGE_H_

#include <csignal>
#include <ostream>

#include "control/show_lines.h"
#include "sonify/packet_player.h"
#include "sonify/walk.h"
#include "testing/event_log.h"
#include "testing/recording_clock.h"
#include "testing/recording_output.h"

namespace wiretune {

struct RecordingStage {
  // With a log, MIDI messages and pauses are also written to it in order.
  explicit RecordingStage(std::ostream& out, EventLog* log = nullptr)
      : output(log), clock(log), printer(out) {}

  RecordingOutput output;
  RecordingClock clock;
  MidiMessage message{0xB0, 0x00, 0x64};  // as the opening cue leaves it
  PacketPrinter printer;
  std::sig_atomic_t interrupted = 0;
  Stage stage{output, message, clock, printer, interrupted};
  PlayState state;
  PacketPlayer player{stage};
  // For playing whole captures: the settings every packet plays with, the
  // default voice's.
  PlaybackSettings& settings() { return player.defaultPart().sound.walk; }
  // --show's lines into the printer, once the player is told to show them.
  ShowLines lines{printer};
  void showPackets() { player.addListener(lines); }
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_RECORDING_STAGE_H_
