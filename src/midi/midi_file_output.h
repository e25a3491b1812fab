// Records the messages of a run as a Standard MIDI File: format 0, one track,
// each message at the clock time it was sent.
//
// One tick is exactly one millisecond (1000 ticks per quarter note at a tempo
// of 1,000,000 microseconds per quarter note), so the pauses of a rendered run
// come back from the file exactly, and a real-time run keeps millisecond
// precision. The track streams through the file's fixed buffer; its length
// field, known only at the end, is patched in at close.
#ifndef WIRETUNE_MIDI_MIDI_FILE_OUTPUT_H_
#define WIRETUNE_MIDI_MIDI_FILE_OUTPUT_H_

#include <cstdint>
#include <string>

#include "midi/atomic_file.h"
#include "midi/clock.h"
#include "midi/midi_sink.h"

namespace wiretune {

class MidiFileOutput : public FileSink {
 public:
  // Starts the file beside `path`; it appears under that name at close().
  // Throws OutputError when it cannot be created.
  MidiFileOutput(const std::string& path, Clock& clock);

  // Channel messages are written as they are; a message starting with F0 as
  // a SysEx event. System common and real-time messages (clock, reset...)
  // mean nothing in a file and are left out. A channel message of the wrong
  // length, or a write the disk refuses, throws OutputError rather than
  // corrupt the file.
  void send(const MidiMessage& message) override;

  // Ends the track and makes the file appear.
  bool close(std::string* error) override;

  const std::string& path() const override { return file_.targetPath(); }
  bool handTo(unsigned int user, unsigned int group,
              std::string* error) override {
    return file_.changeOwner(user, group, error);
  }

 private:
  // Writes the delta time from the previous event to now.
  void writeDeltaTime();
  void writeVariableLength(std::uint32_t value);
  // Throws the file's failure, if it has one.
  void check();

  AtomicFile file_;
  Clock& clock_;
  std::int64_t lastTick_ = 0;
  bool closed_ = false;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_MIDI_FILE_OUTPUT_H_
