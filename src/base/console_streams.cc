#include "base/console_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/interrupt.h"

namespace wiretune {
namespace {

// A stream that owns its buffer.
class TerminalStream : public std::istream {
 public:
  TerminalStream(int fd, const volatile std::sig_atomic_t& interrupted)
      : std::istream(nullptr), input_(fd, true, interrupted) {
    rdbuf(&input_);
  }

 private:
  InterruptibleInput input_;
};

}  // namespace

InterruptibleInput::InterruptibleInput(
    int fd, bool owned, const volatile std::sig_atomic_t& interrupted)
    : fd_(fd), owned_(owned), interrupted_(interrupted) {}

InterruptibleInput::~InterruptibleInput() {
  if (owned_) ::close(fd_);
}

InterruptibleInput::int_type InterruptibleInput::underflow() {
  for (;;) {
    if (interrupted_) return traits_type::eof();
    const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
    if (got > 0) {
      setg(buffer_, buffer_, buffer_ + got);
      return traits_type::to_int_type(buffer_[0]);
    }
    if (got < 0 && errno == EINTR) continue;
    return traits_type::eof();
  }
}

DescriptorOutput::DescriptorOutput(int fd) : fd_(fd) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

DescriptorOutput::~DescriptorOutput() { sync(); }

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize DescriptorOutput::xsputn(const char* text,
                                         std::streamsize count) {
  const std::size_t size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), text, size);
    pbump(static_cast<int>(count));
    return count;
  }
  // Large writes (the dump's) go straight out, after what is buffered.
  if (sync() != 0 || !writeAll(text, size)) return 0;
  return count;
}

int DescriptorOutput::sync() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_, buffer_ + sizeof buffer_);
  return writeAll(buffer_, pending) ? 0 : -1;
}

bool DescriptorOutput::writeAll(const char* bytes, std::size_t count) {
  while (count > 0 && !closed_) {
    const ssize_t written = ::write(fd_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard output left non-blocking by whoever shares it: wait for
      // room, as a blocking write would have.
      pollfd room = {fd_, POLLOUT, 0};
      if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (written < 0) {
      // Nothing more is written. A reader that is gone ends the run as the
      // signal would have ended it; any other failure (a full disk, say) is
      // kept, for the run to report.
      if (errno == EPIPE) {
        recordInterrupt(SIGPIPE);
      } else {
        failure_ = std::strerror(errno);
      }
      closed_ = true;
      break;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return !closed_;
}

std::unique_ptr<std::istream> openTerminal(
    const volatile std::sig_atomic_t& interrupted) {
  const int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<TerminalStream>(fd, interrupted);
}

bool readFileInterruptibly(const std::string& path, std::size_t longest,
                           const volatile std::sig_atomic_t& interrupted,
                           std::string* text, std::string* error) {
  // Our handlers do not restart calls: a signal ends the wait in open() or
  // read() with EINTR, and the interrupt's record says whether to give up.
  int fd = -1;
  while (fd < 0 && !interrupted) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != EINTR) {
      *error = std::strerror(errno);
      return false;
    }
  }
  text->resize(longest + 1);
  std::size_t size = 0;
  bool failed = false;
  while (size < text->size() && !interrupted) {
    const ssize_t got = ::read(fd, text->data() + size, text->size() - size);
    if (got == 0) break;
    if (got > 0) {
      size += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      *error = std::strerror(errno);
      failed = true;
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  text->resize(size);
  if (interrupted && !failed) {
    *error = std::strerror(EINTR);
    failed = true;
  }
  return !failed;
}

}  // namespace wiretune
