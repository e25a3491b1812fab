// A peak limiter for the synthesizer's samples, so that a render's level
// can follow its traffic (one fixed gain, no end-of-run normalisation) and
// still never clip: a flood of notes is pressed down below full scale
// instead of breaking up.
//
// It looks ahead: each frame comes out `latency()` frames after it went in,
// by which time the gain has already come down for any peak within that
// time, in a ramp as long as the look-ahead (no click), so that no sample
// of either channel leaves above the ceiling. The gain recovers slowly
// (a release of about a quarter of a second), so the sound is not pumped
// by every wave of a loud note. Quiet sound passes through unchanged:
// below the ceiling the gain is exactly 1.
//
// Both channels share one gain, so a voice keeps its place between them.
// Everything is allocated when it is made; processing allocates nothing,
// takes no lock and makes no call, so it may run in an audio thread.
#ifndef WIRETUNE_OUTPUT_LIMITER_H_
#define WIRETUNE_OUTPUT_LIMITER_H_

#include <memory>

namespace wiretune {

class Limiter {
 public:
  // -1 dBFS: room for the rounding to 16 bits, and for what a player's
  // resampling or a lossy encoder adds between samples.
  static constexpr float kCeiling = 0.891251f;

  explicit Limiter(double sampleRate, float ceiling = kCeiling);
  ~Limiter();

  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // How many frames later each frame comes out; the first that many frames
  // out are silence.
  int latency() const { return window_ - 1; }

  // Limits `frames` interleaved left/right frames in place: what comes out
  // is what went in `latency()` frames earlier.
  void process(float* interleaved, int frames);
  // The same for a channel each.
  void process(float* left, float* right, int frames);

 private:
  void frame(float& left, float& right);

  const float ceiling_;
  const int window_;     // the look-ahead, in frames, and the ramp's length
  const float release_;  // the share of the way back to 1 the gain goes a frame
  // The frames on their way through, and the gain each needs (at most 1),
  // in rings of `window_`; this frame's place in them.
  std::unique_ptr<float[]> delayed_;
  std::unique_ptr<float[]> needed_;
  int slot_ = 0;
  // The least gain needed within the look-ahead, by a queue of the slots
  // whose needs rise from front to back (each older and lower), with how
  // many frames ago each came in: its front is the least.
  std::unique_ptr<int[]> lowest_;
  std::unique_ptr<long long[]> lowestSince_;
  int lowestFront_ = 0;
  int lowestCount_ = 0;
  // That least gain with its slow release, over the last `window_` frames,
  // and their sum: the gain applied is their mean.
  std::unique_ptr<float[]> held_;
  double heldSum_;
  const double perWindow_;  // 1 / window_
  float lastHeld_ = 1;
  long long position_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_LIMITER_H_
