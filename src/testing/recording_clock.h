// A clock for tests: records each pause and advances by it, never sleeping.
#ifndef WIRETUNE_TESTING_RECORDING_CLOCK_H_
#define WIRETUNE_TESTING_RECORDING_CLOCK_H_

#include <string>
#include <vector>

#include "midi/clock.h"
#include "testing/event_log.h"

namespace wiretune {

class RecordingClock : public Clock {
 public:
  explicit RecordingClock(EventLog* log = nullptr) : log_(log) {}

  std::vector<std::uint32_t> pauses;
  int wakesHandled = 0;

  void pause(std::uint32_t milliseconds) override {
    pauses.push_back(milliseconds);
    now_ += std::int64_t{milliseconds} * 1000;
    if (log_) log_->push_back("pause " + std::to_string(milliseconds));
  }
  std::int64_t nowMicros() override { return now_; }
  void wakeHandled() override { ++wakesHandled; }

 private:
  EventLog* log_;
  std::int64_t now_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_RECORDING_CLOCK_H_
