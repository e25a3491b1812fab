/*
 * Turns a voice's form and ceiling from text into values, and its traffic into loudness or tempo.
 * Packets are summed in a ring of eight slots, whose total is the rate; that rate becomes a share
 * of the ceiling, and the share a MIDI expression or a beat interval. Only the ring keeps state
 * between calls.
 */
#include "sonify/forms.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace wiretune {

bool parseForm(const std::string& text, Form* form, std::string* error) {
  // Matches against formName, so the spellings live there alone; a new form must join this list
  // too.
  for (Form each : {Form::kEvent, Form::kBed, Form::kBeat}) {
    if (text == formName(each)) {
      *form = each;
      return true;
    }
  }
  *error = "'" + text + "' is no form (event, bed or beat)";
  return false;
}

const char* formName(Form form) {
  switch (form) {
    case Form::kBed:
      return "bed";
    case Form::kBeat:
      return "beat";
    case Form::kEvent:
      break;
  }
  return "event";
}

bool parseCeiling(const std::string& text, Ceiling* ceiling,
                  std::string* error) {
  struct Unit {
    const char* name;
    double bytes;
  };
  static constexpr Unit kUnits[] = {
      {"B", 1}, {"kB", 1e3}, {"KB", 1e3}, {"MB", 1e6}, {"GB", 1e9}};
  char* end = nullptr;
  errno = 0;
  // strtod would take a sign, so signed text becomes 0 here and fails the test below; `end` is
  // then null, but `read` guards its use.
  const double value = text.empty() || text[0] == '+' || text[0] == '-'
                           ? 0
                           : std::strtod(text.c_str(), &end);
  bool read = value > 0 && std::isfinite(value) && errno == 0 &&
              value <= 1e12 && end != text.c_str();
  Ceiling made;
  made.perSecond = value;
  // The rest must equal a unit exactly: "12MB" leaves "MB" and gives 12e6, while "5 MB" leaves "
  // MB" and fails.
  if (read && *end != '\0') {
    read = false;
    for (const Unit& unit : kUnits) {
      if (std::string(end) == unit.name) {
        made.bytes = true;
        made.perSecond = value * unit.bytes;
        read = true;
      }
    }
  }
  if (!read) {
    *error = "'" + text +
             "' is no ceiling (packets a second, a number above 0, or bytes "
             "a second with B, kB, MB or GB: 200, 12MB)";
    return false;
  }
  *ceiling = made;
  return true;
}

void TrafficRate::advance(std::int64_t micros) {
  // Rounds down below zero too: -1 falls in slot -1, not 0.
  const std::int64_t slot =
      micros >= 0 ? micros / kSlotMicros : (micros + 1) / kSlotMicros - 1;
  if (slot <= slot_) return;
  // Clears only the slots newly entered: from 10 to 12, indices 4 and 3.
  const std::int64_t gone = slot_ < 0 ? kSlots : slot - slot_;
  for (std::int64_t i = 1; i <= gone && i <= kSlots; ++i) {
    const int at = static_cast<int>((slot - i + 1) % kSlots + kSlots) % kSlots;
    packets_[at] = 0;
    bytes_[at] = 0;
  }
  slot_ = slot;
}

void TrafficRate::add(std::int64_t micros, std::uint64_t packets,
                      std::uint64_t bytes) {
  advance(micros);
  const int at = static_cast<int>(slot_ % kSlots + kSlots) % kSlots;
  packets_[at] += static_cast<double>(packets);
  bytes_[at] += static_cast<double>(bytes);
}

// Asking moves the window on as adding does. The eight slots span one second, so the sum is
// already the rate.
double TrafficRate::packetsPerSecond(std::int64_t micros) {
  advance(micros);
  double sum = 0;
  for (double packets : packets_) sum += packets;
  return sum * 1e6 / (kSlots * kSlotMicros);
}

double TrafficRate::bytesPerSecond(std::int64_t micros) {
  advance(micros);
  double sum = 0;
  for (double bytes : bytes_) sum += bytes;
  return sum * 1e6 / (kSlots * kSlotMicros);
}

double ceilingShare(double rate, const Ceiling& ceiling) {
  // Negated tests turn away NaN as well.
  if (!(rate > 0) || !(ceiling.perSecond > 0)) return 0;
  const double share = std::log1p(rate) / std::log1p(ceiling.perSecond);
  return share > 1 ? 1 : share;
}

int bedExpression(double share) {
  if (!(share > 0)) return 0;
  if (share > 1) share = 1;
  return kQuietestExpression +
         static_cast<int>(std::lround((127 - kQuietestExpression) * share));
}

std::int64_t beatMicros(double share, double fastest) {
  constexpr double kSlowest = 1e6 / kSlowestBeatMicros;  // beats a second
  if (!(fastest > kSlowest)) fastest = kSlowest;
  if (!(share > 0)) share = 0;
  if (share > 1) share = 1;
  // With `fastest` 8, half a share gives 0.5 * 16^0.5 = 2 beats a second, 500000 microseconds.
  const double rate = kSlowest * std::pow(fastest / kSlowest, share);
  return static_cast<std::int64_t>(std::ceil(1e6 / rate));
}

}  // namespace wiretune
