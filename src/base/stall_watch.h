// Watches calls into an output library from a thread of its own. RtMidi's
// JACK back end never returns from a send once its server has stopped
// taking messages: it spins, waiting for room in a buffer nobody empties. A
// call still running after the limit means the output stopped responding;
// the watcher says so on standard error and ends the process with status 1,
// since the stuck thread cannot. It only observes: every call still happens
// on the caller's thread.
#ifndef WIRETUNE_BASE_STALL_WATCH_H_
#define WIRETUNE_BASE_STALL_WATCH_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace wiretune {

class StallWatch {
 public:
  explicit StallWatch(std::chrono::milliseconds limit);
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Makes `call` under the watch; what it throws passes through.
  template <typename Call>
  void watch(Call&& call) {
    started();
    const Ending ending{*this};
    call();
  }

 private:
  // Ends the watch over a call however the call leaves, a throw included.
  struct Ending {
    StallWatch& watch;
    ~Ending() { watch.ended(); }
  };

  void started();
  void ended();
  void run();

  const std::chrono::milliseconds limit_;
  // Steady-clock time the running call started, 0 when none runs.
  std::atomic<std::int64_t> callStartedNanos_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_STALL_WATCH_H_
