/*
 * Points descriptor 2 at /dev/null for the object's lifetime, then restores it from a saved
 * duplicate; if any step of the set-up fails, stderr stays as it was.
 */
#include "base/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace wiretune {

QuietStderr::QuietStderr() {
  std::fflush(stderr);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return;
  savedStderr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (savedStderr_ >= 0 && ::dup2(devNull, STDERR_FILENO) < 0) {
    ::close(savedStderr_);
    savedStderr_ = -1;
  }
  ::close(devNull);
}

QuietStderr::~QuietStderr() {
  if (savedStderr_ < 0) return;
  // Whatever stdio still buffers must go to /dev/null before the real descriptor returns.
  std::fflush(stderr);
  ::dup2(savedStderr_, STDERR_FILENO);
  ::close(savedStderr_);
}

}  // namespace wiretune
