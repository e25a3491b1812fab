#include "output/limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace wiretune {
namespace {

constexpr double kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Interleaved frames of a signal given by its left and right values.
std::vector<float> frames(int count, const std::function<float(int)>& left,
                          const std::function<float(int)>& right) {
  std::vector<float> samples(2 * count);
  for (int i = 0; i < count; ++i) {
    samples[2 * i] = left(i);
    samples[2 * i + 1] = right(i);
  }
  return samples;
}

float sine(int i, double amplitude, double hertz) {
  return static_cast<float>(amplitude * std::sin(2 * kPi * hertz * i / kRate));
}

// Below the ceiling, nothing changes but the delay.
TEST(LimiterTest, QuietSoundComesOutUnchangedOnlyLater) {
  const int count = 44100;
  std::vector<float> in = frames(
      count, [](int i) { return sine(i, 0.8, 440); },
      [](int i) { return sine(i, -0.5, 220); });
  std::vector<float> out = in;
  Limiter limiter(kRate);
  ASSERT_GT(limiter.latency(), 0);
  // In uneven blocks, as audio drivers ask for them.
  for (int done = 0; done < count;) {
    const int block = std::min(count - done, 1 + done % 700);
    limiter.process(out.data() + 2 * done, block);
    done += block;
  }
  const int late = limiter.latency();
  for (int i = 0; i < late; ++i) {
    ASSERT_EQ(out[2 * i], 0.0f) << i;
    ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
  }
  for (int i = late; i < count; ++i) {
    ASSERT_EQ(out[2 * i], in[2 * (i - late)]) << i;
    ASSERT_EQ(out[2 * i + 1], in[2 * (i - late) + 1]) << i;
  }
}

// However loud, nothing leaves above the ceiling, and the loud part is
// pressed down to it rather than far below.
TEST(LimiterTest, NoSampleLeavesAboveTheCeiling) {
  struct Case {
    const char* name;
    std::function<float(int)> left;
    std::function<float(int)> right;
  };
  const Case cases[] = {
      {"a sine four times full scale", [](int i) { return sine(i, 4, 440); },
       [](int i) { return sine(i, 4, 440); }},
      {"a loud bass", [](int i) { return sine(i, 3, 41); },
       [](int) { return 0.0f; }},
      {"lone clicks far apart",
       [](int i) { return i % 5000 == 2500 ? 10.0f : 0.0f; },
       [](int i) { return i % 7000 == 10 ? -30.0f : 0.0f; }},
      {"silence, then at once a square at twice full scale",
       [](int i) { return i < 20000 ? 0.0f : (i / 50 % 2 ? 2.0f : -2.0f); },
       [](int i) { return i < 20000 ? 0.0f : 0.3f; }},
      {"a swell from nothing to eight times full scale",
       [](int i) { return sine(i, 8.0 * i / 44100, 880); },
       [](int i) { return sine(i, -8.0 * i / 44100, 660); }},
  };
  for (const Case& c : cases) {
    const int count = 44100;
    std::vector<float> samples = frames(count, c.left, c.right);
    Limiter limiter(kRate);
    limiter.process(samples.data(), count);
    float peak = 0;
    for (float sample : samples) peak = std::fmax(peak, std::fabs(sample));
    EXPECT_LE(peak, Limiter::kCeiling) << c.name;
    EXPECT_GT(peak, 0.9 * Limiter::kCeiling) << c.name;
  }
}

// One gain for both channels: a voice panned to one side stays there.
TEST(LimiterTest, BothChannelsKeepTheirBalance) {
  const int count = 20000;
  std::vector<float> samples = frames(
      count, [](int i) { return sine(i, 5, 300); },
      [](int i) { return sine(i, 1.25, 300); });
  Limiter limiter(kRate);
  limiter.process(samples.data(), count);
  for (int i = 0; i < count; ++i) {
    if (std::fabs(samples[2 * i]) > 0.01f) {
      ASSERT_NEAR(samples[2 * i + 1] / samples[2 * i], 0.25, 1e-4) << i;
    }
  }
}

// After a loud moment the gain comes back up to 1 within a second or so,
// and a quiet note after it sounds as it was.
TEST(LimiterTest, TheGainRecoversAfterALoudMoment) {
  const int count = 3 * 44100;
  const auto signal = [](int i) {
    return i < 4410 ? sine(i, 6, 500) : sine(i, 0.5, 500);
  };
  std::vector<float> samples = frames(count, signal, signal);
  Limiter limiter(kRate);
  limiter.process(samples.data(), count);
  const int late = limiter.latency();
  // Just after the loud tenth of a second: still held down.
  const int soon = 4410 + 2205 + late;
  EXPECT_LT(std::fabs(samples[2 * soon] / signal(soon - late)), 0.9);
  // Two seconds later: as it went in.
  for (int i = 2 * 44100; i < count; ++i) {
    ASSERT_NEAR(samples[2 * i], signal(i - late), 1e-3) << i;
  }
}

// A channel each, as audio drivers hand them, limits as interleaved does.
TEST(LimiterTest, ChannelsApartLimitAsInterleaved) {
  const int count = 10000;
  std::vector<float> interleaved = frames(
      count, [](int i) { return sine(i, 3, 440); },
      [](int i) { return sine(i, 0.2, 100); });
  std::vector<float> left(count);
  std::vector<float> right(count);
  for (int i = 0; i < count; ++i) {
    left[i] = interleaved[2 * i];
    right[i] = interleaved[2 * i + 1];
  }
  Limiter together(kRate);
  together.process(interleaved.data(), count);
  Limiter apart(kRate);
  apart.process(left.data(), right.data(), count);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(left[i], interleaved[2 * i]) << i;
    ASSERT_EQ(right[i], interleaved[2 * i + 1]) << i;
  }
}

}  // namespace
}  // namespace wiretune
