// A voice's form: how its traffic becomes sound.
//
//   event  a note per packet (or per fold of packets, with max-rate=): for
//          what is rare and meaningful. What every voice did before forms.
//   bed    a sustained note (its scale's root, or root and fifth) held
//          while its traffic flows, its loudness following the traffic's
//          rate: for the bulk, heard as a state rather than as happenings.
//   beat   a short note repeated at a rate that follows the traffic's: a
//          slow tick for a trickle, its fastest at the ceiling.
//
// Both beds and beats hear their traffic's rate over a short window
// (TrafficRate) and place it, on a logarithmic scale, between none and the
// voice's ceiling (ceiling=): a hundredfold more traffic is heard as much
// louder or faster, not flattened. What here is plain arithmetic; the
// player holds the notes and their times.
#ifndef WIRETUNE_SONIFY_FORMS_H_
#define WIRETUNE_SONIFY_FORMS_H_

#include <cstdint>
#include <string>

namespace wiretune {

enum class Form { kEvent, kBed, kBeat };

// "event", "bed" or "beat"; false, with what is wrong, for anything else.
bool parseForm(const std::string& text, Form* form, std::string* error);
const char* formName(Form form);

// What a bed or beat is full at: so many packets a second, or bytes.
struct Ceiling {
  double perSecond = 100;
  bool bytes = false;  // bytes a second rather than packets
};

// A number above 0, alone for packets a second, or followed by B, kB, MB or
// GB for bytes a second (decimal: 1 MB is 10^6 bytes): ceiling=200,
// ceiling=12MB.
bool parseCeiling(const std::string& text, Ceiling* ceiling,
                  std::string* error);

// A traffic's rate over the last second, in eighths of it: a packet counts
// in the eighth it came in, and the rate is what the last eight hold.
// Fixed in size; adding and asking cost a few steps, at most eight after a
// long silence.
class TrafficRate {
 public:
  static constexpr int kSlots = 8;
  static constexpr std::int64_t kSlotMicros = 125000;

  // `packets` (a sample's weight: the packets it stands for) of `bytes` in
  // all, at `micros` on the stage's clock. Times before the latest count
  // at the latest.
  void add(std::int64_t micros, std::uint64_t packets, std::uint64_t bytes);
  // Per second, over the second before `micros`.
  double packetsPerSecond(std::int64_t micros);
  double bytesPerSecond(std::int64_t micros);
  double perSecond(std::int64_t micros, const Ceiling& ceiling) {
    return ceiling.bytes ? bytesPerSecond(micros) : packetsPerSecond(micros);
  }

 private:
  // Moves the window on to `micros`, emptying the slots it leaves.
  void advance(std::int64_t micros);

  std::int64_t slot_ = -1;  // the latest slot's number since the epoch
  double packets_[kSlots] = {};
  double bytes_[kSlots] = {};
};

// What a voice of a bed or a beat keeps between packets (what it is, its
// ceiling and length, its sound says: voice_sound.h). A bed starts with its
// first packet and ends its length after its last one; between, its
// loudness is looked at every kSwellMicros and sent when it has moved. A
// beat strikes at its first packet and then at its interval, as long as
// packets come within its slowest tick of each other.
struct FormPart {
  static constexpr std::int64_t kNever = INT64_MAX;
  // How often a bed's loudness is looked at (and at most sent): ten times a
  // second, smooth to the ear and a few messages a second on every output.
  static constexpr std::int64_t kSwellMicros = 100000;
  // The least change in expression worth a message.
  static constexpr int kSwellStep = 2;

  TrafficRate rate;
  std::int64_t lastPacketMicros = 0;
  // Its time as the packet was stamped (Packet::timeMicros), which tells
  // the time of the moments after it.
  std::int64_t lastPacketStampMicros = 0;
  // The bed's sounding notes (root, and fifth where the range and scale
  // hold it), or none; the expression last sent.
  int notes[2] = {-1, -1};
  int noteCount = 0;
  int expression = -1;
  // When the bed's loudness is next looked at, or the beat's next strike.
  std::int64_t dueMicros = kNever;
  // For -v: beds begun, swells sent, beats struck.
  std::uint64_t beds = 0;
  std::uint64_t swells = 0;
  std::uint64_t beats = 0;

  bool sounding() const { return dueMicros != kNever; }
};

// Where `rate` lies between none (0) and the ceiling (1), on a logarithmic
// scale: log(1 + rate) / log(1 + ceiling), at most 1.
double ceilingShare(double rate, const Ceiling& ceiling);

// A bed's loudness for that share: MIDI expression (controller 11), 0 for
// none, 127 at the ceiling. Even the least traffic is heard: any share
// above 0 is at least kQuietestExpression.
constexpr int kQuietestExpression = 24;
int bedExpression(double share);

// A beat's interval at that share, in microseconds: its slowest tick (one
// every kSlowestBeatMicros) for the least traffic, `fastest` a second at
// the ceiling, the rate between them growing geometrically with the share.
constexpr std::int64_t kSlowestBeatMicros = 2000000;
std::int64_t beatMicros(double share, double fastest);

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_FORMS_H_
