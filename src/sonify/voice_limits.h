// A voice's limits, what makes it pleasant to hear for an hour: its notes
// kept within a range that speakers and ears carry, an end to every note
// (its length), a ceiling on how many notes a second it plays (its rate: a
// flood is heard as loudness instead), and its place from left to right.
//
// Range: a note outside moves by whole octaves into the range, keeping its
// pitch class (a pentatonic line stays pentatonic). A range narrower than
// an octave cannot hold every pitch class; a note whose class it lacks
// plays at the nearer end.
//
// Rate: a voice at its rate plays no note for a packet; the packet is
// folded into the voice's next note, which is louder with the logarithm of
// the packets it stands for: from the voice's velocity for one packet to
// 127 for a thousand.
#ifndef WIRETUNE_SONIFY_VOICE_LIMITS_H_
#define WIRETUNE_SONIFY_VOICE_LIMITS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace wiretune {

struct NoteRange {
  int low = 0;
  int high = 127;
};

// A voice's limits, as given; what is not given is the voice's
// instrument's default (instrumentLimits), or, for the default voice, no
// limit at all.
struct VoiceLimits {
  std::optional<NoteRange> range;
  std::optional<std::uint32_t> lengthMs;  // at least 1
  std::optional<double> maxRate;          // notes per second, above 0
  std::optional<int> pan;                 // -64 (left) to 63 (right)
};

// `given` over `defaults`, key by key.
VoiceLimits withDefaults(const VoiceLimits& given, const VoiceLimits& defaults);

// The range and length that suit General MIDI program 0-127, by its family
// (basses low, flutes high, pianos wide; sustaining instruments end within
// 2 s); or a drum voice's.
VoiceLimits instrumentLimits(int program);
VoiceLimits drumLimits();

// `note` moved by octaves into `range`.
int intoRange(int note, NoteRange range);

// The velocity of a note that stands for `packets` packets (1 or more), on
// a voice whose velocity is `velocity`.
int foldedVelocity(int velocity, std::uint64_t packets);

// A flow record's note (NetFlow, IPFIX): louder with the logarithm of the
// bytes its flow carried, from the voice's velocity for a packet's worth
// (kFlowQuietBytes or fewer) to 127 for kFlowLoudBytes; and, where the
// voice sets no length=, as long as the flow lasted, first packet to last,
// from kShortestFlowNoteMicros up to the length its instrument gives.
inline constexpr std::uint64_t kFlowQuietBytes = 64;
inline constexpr std::uint64_t kFlowLoudBytes = 1000000000;
inline constexpr std::int64_t kShortestFlowNoteMicros = 100000;
int flowVelocity(int velocity, std::uint64_t bytes);
std::int64_t flowLengthMicros(std::int64_t durationMicros,
                              std::int64_t longestMicros);

// The least time between two notes of a voice at `rate` notes a second
// (above 0), in microseconds: rounded up, so that no second holds more
// (at 3 a second, intervals of 333,333 would put a fourth note within the
// second).
std::int64_t strikeMicros(double rate);

// Reading what users type. Each is false, with what is wrong, for a value
// that is none.
//
// A note: a name in scientific pitch as --show prints it (C4 is middle C,
// 60; a sharp as C#4, a flat as Db4; octave -1 as C-1), or a number 0-127.
bool parseNoteName(const std::string& text, int* note, std::string* error);
// LOW-HIGH, each a note, LOW not above HIGH.
bool parseNoteRange(const std::string& text, NoteRange* range,
                    std::string* error);
// A note's length and a voice's rate schedule what comes after a packet (a
// note's end, the note of packets folded meanwhile), also after the last
// packet, when the run waits for them: bounded, so that what a run writes
// (a WAV holds under 7 hours, a MIDI file's silence under 50 days) always
// holds them, and the run ends within a minute of its input.
inline constexpr std::uint32_t kLongestNoteMs = 60000;
inline constexpr double kSlowestRate = 1.0 / 60;  // a note a minute

// A length in milliseconds, 1 to kLongestNoteMs.
bool parseLength(const std::string& text, std::uint32_t* ms,
                 std::string* error);
// Notes per second, a number from kSlowestRate up.
bool parseRate(const std::string& text, double* rate, std::string* error);
// L64 ... L1, C, R1 ... R63, or -64 to 63.
bool parsePan(const std::string& text, int* pan, std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_VOICE_LIMITS_H_
