// Records the messages of a run as a Standard MIDI File, each message at the
// clock time it was sent: format 0 (one track) for a run of one voice, as
// wiretune has always written it; format 1 for a run with voices, one track
// per voice, named after it, which is what a sequencer importing the file
// expects.
//
// One tick is exactly one millisecond (1000 ticks per quarter note at a tempo
// of 1,000,000 microseconds per quarter note), so the pauses of a rendered run
// come back from the file exactly, and a real-time run keeps millisecond
// precision.
//
// A delta time holds at most 0x0FFFFFFF ticks (74.5 hours). A longer silence
// (a slow --speed) is not bridged with chains of empty events, which would
// make the file grow with the silence: the first track slows the tempo
// sixteen-fold for it (a tick of 16 ms) and sets it back just before the
// event that ends it, which then follows by the remaining milliseconds. Each
// silence so costs a few bytes however long, and every event keeps its exact
// millisecond. The longest silence one stretch spans, 16 * 0x0FFFFFFF + 15
// ms, is 2^32 - 1 ms (49.7 days); a longer one is refused (OutputError), as
// no MIDI file holds it in a bounded number of bytes. Readers that follow
// tempo changes, as every sequencer and mido do, read the times back.
//
// A single track streams through the file's fixed buffer and its
// length field, known only at the end, is patched in at close; several
// tracks each stream into a temporary file of their own and are joined at
// close. Nothing is allocated per message.
#ifndef WIRETUNE_OUTPUT_MIDI_FILE_OUTPUT_H_
#define WIRETUNE_OUTPUT_MIDI_FILE_OUTPUT_H_

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "midi/midi_decoder.h"
#include "midi/midi_sink.h"
#include "output/file_sink.h"
#include "output/output_kind.h"
#include "packet/player_event.h"

namespace wiretune {

class MidiFileOutput : public AtomicFileSink, public PlayerListener {
 public:
  // A voice's track: its name and the channel its notes go on.
  struct Track {
    std::string name;
    int channel = 0;
  };

  // Starts the file beside `path`; it appears under that name at close().
  // With `tracks` (the default voice's first), a format 1 file of one track
  // each: a channel message goes to the track of its channel (on a channel
  // that several voices share, such as the drums', to the one whose packet
  // played last); the tempo, SysEx and what has no channel to the first.
  // A note-off goes to the track where its note sounds, so that each
  // track's notes end in it even when voices sharing a channel strike the
  // same key.
  // The longest silence between two events a file holds: 2^32 - 1 ms.
  static constexpr std::int64_t kLongestSilenceMs = 0xFFFFFFFF;

  // Throws OutputError when it cannot be created.
  MidiFileOutput(const std::string& path, Clock& clock,
                 std::vector<Track> tracks = {});
  ~MidiFileOutput() override = default;

  // Channel messages are written as they are; a message starting with F0 as
  // a SysEx event. System common and real-time messages (clock, reset...)
  // mean nothing in a file and are left out. A channel message of the wrong
  // length, a write the disk refuses, or a silence before it longer than
  // kLongestSilenceMs throws OutputError rather than corrupt the file.
  void send(const MidiMessage& message) override;

  // Notes that follow belong to this packet's voice, or to the voice whose
  // folded packets' note this is.
  void hear(const PlayerEvent& event) override {
    if (event.kind == PlayerEvent::Kind::kFoldedNote ||
        event.fate != PacketFate::kSilenced) {
      voice_ = event.voice;
    }
  }

  // Ends the tracks and makes the file appear.
  bool close(std::string* error) override;

 private:
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  struct TrackState {
    Track track;
    // Format 1: the track's bytes until close, through a buffer of its own
    // (declared first, so that it outlives the file that flushes it).
    std::unique_ptr<char[]> spillBuffer;
    std::unique_ptr<std::FILE, CloseFile> spill;
    std::uint64_t bytes = 0;
    std::int64_t lastTick = 0;
    // The keys of the track's channel whose notes sound in this track.
    std::bitset<128> sounding;
  };

  std::size_t trackFor(const MidiEvent& event);
  // Where a channel message that is not a note-off goes: the packet's
  // track if it has the message's channel, else the first track that
  // does, else the first track.
  std::size_t channelTrack(int channel) const;
  void put(TrackState& track, const void* bytes, std::size_t count);
  // Brings the file's time to the clock's: the tick of an event sent now,
  // with the first track's tempo stretched over a silence too long for one
  // delta time. False, with why, for a silence no file holds.
  bool advance(std::string* error);
  // Writes the delta time from the track's previous event to `tick`.
  void writeDeltaTime(TrackState& track, std::int64_t tick);
  void writeTempo(TrackState& track, std::uint32_t microsPerQuarterNote);
  void writeVariableLength(TrackState& track, std::uint32_t value);
  // Throws the first failure, if there is one.
  void check();
  bool joinTracks(std::string* error);

  Clock& clock_;
  // One for format 0, which writes straight into the file.
  std::vector<TrackState> tracks_;
  // The time of the last event written, in any track, as the clock tells
  // it (milliseconds) and in ticks, which run slower over a stretch.
  std::int64_t lastMillis_ = 0;
  std::int64_t lastTick_ = 0;
  bool format1_ = false;
  int voice_ = 0;
  std::string spillFailure_;
  // A silence too long for the file was met (and thrown).
  bool refused_ = false;
  bool closed_ = false;
};

// --midi-file FILE: with the context's voices, a track each.
MadeOutput makeMidiFileOutput(const std::string& path,
                              const OutputContext& context);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_MIDI_FILE_OUTPUT_H_
