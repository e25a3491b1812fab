#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/output_failure.h"

namespace wiretune {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr int kNameAttempts = 100;

// A fresh "<target>.XXXXXX" name. mkstemp would pick one too, but it creates
// the file with mode 0600, and the renamed file should get the permissions
// any new file of the user's gets (0666 less the umask).
std::string temporaryName(const std::string& targetPath,
                          std::minstd_rand& random) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name = targetPath + ".";
  for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
  return name;
}

// The directory part of `path`, ending in '/', or empty.
std::string directoryOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A random generator for temporary names, seeded differently in each
// process.
std::minstd_rand nameGenerator() {
  return std::minstd_rand(static_cast<std::minstd_rand::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^
      (static_cast<long>(getpid()) << 16)));
}

// An unnamed file in `directory` for writing, or -1. Only where /proc is
// there to name it at the end: a process that is not root (as it may have
// become since, with -Z) can name it only through /proc/self/fd.
int openUnnamed(const std::string& directory) {
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  const std::string where = directory.empty() ? "." : directory;
  return ::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

}  // namespace

std::string resolveTarget(const std::string& path) {
  // As many links as the kernel itself follows.
  constexpr int kMostLinks = 40;
  std::string current = path;
  for (int links = 0; links < kMostLinks; ++links) {
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return current;
    }
    char target[4096];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
      return current;
    }
    const std::string next(target, static_cast<std::size_t>(length));
    current = next[0] == '/' ? next : directoryOf(current) + next;
  }
  return current;
}

bool sameFile(const std::string& first, const std::string& second) {
  const std::string a = resolveTarget(first);
  const std::string b = resolveTarget(second);
  struct stat aStatus, bStatus;
  const bool aExists = ::stat(a.c_str(), &aStatus) == 0;
  const bool bExists = ::stat(b.c_str(), &bStatus) == 0;
  if (aExists && bExists) {
    return aStatus.st_dev == bStatus.st_dev && aStatus.st_ino == bStatus.st_ino;
  }
  // Files yet to be written are the same when their paths are.
  std::error_code ignored;
  const auto canonical = [&ignored](const std::string& path) {
    return std::filesystem::weakly_canonical(
        std::filesystem::absolute(path, ignored), ignored);
  };
  return !aExists && !bExists && canonical(a) == canonical(b);
}

AtomicFile::AtomicFile(const std::string& targetPath)
    : targetPath_(targetPath),
      // A link is written through: the file it names is replaced, beside
      // itself, and the link stays.
      writePath_(resolveTarget(targetPath)),
      buffer_(new unsigned char[kBufferBytes]) {
  // The file appears by renaming over the target, which would replace a
  // device or pipe (/dev/stdout on a terminal, say) instead of writing to
  // it; and its header is patched at the end, which a pipe cannot take
  // either.
  struct stat existing;
  const bool exists = ::stat(targetPath_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    throw OutputError("cannot write " + targetPath_ +
                      ": not a regular file (the file is completed at the "
                      "end of the run, so it cannot go to a pipe or device)");
  }
  fd_ = openUnnamed(directoryOf(writePath_));
  if (fd_ < 0) {
    // No unnamed files here: a name of its own beside the target. (A
    // directory that refused the unnamed file for want of permission or
    // room refuses this one too, and says why.)
    std::minstd_rand random = nameGenerator();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string name = temporaryName(writePath_, random);
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temporaryPath_ = std::move(name);
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  if (fd_ < 0) {
    const int error = errno;
    throw OutputError("cannot create " + targetPath_ + ": " +
                      std::strerror(error));
  }
  // A file replaced keeps its permissions, and its owner where we may give
  // it (as root); otherwise it becomes ours, as a new file would.
  if (exists) {
    ::fchmod(fd_, existing.st_mode & 07777);
    [[maybe_unused]] const int owned =
        ::fchown(fd_, existing.st_uid, existing.st_gid);
  }
}

AtomicFile::~AtomicFile() {
  if (!committed_) removeTemporary();
}

bool AtomicFile::write(const void* bytes, std::size_t count) {
  if (!failure_.empty()) return false;
  const auto* source = static_cast<const unsigned char*>(bytes);
  if (buffered_ + count > kBufferBytes && !flushBuffer()) return false;
  size_ += count;
  if (count >= kBufferBytes) return writeAll(source, count);
  std::memcpy(buffer_.get() + buffered_, source, count);
  buffered_ += count;
  return true;
}

bool AtomicFile::overwrite(std::uint64_t offset, const void* bytes,
                           std::size_t count) {
  if (!failure_.empty() || !flushBuffer()) return false;
  const auto* source = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t written =
        ::pwrite(fd_, source, count, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    source += written;
    offset += static_cast<std::uint64_t>(written);
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool AtomicFile::changeOwner(unsigned int user, unsigned int group,
                             std::string* error) {
  if (failure_.empty() && fd_ >= 0 && ::fchown(fd_, user, group) != 0) {
    fail("hand over", errno);
  }
  if (failure_.empty()) return true;
  *error = failure_;
  return false;
}

bool AtomicFile::commit(std::string* error) {
  if (committed_) return true;
  if (failure_.empty()) save();
  if (committed_) return true;
  *error = failure_;
  return false;
}

void AtomicFile::save() {
  if (!flushBuffer()) return;
  // Without the fsync a crash soon after the rename could leave the name
  // pointing at a file whose blocks never reached the disk.
  if (::fsync(fd_) != 0) {
    fail("save", errno);
    return;
  }
  if (temporaryPath_.empty() && !name()) {
    fail("save", errno);
    return;
  }
  if (!temporaryPath_.empty()) {
    // The fsync above has said whatever the disk had to say of the bytes;
    // the descriptor is closed before the rename as it always was.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      fail("save", errno);
      return;
    }
    if (std::rename(temporaryPath_.c_str(), writePath_.c_str()) != 0) {
      fail("save", errno);
      return;
    }
    temporaryPath_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  committed_ = true;
}

bool AtomicFile::name() {
  // No file of the target's name yet: the file appears under it at once,
  // and no other name is ever seen. (One made meanwhile is replaced below.)
  if (link(writePath_)) return true;
  if (errno != EEXIST) return false;
  // Otherwise a name beside the target, which save() renames over it. Only
  // a process killed between the two leaves that name.
  std::minstd_rand random = nameGenerator();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temporary = temporaryName(writePath_, random);
    if (link(temporary)) {
      temporaryPath_ = std::move(temporary);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool AtomicFile::link(const std::string& name) {
  // Through the descriptor itself where the process may (root, or a kernel
  // that lets the opener); otherwise through /proc, which anyone may.
  if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

bool AtomicFile::flushBuffer() {
  if (buffered_ == 0) return true;
  const std::size_t count = buffered_;
  buffered_ = 0;
  return writeAll(buffer_.get(), count);
}

bool AtomicFile::writeAll(const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd_, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool AtomicFile::fail(const char* action, int error) {
  failure_ = std::string("cannot ") + action + " " + targetPath_ + ": " +
             std::strerror(error);
  removeTemporary();
  return false;
}

void AtomicFile::removeTemporary() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
}

}  // namespace wiretune
