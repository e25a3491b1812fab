// The reader of a live input that a thread of its own empties as packets
// come (a live adapter's kernel buffer, a collector's socket) into a queue
// (packet_ring.h), so that taking them in never waits for a note: the
// player's thread reads them from the queue at its own pace.
//
// One machinery for every such input. The thread starts with the first
// read and leaves the interrupts to the player's thread (it blocks SIGINT,
// SIGTERM and SIGHUP); where the system allows it, it runs ahead of ordinary
// work at the lowest real-time priority, so that a busy machine does not
// make the kernel's buffer overflow, doing little for each packet; between
// batches it sleeps in poll until its source is readable or it is told to
// stop (an eventfd, whose failure to be made fails the read). The player's
// wait for a packet is at most a second, so an interrupt is seen at once.
// The thread is stopped, and joined, before the input's counts are read.
#ifndef WIRETUNE_CAPTURE_QUEUED_READER_H_
#define WIRETUNE_CAPTURE_QUEUED_READER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "capture/capture_library.h"
#include "capture/open_failure.h"
#include "capture/packet_ring.h"
#include "packet/packet.h"

namespace wiretune {

// The queue for a live input whose kernel buffer (an adapter's, a
// socket's) holds `bufferBytes`: twice that size, since packets take their
// own size there and it then holds far more of them, and 4 MiB at least.
// With the largest -B that is 4 GiB, which the machine may not have: null
// then, with `failure` saying so in the words of the `what` queue
// ("packet", "sample"), a failure to open like any other rather than the
// end of the program.
std::unique_ptr<PacketRing> makeQueue(std::uint64_t bufferBytes,
                                      const char* what, OpenFailure* failure);

class QueuedReader {
 public:
  // Where the thread takes packets from.
  class Source {
   public:
    virtual ~Source() = default;
    // Polls readable while packets wait.
    virtual int descriptor() = 0;
    // On the reader's thread: takes what waits into `queue` (counting what
    // finds no room there as its own loss), without waiting.
    struct Taken {
      bool any = false;     // some were taken: the player is woken
      bool more = false;    // more may wait at once: no poll before the next
      bool failed = false;  // reading failed, with `error`: the thread ends
      std::string error;
    };
    virtual Taken take(PacketRing& queue) = 0;
  };

  // Reads `source` into `queue`; the source outlives the reader.
  QueuedReader(std::unique_ptr<PacketRing> queue, Source& source);
  ~QueuedReader();
  QueuedReader(const QueuedReader&) = delete;
  QueuedReader& operator=(const QueuedReader&) = delete;

  // The next packet: from the queue, or, waiting at most `waitMs`
  // milliseconds (never more than a second), kTimeout. kError once the
  // thread has failed, or could not start.
  ReadResult next(Packet& packet, std::uint32_t waitMs);
  // Why the thread failed; read once next() gave kError.
  std::string lastError() const { return error_; }
  // Stops the thread, once: after it, reads find what is left in the queue,
  // and the source's counts are final.
  void stop();

 private:
  bool start();
  void read();
  void fail(const std::string& error);

  std::unique_ptr<PacketRing> queue_;
  Source& source_;
  bool started_ = false;
  std::thread thread_;
  int stopEvent_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::string error_;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_QUEUED_READER_H_
