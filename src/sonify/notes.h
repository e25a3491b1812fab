// The arithmetic that turns a byte into a note number.
#ifndef WIRETUNE_SONIFY_NOTES_H_
#define WIRETUNE_SONIFY_NOTES_H_

#include <cstdint>

namespace wiretune {

// (b + 1) mod 108: every byte maps onto notes 0 to 107.
constexpr int plainNote(std::uint8_t byte) { return (byte + 1) % 108; }

// A note 1, 3 or 4 above a multiple of 12, from 1 to 100. The octave comes
// from the byte modulo 44 and the step within it from the byte modulo 108,
// so neighbouring bytes wander over the scale instead of climbing it.
constexpr int pentatonicNote(std::uint8_t byte) {
  const int value = byte + 1;
  const int octave = (value % 44) / 5;
  int thirds = 3 * octave;   // A
  int seconds = 2 * octave;  // B
  switch ((value % 108) % 5) {
    case 1:
    case 2:
    case 4:
      ++seconds;
      break;
    case 3:
      ++thirds;
      break;
    default:
      break;
  }
  return 3 * seconds + 2 * thirds + 1;
}

// A General MIDI percussion key, 35 (acoustic bass drum) to 81 (open
// triangle), for drum voices on channel 10.
constexpr int drumNote(std::uint8_t byte) { return 35 + byte % 47; }

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_NOTES_H_
