/*
 * Calls getrandom in a loop until the buffer is full or a call fails for a reason other than a
 * signal.
 */
#include "base/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace wiretune {

bool randomBytes(unsigned char* out, std::size_t size, std::string* error) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? std::strerror(errno) : "the system gave no bytes";
      return false;
    }
    // A call may give fewer than asked: after 256 of 300, the next asks for 44.
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace wiretune
