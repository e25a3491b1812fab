/*
 * Draws the progress line into a string stream under two clocks set by hand, one for the music and
 * one for the wall, then compares the whole output, escapes included, so one redraw too many or
 * too few fails the test.
 */
#include "control/progress.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fake_capture_library.h"
#include "testing/recording_clock.h"

namespace wiretune {
namespace {

class HalfRead : public CaptureHandle {
 public:
  ReadResult next(Packet&, std::uint32_t) override { return ReadResult::kEnd; }
  std::string lastError() override { return ""; }
  bool setFilter(const std::string&, std::string*) override { return true; }
  bool mayBlock() override { return false; }
  std::optional<double> progress() override { return 0.5; }
  Losses losses() override { return Losses{}; }
  int linkType() override { return 1; }
  void close() override {}
};

TEST(RenderProgressTest, RedrawsOneLineInPlaceAtMostFiveTimesASecond) {
  std::ostringstream err;
  RecordingClock music, wall;
  RenderProgress progress(err, music, wall);
  HalfRead handle;
  std::uint64_t notes = 42;
  music.pause(3723000);  // 1:02:03 of music
  progress.draw(handle, notes);
  wall.pause(100);
  progress.draw(handle, notes);  // too soon: skipped
  // With the 100 ms before, 250 ms have now passed since the first draw, beyond the 200 ms that
  // five redraws a second leave between two.
  wall.pause(150);
  notes = 43;
  progress.draw(handle, notes);
  progress.finish();
  EXPECT_EQ(err.str(),
            "\r\033[Kwiretune:  50% read, 1:02:03 of music, 42 notes"
            "\r\033[Kwiretune:  50% read, 1:02:03 of music, 43 notes"
            "\r\033[K");
}

}  // namespace
}  // namespace wiretune
