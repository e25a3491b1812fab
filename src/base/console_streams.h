// The console's streams over the process's file descriptors, for main().
// Unlike the standard streams they let an interrupt through: a read waiting
// for a reply at a prompt ends, as the end of input does, once an interrupt
// is recorded (the standard library would read again after EINTR, and the
// prompt would wait for ever); and a write that finds its reader gone
// (`wiretune ... | head`) records SIGPIPE, so the run ends as the signal
// would have ended it, but in order, keeping what it played.
#ifndef WIRETUNE_BASE_CONSOLE_STREAMS_H_
#define WIRETUNE_BASE_CONSOLE_STREAMS_H_

#include <csignal>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace wiretune {

class InterruptibleInput : public std::streambuf {
 public:
  // Reads `fd`, closing it at the end when `owned`.
  InterruptibleInput(int fd, bool owned,
                     const volatile std::sig_atomic_t& interrupted);
  ~InterruptibleInput() override;
  InterruptibleInput(const InterruptibleInput&) = delete;
  InterruptibleInput& operator=(const InterruptibleInput&) = delete;

 protected:
  int_type underflow() override;

 private:
  int fd_;
  bool owned_;
  const volatile std::sig_atomic_t& interrupted_;
  char buffer_[4096];
};

class DescriptorOutput : public std::streambuf {
 public:
  explicit DescriptorOutput(int fd);
  ~DescriptorOutput() override;
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  // Why writing stopped, other than a reader that is gone; empty while
  // every write has gone through.
  const std::string& failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  // Writes all of it, unless the reader is gone (after which nothing more
  // is written). False when it is.
  bool writeAll(const char* bytes, std::size_t count);

  int fd_;
  bool closed_ = false;
  std::string failure_;
  char buffer_[65536];
};

// The terminal, for prompts when standard input carries the capture; null
// when the process has none.
std::unique_ptr<std::istream> openTerminal(
    const volatile std::sig_atomic_t& interrupted);

// Reads the file at `path` whole, or its first `longest` + 1 bytes when it
// is longer (so that the caller can tell), letting an interrupt through as
// the console's input does: the wait for a FIFO's writer, or for its next
// bytes, ends once one is recorded. False with errno's text (EINTR's when
// interrupted).
bool readFileInterruptibly(const std::string& path, std::size_t longest,
                           const volatile std::sig_atomic_t& interrupted,
                           std::string* text, std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_BASE_CONSOLE_STREAMS_H_
