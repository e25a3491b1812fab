#include "output/limiter.h"

#include <cmath>

namespace wiretune {
namespace {

// Long enough for the gain to come down without a click, short enough that
// --synth is not heard late for it.
constexpr double kLookAheadSeconds = 0.0015;
constexpr double kReleaseSeconds = 0.25;

int windowFrames(double sampleRate) {
  const int frames =
      static_cast<int>(std::lround(sampleRate * kLookAheadSeconds));
  return frames < 2 ? 2 : frames;
}

}  // namespace

Limiter::Limiter(double sampleRate, float ceiling)
    : ceiling_(ceiling),
      window_(windowFrames(sampleRate)),
      release_(static_cast<float>(
          1 - std::exp(-1 / (kReleaseSeconds * sampleRate)))),
      delayed_(new float[2 * window_]()),
      needed_(new float[window_]),
      lowest_(new int[window_]),
      lowestSince_(new long long[window_]),
      held_(new float[window_]),
      heldSum_(window_),
      perWindow_(1.0 / window_) {
  for (int i = 0; i < window_; ++i) {
    needed_[i] = 1;
    held_[i] = 1;
  }
}

Limiter::~Limiter() = default;

void Limiter::process(float* interleaved, int frames) {
  for (int i = 0; i < frames; ++i)
    frame(interleaved[2 * i], interleaved[2 * i + 1]);
}

void Limiter::process(float* left, float* right, int frames) {
  for (int i = 0; i < frames; ++i) frame(left[i], right[i]);
}

void Limiter::frame(float& left, float& right) {
  const long long now = position_++;
  const int slot = slot_;
  slot_ = slot + 1 == window_ ? 0 : slot + 1;
  // The frame that leaves, `window_ - 1` frames before this one, sits in
  // the slot after this one.
  const int out = slot_;
  // The gain this frame needs to stay within the ceiling.
  const float peak = std::fmax(std::fabs(left), std::fabs(right));
  const float need = peak > ceiling_ ? ceiling_ / peak : 1.0f;
  if (need == 1.0f && lastHeld_ == 1.0f && heldSum_ == window_) {
    // Nothing near the ceiling within the look-ahead, nor recovering from
    // it: every gain is exactly 1, and the frame passes as it came.
    needed_[slot] = 1.0f;
    lowest_[0] = slot;
    lowestSince_[0] = now;
    lowestFront_ = 0;
    lowestCount_ = 1;
    const float outLeft = delayed_[2 * out];
    const float outRight = delayed_[2 * out + 1];
    delayed_[2 * slot] = left;
    delayed_[2 * slot + 1] = right;
    left = outLeft;
    right = outRight;
    return;
  }
  // The least need of the last `window_` frames, this one's included: the
  // frame that leaves the look-ahead leaves the queue's front first.
  if (lowestCount_ > 0 && lowestSince_[lowestFront_] <= now - window_) {
    lowestFront_ = lowestFront_ + 1 == window_ ? 0 : lowestFront_ + 1;
    --lowestCount_;
  }
  needed_[slot] = need;
  while (lowestCount_ > 0) {
    int back = lowestFront_ + lowestCount_ - 1;
    if (back >= window_) back -= window_;
    if (needed_[lowest_[back]] < need) break;
    --lowestCount_;
  }
  int end = lowestFront_ + lowestCount_;
  if (end >= window_) end -= window_;
  lowest_[end] = slot;
  lowestSince_[end] = now;
  ++lowestCount_;
  const float lowest = needed_[lowest_[lowestFront_]];
  // Down at once, back up slowly; never above what the look-ahead needs,
  // so the mean below stays within every need it covers.
  const float held =
      lowest < lastHeld_ ? lowest : lastHeld_ + release_ * (lowest - lastHeld_);
  // Within rounding of 1 is 1, so that the gain settles there exactly.
  lastHeld_ = held > 0.999999f ? 1.0f : held;
  heldSum_ += static_cast<double>(lastHeld_) - held_[slot];
  held_[slot] = lastHeld_;
  if (slot == 0) {
    // Summed afresh once a window, so that rounding never accumulates: a
    // window of 1s sums to exactly its length.
    heldSum_ = 0;
    for (int i = 0; i < window_; ++i) heldSum_ += held_[i];
  }
  // The frame `window_ - 1` before this one takes the mean of the held
  // gains since it came in: each of them is at most the gain it needed.
  double gain = heldSum_ * perWindow_;
  if (gain > 1) gain = 1;
  const float outLeft = static_cast<float>(delayed_[2 * out] * gain);
  const float outRight = static_cast<float>(delayed_[2 * out + 1] * gain);
  delayed_[2 * slot] = left;
  delayed_[2 * slot + 1] = right;
  // Rounding in the mean may leave a sample a hair above the ceiling.
  left = std::fmax(-ceiling_, std::fmin(ceiling_, outLeft));
  right = std::fmax(-ceiling_, std::fmin(ceiling_, outRight));
}

}  // namespace wiretune
