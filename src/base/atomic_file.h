// A file that appears under its name complete or not at all. Bytes go to a
// file in the target's directory (so that it lands on the same file system)
// that has no name (Linux's O_TMPFILE): commit() gives it the target's name,
// by linking it there when there is no file of that name yet, or else by
// linking it beside the target and renaming that over it, which replaces the
// old file atomically. Destruction without a commit closes it, and the
// system frees it; so does the end of a process killed halfway, however it
// is killed (even SIGKILL), and a run that fails or is killed never leaves a
// truncated file where the user asked for one, nor replaces an older file
// with one, nor leaves a temporary file behind.
//
// Where the file system has no unnamed files, or /proc (through which an
// ordinary user names one) is missing, the file is written under a
// temporary name beside the target instead, renamed over it by commit() and
// removed without one. A process killed by a signal it does not handle then
// leaves that temporary file.
//
// A target that is a symbolic link is written through: the file the link
// names is the one replaced (beside itself), and the link stays. A file that
// is replaced keeps its permissions, and its owner where the process may
// give it.
//
// Writes are gathered in a buffer reserved at construction, so the steady
// state neither allocates nor makes a system call per small write. Once any
// step fails the file is abandoned (its temporary removed) and every later
// call fails with the same text, so a writer can check once, where it suits.
#ifndef WIRETUNE_BASE_ATOMIC_FILE_H_
#define WIRETUNE_BASE_ATOMIC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/output_failure.h"

namespace wiretune {

// Where writing `path` lands: the path itself, or, through symbolic links,
// the file they name (which need not exist yet).
std::string resolveTarget(const std::string& path);

// Whether writing both paths would land on one file: the same existing file
// (through links, or hard links), or the same path yet to be written.
bool sameFile(const std::string& first, const std::string& second);

class AtomicFile {
 public:
  // Creates the temporary file. Throws OutputError naming `targetPath` when
  // it cannot be created (missing directory, no permission).
  explicit AtomicFile(const std::string& targetPath);
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes. False when the disk refuses them (see failure()).
  bool write(const void* bytes, std::size_t count);

  // Replaces bytes already written at `offset` (a length field in a header,
  // known only at the end). The range must lie within what was written.
  bool overwrite(std::uint64_t offset, const void* bytes, std::size_t count);

  // Bytes written so far.
  std::uint64_t size() const { return size_; }

  // Writes out the buffer, flushes the file to the disk and renames it over
  // the target. False with the reason when any step (or an earlier write)
  // failed, leaving the target as it was. Does nothing when already
  // committed.
  bool commit(std::string* error);

  const std::string& targetPath() const { return targetPath_; }

  // Gives the file being written to that user and group.
  bool changeOwner(unsigned int user, unsigned int group, std::string* error);

  // Why the file was abandoned; empty while it is sound.
  const std::string& failure() const { return failure_; }

 private:
  void save();
  bool flushBuffer();
  bool writeAll(const unsigned char* bytes, std::size_t count);
  // Abandons the file; always false.
  bool fail(const char* action, int error);
  void removeTemporary();

  // Names the unnamed file `name`; false with errno set.
  bool link(const std::string& name);
  // Gives the unnamed file the target's name; false with errno set.
  bool name();

  std::string targetPath_;  // as the user named it
  std::string writePath_;   // where it lands, links followed
  // The name the file is written under until the commit: empty while it
  // has none.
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

#endif  // WIRETUNE_BASE_ATOMIC_FILE_H_
