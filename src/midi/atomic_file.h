// A file that appears under its name complete or not at all. Bytes go to a
// temporary file beside the target (same directory, so the final rename stays
// on one file system and is atomic); commit() renames it over the target, and
// destruction without a commit removes it. A run that fails or is killed
// halfway therefore never leaves a truncated file where the user asked for
// one, nor replaces an older file with one.
//
// Writes are gathered in a buffer reserved at construction, so the steady
// state neither allocates nor makes a system call per small write.
#ifndef WIRETUNE_MIDI_ATOMIC_FILE_H_
#define WIRETUNE_MIDI_ATOMIC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace wiretune {

class AtomicFile {
 public:
  // Creates the temporary file. Throws OutputError naming `targetPath` when
  // it cannot be created (missing directory, no permission).
  explicit AtomicFile(const std::string& targetPath);
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes. Throws OutputError when the disk refuses them; the file is
  // then abandoned: its temporary is removed and commit() throws again.
  void write(const void* bytes, std::size_t count);

  // Replaces bytes already written at `offset` (a length field in a header,
  // known only at the end). The range must lie within what was written.
  void overwrite(std::uint64_t offset, const void* bytes, std::size_t count);

  // Bytes written so far.
  std::uint64_t size() const { return size_; }

  // Writes out the buffer, flushes the file to the disk and renames it over
  // the target. Throws OutputError when any step fails, leaving the target
  // as it was. Does nothing when already committed.
  void commit();

  const std::string& targetPath() const { return targetPath_; }

  // Gives the file being written to that user and group. Throws OutputError.
  void changeOwner(unsigned int user, unsigned int group);

 private:
  void flushBuffer();
  void writeAll(const unsigned char* bytes, std::size_t count);
  [[noreturn]] void fail(const char* action, int error);
  void removeTemporary();

  std::string targetPath_;
  std::string temporaryPath_;
  int fd_ = -1;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t size_ = 0;
  bool committed_ = false;
  // The text of the error that abandoned the file, empty while it is sound.
  std::string failure_;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_ATOMIC_FILE_H_
