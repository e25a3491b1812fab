// Writes 16-bit PCM samples as a canonical WAV file: a 44-byte RIFF header
// (the "fmt " chunk, then the "data" chunk) followed by the samples, little
// endian, channels interleaved. The two size fields are written as zero and
// patched at commit, once the length is known, so samples stream straight to
// the file.
#ifndef WIRETUNE_OUTPUT_WAV_WRITER_H_
#define WIRETUNE_OUTPUT_WAV_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/atomic_file.h"

namespace wiretune {

class WavWriter {
 public:
  // Starts the file beside `path`. Throws OutputError when it cannot be
  // created.
  WavWriter(const std::string& path, int sampleRate, int channels);

  // Appends `frames` frames of interleaved samples. False when the disk
  // refuses them or the data outgrows what a WAV file's 32-bit sizes can
  // describe (about 6.7 hours of 44.1 kHz stereo); failure() says which.
  bool writeFrames(const std::int16_t* samples, std::size_t frames);

  std::uint64_t framesWritten() const { return framesWritten_; }
  // The most frames a WAV file's 32-bit sizes can describe.
  std::uint64_t mostFrames() const;

  // Fills in the sizes and makes the file appear under its name. False with
  // the reason.
  bool commit(std::string* error);

  const std::string& path() const { return file_.targetPath(); }
  bool changeOwner(unsigned int user, unsigned int group, std::string* error) {
    return file_.changeOwner(user, group, error);
  }

  // Why the file was abandoned; empty while it is sound.
  const std::string& failure() const {
    return tooLong_.empty() ? file_.failure() : tooLong_;
  }

 private:
  AtomicFile file_;
  std::string tooLong_;
  int channels_;
  std::uint64_t framesWritten_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_WAV_WRITER_H_
