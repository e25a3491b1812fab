// What a page in a browser hears of a run (--web): every MIDI message with
// the run's time, every packet's facts and line with its fate, the voices,
// the counters, and the end, as JSON messages over a WebSocket.
//
// Two threads share it. The walk's side (midi, hear, end)
// writes each event as a fixed-form record into a queue of its own
// (record_ring.h): no system call, nothing allocated, never a wait; an event
// the queue has no room for is lost and counted. The server's thread
// (web_server.cc) pumps the queue: it turns each record into one JSON
// message, keeps what a page needs on arriving mid-run (the voices, each
// channel's program and place, the counters), and appends the message to
// the history that every page reads from at its own pace.
//
// The messages, one JSON object each, a frame carrying an array of them:
//   {"t":"hello","title":...,"voices":[{"name","instrument","channel",
//     "colour","drums","pan"}...],"programs":[16],"pans":[16],
//     "expressions":[16],"counters":{...},"ended":false,"us":NOW}
//                                                first, to every page
//   {"t":"m","us":T,"d":[144,60,100]}            a MIDI message at run time T
//   {"t":"p","us":T,"cap":CAPTURE_US,"cl":CAPLEN,"len":LEN,"v":VOICE,
//     "f":"played"|"folded"|"silenced"|"skipped","w":WEIGHT,"s":"LINE",
//     "a":"AGENT","new":"source"}                a packet, just before its
//     notes; "new" on a voice of what is new, naming what was new
//   {"t":"fold","v":VOICE}                       the notes that follow are the
//                                                folded packets' of that voice
//   {"t":"bed","us":T,"v":VOICE,"k":"began"|"swelled"|"ended","e":EXPRESSION,
//     "s":"LINE"}                                a bed's moment, just before
//     its expression and notes: the notes that follow are its voice's
//   {"t":"beat","us":T,"v":VOICE}                a beat strikes: the note that
//                                                follows is its voice's
//   {"t":"n",...counters}                        the counters, when they change
//   {"t":"lost","n":N}                           this page missed N messages
//   {"t":"end"}                                  the run has ended
// Times are microseconds of the run's clock; channels count from 1 in the
// voices and from 0 in the MIDI bytes, as MIDI's status byte does.
#ifndef WIRETUNE_OUTPUT_WEB_STREAM_H_
#define WIRETUNE_OUTPUT_WEB_STREAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "midi/midi_sink.h"
#include "output/record_ring.h"
#include "packet/player_event.h"

namespace wiretune {

// What became of a packet, by its name in the stream.
const char* fateName(PacketFate fate);

// A voice as the page shows it.
struct WebVoice {
  std::string name;
  std::string instrument;  // its sound ("flute", "drums"); may be empty
  int channel = 0;         // counted from 0
  bool drums = false;
  std::string colour;      // as the picture draws it, "#0072b2"
  std::optional<int> pan;  // -64 (left) ... 63 (right)
};

// The messages kept for pages to read, each with its number, the first 0.
// The oldest go when either the bytes or the count would pass their bound,
// so a page that reads slower than they come loses the oldest it has not
// read. One thread's.
class WebHistory {
 public:
  // `bytes` and `messages` must be powers of two; no message is longer than
  // a quarter of `bytes`.
  WebHistory(std::size_t bytes, std::size_t messages);
  void append(std::string_view message);
  std::uint64_t oldest() const { return oldest_; }
  std::uint64_t next() const { return next_; }
  // Message `number`, between oldest() and next(); valid until the next
  // append.
  std::string_view at(std::uint64_t number) const;

 private:
  const std::size_t size_;
  const std::uint64_t mask_;
  const std::unique_ptr<char[]> bytes_;
  std::vector<std::uint64_t> starts_;  // by number & mask_
  std::vector<std::uint32_t> lengths_;
  std::uint64_t head_ = 0;  // where the next message's bytes begin
  std::uint64_t oldest_ = 0;
  std::uint64_t next_ = 0;
};

// The counters, as -v tells them.
struct WebCounters {
  std::uint64_t packets = 0;
  std::uint64_t played = 0;
  std::uint64_t folded = 0;
  std::uint64_t silenced = 0;
  std::uint64_t skipped = 0;
  std::uint64_t notes = 0;
  // Live: the longest a played packet waited between its capture and its
  // turn, in microseconds.
  std::int64_t worstLagMicros = 0;
  // Events the walk's queue had no room for: no page heard them.
  std::uint64_t lost = 0;
};

// Appends `text` to `out` as a JSON string: quoted, with quotes,
// backslashes and control characters escaped, and bytes that are not UTF-8
// replaced by U+FFFD.
void appendJsonString(std::string* out, std::string_view text);

class WebStream {
 public:
  // Room for events between pumps, and for the history pages read from.
  static constexpr std::size_t kQueueBytes = std::size_t{1} << 22;
  static constexpr std::size_t kHistoryBytes = std::size_t{1} << 22;
  static constexpr std::size_t kHistoryMessages = std::size_t{1} << 16;
  // How often the counters are told while they change.
  static constexpr std::int64_t kCountersEveryMicros = 250000;

  // `clock` is the run's; `liveInput` says whether packets carry the time
  // they were captured here and now, of which a lag can be told.
  WebStream(std::string title, std::vector<WebVoice> voices, Clock& clock,
            bool liveInput);
  WebStream(const WebStream&) = delete;
  WebStream& operator=(const WebStream&) = delete;

  // The walk's side.
  void midi(const MidiMessage& message);
  // A packet's event, with its line as --show prints it (and for one
  // silenced or skipped, what became of it), a folded note's, a bed's
  // moment (with its line) or a beat's.
  void hear(const PlayerEvent& event);
  // The run has ended: the last message. At most once.
  void end();

  // The server's side. Turns what the walk wrote into messages in the
  // history (and, while they change, the counters every
  // kCountersEveryMicros); returns how many came.
  std::uint64_t pump();
  // The first message of a page: what it needs to play and show from now on.
  void writeHello(std::string* out) const;
  const WebHistory& history() const { return history_; }
  bool ended() const { return ended_; }
  const WebCounters& counters() const { return counters_; }

 private:
  void hearMoment(const PlayerEvent& event);
  void take(std::string_view record);
  void writeCounters(std::string* out) const;

  const std::string title_;
  const std::vector<WebVoice> voices_;
  Clock& clock_;
  const bool liveInput_;
  RecordRing queue_;

  // The server's own.
  WebHistory history_;
  std::string message_;    // the message being made, its room kept
  MidiMessage midiBytes_;  // the MIDI message being read, likewise
  std::array<int, 16> programs_;
  std::array<int, 16> pans_;
  // Each channel's expression (a bed's loudness) last sent, or -1.
  std::array<int, 16> expressions_;
  WebCounters counters_;
  bool sawPacket_ = false;
  bool ended_ = false;
  bool countersChanged_ = false;
  std::int64_t countersToldMicros_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_WEB_STREAM_H_
