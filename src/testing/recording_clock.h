// A clock for tests: records each pause and advances by it, never sleeping.
#ifndef WIRETUNE_TESTING_RECORDING_CLOCK_H_
#define WIRETUNE_TESTING_RECORDING_CLOCK_H_

#include <string>
#include <vector>

#include "base/clock.h"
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
  // Waits are logged as the time reached, in milliseconds.
  void waitUntil(std::int64_t micros) override {
    if (micros <= now_) return;
    now_ = micros;
    if (log_) log_->push_back("until " + std::to_string(micros / 1000));
  }
  std::int64_t nowMicros() override { return now_; }
  // A time of day that the test sets.
  std::int64_t wallMicros() override { return wall; }
  void wakeHandled() override { ++wakesHandled; }
  std::int64_t wall = 0;

 private:
  EventLog* log_;
  std::int64_t now_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_RECORDING_CLOCK_H_
