// Outputs that write a file of the user's: the MIDI file, the WAV and the
// picture. Each appears under its name complete or not at all (see
// base/atomic_file.h), and can be handed to the user a run becomes (-Z).
#ifndef WIRETUNE_OUTPUT_FILE_SINK_H_
#define WIRETUNE_OUTPUT_FILE_SINK_H_

#include <string>

#include "base/atomic_file.h"
#include "midi/midi_sink.h"

namespace wiretune {

class FileSink : public MidiSink {
 public:
  // The file the output will appear as.
  virtual const std::string& path() const = 0;
  // Gives the file being written to that user and group, for a run that
  // gives up root. False with the reason.
  virtual bool handTo(unsigned int user, unsigned int group,
                      std::string* error) = 0;
};

// An output that writes one file of the user's through an AtomicFile.
class AtomicFileSink : public FileSink {
 public:
  // Throws OutputError when the file cannot be created.
  explicit AtomicFileSink(const std::string& path) : file_(path) {}

  const std::string& path() const override { return file_.targetPath(); }
  bool handTo(unsigned int user, unsigned int group,
              std::string* error) override {
    return file_.changeOwner(user, group, error);
  }

 protected:
  AtomicFile file_;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_FILE_SINK_H_
