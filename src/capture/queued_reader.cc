#include "capture/queued_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace wiretune {
namespace {

// The longest the thread sleeps in poll, and the player waits for a
// packet, before looking again.
constexpr int kReadTimeoutMs = 1000;

// The least room for packets waiting their turn: a few of the largest.
constexpr std::uint64_t kSmallestQueueBytes = std::uint64_t{4} << 20;

}  // namespace

std::unique_ptr<PacketRing> makeQueue(std::uint64_t bufferBytes,
                                      const char* what, OpenFailure* failure) {
  const std::uint64_t queueBytes =
      std::max<std::uint64_t>(2 * bufferBytes, kSmallestQueueBytes);
  PacketRing::Shortage shortage;
  std::unique_ptr<PacketRing> queue = PacketRing::make(
      static_cast<std::size_t>(std::min<std::uint64_t>(queueBytes, SIZE_MAX)),
      shortage);
  if (queue) return queue;
  if (shortage.error != 0) {
    failure->reason = std::string("cannot make the ") + what +
                      " queue's wake-up event: " +
                      std::strerror(shortage.error);
  } else {
    const std::uint64_t mebibytes = (queueBytes + (1 << 20) - 1) >> 20;
    failure->reason = "cannot reserve " + std::to_string(mebibytes) +
                      " MiB for the " + what + " queue; lower -B";
  }
  return nullptr;
}

QueuedReader::QueuedReader(std::unique_ptr<PacketRing> queue, Source& source)
    : queue_(std::move(queue)), source_(source) {}

QueuedReader::~QueuedReader() {
  stop();
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

ReadResult QueuedReader::next(Packet& packet, std::uint32_t waitMs) {
  if (!started_ && !start()) return ReadResult::kError;
  // At most as long as asked (a note may be due to end), and never so long
  // that an interrupt waits.
  const int wait = static_cast<int>(std::min<std::uint32_t>(
      waitMs, static_cast<std::uint32_t>(kReadTimeoutMs)));
  for (;;) {
    if (queue_->pop(packet)) return ReadResult::kPacket;
    if (failed_.load(std::memory_order_acquire)) return ReadResult::kError;
    if (!queue_->wait(wait)) return ReadResult::kTimeout;
  }
}

bool QueuedReader::start() {
  started_ = true;
  stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent_ < 0) {
    error_ = std::string("cannot make the receiver's stop event: ") +
             std::strerror(errno);
    return false;
  }
  // The thread must leave the interrupts to the player's thread.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  thread_ = std::thread([this] { read(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

void QueuedReader::stop() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_relaxed);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t done = ::write(stopEvent_, &one, 8);
  thread_.join();
}

void QueuedReader::fail(const std::string& error) {
  error_ = error;
  failed_.store(true, std::memory_order_release);
  queue_->wake();
}

void QueuedReader::read() {
  // Where the system allows it, the thread runs ahead of ordinary work, so
  // that a busy machine does not make the source's buffer overflow; it
  // does little for each packet, and sleeps otherwise.
  sched_param parameters{};
  parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
  pollfd ready[2] = {{source_.descriptor(), POLLIN, 0},
                     {stopEvent_, POLLIN, 0}};
  while (!stop_.load(std::memory_order_relaxed)) {
    const Source::Taken taken = source_.take(*queue_);
    if (taken.failed) {
      fail(taken.error);
      return;
    }
    if (taken.any) {
      queue_->wake();
      if (taken.more) continue;
    }
    if (poll(ready, 2, kReadTimeoutMs) < 0 && errno != EINTR) {
      fail(std::string("poll: ") + std::strerror(errno));
      return;
    }
  }
}

}  // namespace wiretune
