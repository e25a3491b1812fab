/*
 * Turns a run's MIDI and player events into JSON messages in two stages joined by queue_. midi(),
 * hear() and end() stamp an event, pack it as a tagged record and commit it to the queue. pump()
 * drains the queue through take(), which updates the counters and the per-channel state, formats
 * one message in the shared buffer message_ and appends it to history_. end() only queues a mark:
 * pump() writes the closing message once take() has met it. writeHello() reads the same state to
 * bring a new page up to date, so it belongs on the pumping thread.
 */
#include "output/web_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "midi/message_stream.h"
#include "midi/midi_decoder.h"
#include "output/show_line.h"
#include "packet/packet_keys.h"
#include "packet/packet_text.h"

namespace wiretune {
namespace {

// The records the walk writes; each starts with its kind.
enum RecordKind : std::uint8_t {
  // The first byte of each record in the queue; take() switches on it and ignores a value it
  // doesn't know. A new kind needs a struct whose first member is its kind, and a case in take().
  kMidiRecord = 1,
  kPacketRecord,
  kFoldRecord,
  kMomentRecord,
  kEndRecord
};

// MIDI messages longer than this (system-exclusive ones other than the
// run's closing message) are not passed on.
constexpr std::size_t kLongestMidi = 8;

// Copied into and out of the queue whole with memcpy, so it must stay trivially copyable, as must
// the other records. Only the first `size` bytes of `bytes` count; midi() keeps `size` between 1
// and kLongestMidi, and take() relies on that.
struct MidiRecord {
  std::uint8_t kind;
  std::uint8_t size;
  std::uint8_t bytes[kLongestMidi];
  std::int64_t micros;
};

struct PacketRecord {
  std::uint8_t kind;
  std::uint8_t fate;
  std::int16_t voice;
  // Both lengths are 16 bits wide, so kSampleSourceTextSize and kShowLineSize must not grow past
  // 65535. take() finds the line at agentLength bytes into the text, and neither text needs a
  // terminator.
  std::uint16_t agentLength;  // the sampling agent's text, after the record
  std::uint16_t textLength;   // the packet's line, after the agent's text
  std::uint32_t caplen;
  std::uint32_t len;
  std::uint32_t weight;
  // What made the packet new to its voice (PacketKeyKind + 1), or 0.
  std::uint8_t newKey;
  std::int64_t micros;
  std::int64_t captureMicros;
  std::int64_t lagMicros;
};

// What hear() reserves before it knows how long the texts are; it then commits only the bytes
// used. The formatters write straight into the reserved room, so this must cover both at their
// largest.
constexpr std::size_t kLongestPacketRecord =
    sizeof(PacketRecord) + kSampleSourceTextSize + kShowLineSize;

struct FoldRecord {
  std::uint8_t kind;
  std::int16_t voice;
};

// A bed's moment or a beat's strike; a bed's line after the record.
struct MomentRecord {
  std::uint8_t kind;
  // Kept as a byte and cast back in take(), which tells a beat from a bed's moment by it.
  std::uint8_t moment;  // PlayerEvent::Kind
  std::int16_t voice;
  std::int16_t expression;
  std::uint16_t textLength;
  std::int64_t micros;
};

constexpr std::size_t kLongestMomentRecord =
    sizeof(MomentRecord) + kShowLineSize;

// What the page calls a bed's moment.
const char* momentName(PlayerEvent::Kind kind) {
  switch (kind) {
    case PlayerEvent::Kind::kBedBegan:
      return "began";
    case PlayerEvent::Kind::kBedSwelled:
      return "swelled";
    // Whatever is neither began nor swelled is told as ended. Beats never get this far, because
    // take() returns for them first.
    default:
      break;
  }
  return "ended";
}

// Writes the digits backwards from the end of a local buffer, so nothing is allocated besides what
// `out` needs to grow. For -305 it stores 5, 0, 3 and then the sign, and appends the four
// characters from `at` on. The longest value has 19 digits and a sign, which fits in 24.
void appendNumber(std::string* out, std::int64_t value) {
  char digits[24];
  char* at = digits + sizeof digits;
  const bool negative = value < 0;
  // Through unsigned arithmetic, so that the most negative value negates.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  // The test comes last so that zero still yields one digit.
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--at = '-';
  out->append(at, static_cast<std::size_t>(digits + sizeof digits - at));
}

// Always begins with a comma, so the object must already hold a member; callers open it with "t"
// or another field first. `name` goes out unescaped and must need no escaping.
void appendField(std::string* out, const char* name, std::int64_t value) {
  out->push_back(',');
  out->push_back('"');
  out->append(name);
  out->append("\":");
  appendNumber(out, value);
}

}  // namespace

const char* fateName(PacketFate fate) {
  switch (fate) {
    case PacketFate::kPlayed:
      return "played";
    case PacketFate::kFolded:
      return "folded";
    case PacketFate::kSilenced:
      return "silenced";
    case PacketFate::kSkipped:
      break;
  }
  return "skipped";
}

void appendJsonString(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(byte));
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      out->append("\\u00");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0x0F]);
      ++i;
    } else if (byte < 0x80) {
      out->push_back(static_cast<char>(byte));
      ++i;
    } else {
      std::uint32_t code = 0;
      const std::size_t length = utf8Character(text, i, &code);
      // Only the one bad byte is replaced and reading resumes at the next, so a valid character
      // after it survives: the bytes FF 41 become U+FFFD and then A.
      if (length == 0) {
        out->append("\xEF\xBF\xBD");
        ++i;
      } else {
        out->append(text.data() + i, length);
        i += length;
      }
    }
  }
  out->push_back('"');
}

WebHistory::WebHistory(std::size_t bytes, std::size_t messages)
    : size_(bytes),
      mask_(messages - 1),
      bytes_(std::make_unique<char[]>(bytes)),
      starts_(messages),
      lengths_(messages) {}

// Positions only ever grow and are reduced modulo size_ when bytes are touched, so a distance
// between two positions shows how much of the buffer lies between them. Messages are stored in one
// piece, which lets at() return a plain view.
void WebHistory::append(std::string_view message) {
  const std::uint64_t length =
      std::min<std::uint64_t>(message.size(), size_ / 4);
  const std::uint64_t left = size_ - head_ % size_;
  // A message that would run over the buffer's end starts at the next multiple of size_ instead.
  // With size_ 16, head_ 14 and length 4, only 2 bytes are left, so start is 16 (offset 0) and end
  // is 20.
  const std::uint64_t start = left < length ? head_ + left : head_;
  const std::uint64_t end = start + length;
  // Drops old messages before their bytes or their slot are overwritten. In the example above, one
  // that starts at 3 goes, since 20 - 3 exceeds 16, while one at 4 stays. The count test frees a
  // slot once mask_ + 1 messages are held.
  while (oldest_ < next_ &&
         (end - starts_[oldest_ & mask_] > size_ || next_ - oldest_ > mask_)) {
    ++oldest_;
  }
  std::memcpy(bytes_.get() + start % size_, message.data(), length);
  starts_[next_ & mask_] = start;
  lengths_[next_ & mask_] = static_cast<std::uint32_t>(length);
  ++next_;
  head_ = end;
}

// Makes no check of its own: a number outside oldest() and next() would read a slot that belongs
// to another message, so a reader must compare with oldest() first.
std::string_view WebHistory::at(std::uint64_t number) const {
  return std::string_view(bytes_.get() + starts_[number & mask_] % size_,
                          lengths_[number & mask_]);
}

WebStream::WebStream(std::string title, std::vector<WebVoice> voices,
                     Clock& clock, bool liveInput)
    : title_(std::move(title)),
      voices_(std::move(voices)),
      clock_(clock),
      liveInput_(liveInput),
      queue_(kQueueBytes),
      history_(kHistoryBytes, kHistoryMessages) {
  // -1 stands for a channel whose value has not been sent yet, and writeHello() passes it on as it
  // is. Zero could not serve, being a valid MIDI value.
  programs_.fill(-1);
  pans_.fill(-1);
  expressions_.fill(-1);
  message_.reserve(kLongestPacketRecord * 2);
  midiBytes_.reserve(kLongestMidi);
}

void WebStream::midi(const MidiMessage& message) {
  // Messages turned away here take no room in the queue and are not counted as lost.
  if (message.empty() || message.size() > kLongestMidi) return;
  std::uint8_t* out = queue_.reserve(sizeof(MidiRecord));
  if (out == nullptr) return;
  MidiRecord record{};
  record.kind = kMidiRecord;
  record.size = static_cast<std::uint8_t>(message.size());
  std::memcpy(record.bytes, message.data(), message.size());
  record.micros = clock_.nowMicros();
  std::memcpy(out, &record, sizeof record);
  queue_.commit(sizeof record);
}

void WebStream::hear(const PlayerEvent& event) {
  // A folded note carries neither time nor text; it only marks whose notes follow in the queue.
  if (event.kind == PlayerEvent::Kind::kFoldedNote) {
    std::uint8_t* out = queue_.reserve(sizeof(FoldRecord));
    if (out == nullptr) return;
    FoldRecord record{};
    record.kind = kFoldRecord;
    record.voice = static_cast<std::int16_t>(event.voice);
    std::memcpy(out, &record, sizeof record);
    queue_.commit(sizeof record);
    return;
  }
  // Must come before event.packet is dereferenced below: only a packet's event gets past this
  // point.
  if (event.kind != PlayerEvent::Kind::kPacket) {
    hearMoment(event);
    return;
  }
  std::uint8_t* out = queue_.reserve(kLongestPacketRecord);
  if (out == nullptr) return;
  const Packet& packet = *event.packet;
  PacketRecord record{};
  record.kind = kPacketRecord;
  record.fate = static_cast<std::uint8_t>(event.fate);
  record.voice = static_cast<std::int16_t>(event.voice);
  record.caplen = packet.caplen;
  record.len = packet.len;
  record.weight = packet.weight;
  // Shifted by one so that 0 can mean no new key; take() subtracts the one again.
  record.newKey = event.newKey
                      ? static_cast<std::uint8_t>(
                            static_cast<unsigned>(event.newKey->kind) + 1)
                      : 0;
  record.micros = clock_.nowMicros();
  record.captureMicros = packet.timeMicros;
  // A lag means something only when capture times come from this machine's present. Captured at
  // 1,000,000 with the wall clock at 1,012,500 gives 12,500; a capture time ahead of the wall
  // clock gives 0 instead of a negative lag.
  record.lagMicros =
      liveInput_
          ? std::max<std::int64_t>(0, clock_.wallMicros() - packet.timeMicros)
          : 0;
  // The texts are written in place behind the space left for the record, the agent's first. The
  // record itself is copied in last, when both lengths are known, and nothing is handed over until
  // the commit.
  char* text = reinterpret_cast<char*>(out + sizeof record);
  std::size_t agent = 0;
  if (packet.source) {
    agent = describeSampleSource(*packet.source, text, kSampleSourceTextSize);
  }
  const std::size_t length = formatShowLine(event, text + agent, kShowLineSize);
  record.agentLength = static_cast<std::uint16_t>(agent);
  record.textLength = static_cast<std::uint16_t>(length);
  std::memcpy(out, &record, sizeof record);
  queue_.commit(sizeof record + agent + length);
}

// Takes every event that is neither a packet nor a folded note, beats included. It works as hear()
// does for a packet: reserve the most, format in place, commit what was used.
void WebStream::hearMoment(const PlayerEvent& event) {
  std::uint8_t* out = queue_.reserve(kLongestMomentRecord);
  if (out == nullptr) return;
  MomentRecord record{};
  record.kind = kMomentRecord;
  record.moment = static_cast<std::uint8_t>(event.kind);
  record.voice = static_cast<std::int16_t>(event.voice);
  record.expression = static_cast<std::int16_t>(event.expression);
  record.micros = clock_.nowMicros();
  char* text = reinterpret_cast<char*>(out + sizeof record);
  const std::size_t length = formatShowLine(event, text, kShowLineSize);
  record.textLength = static_cast<std::uint16_t>(length);
  std::memcpy(out, &record, sizeof record);
  queue_.commit(sizeof record + length);
}

void WebStream::end() {
  // The end must arrive: it waits for room, which the server's next pump
  // makes, for at most a second.
  for (int tries = 0; tries < 1000; ++tries) {
    // One byte is enough, as the kind is the whole record. If no room appears in 1000 tries, the
    // mark is given up and the run goes on to finish without it.
    if (std::uint8_t* out = queue_.reserve(1)) {
      *out = kEndRecord;
      queue_.commit(1);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::uint64_t WebStream::pump() {
  const std::uint64_t taken =
      queue_.drain([this](std::string_view record) { take(record); });
  // Events lost leave no record behind, so the queue's own tally is compared on each pump to
  // notice them.
  if (queue_.dropped() != counters_.lost) {
    counters_.lost = queue_.dropped();
    countersChanged_ = true;
  }
  const std::int64_t now = clock_.nowMicros();
  // A change that comes too soon stays flagged for a later pump. Told at 1,000,000 and changed at
  // 1,100,000, the counters go out with the first pump at 1,250,000 or after. The end does not
  // wait for the interval.
  if (countersChanged_ &&
      (now - countersToldMicros_ >= kCountersEveryMicros || ended_)) {
    message_.assign("{\"t\":\"n\"");
    writeCounters(&message_);
    message_.push_back('}');
    // Before the end, so that a page's last counters are the run's.
    if (ended_) {
      const std::string end = "{\"t\":\"end\"}";
      history_.append(message_);
      history_.append(end);
    } else {
      history_.append(message_);
    }
    countersToldMicros_ = now;
    countersChanged_ = false;
  }
  return taken;
}

void WebStream::take(std::string_view record) {
  std::string& out = message_;
  switch (static_cast<std::uint8_t>(record[0])) {
    case kMidiRecord: {
      MidiRecord midi;
      // Copied out instead of read through a cast pointer, since the record's bytes in the queue
      // need not be aligned for the struct.
      std::memcpy(&midi, record.data(), sizeof midi);
      midiBytes_.assign(midi.bytes, midi.bytes + midi.size);
      const MidiEvent event = decodeMidi(midiBytes_);
      // Remembers the latest program, pan (controller 10) and expression of each channel for
      // writeHello(), so a page that arrives mid-run starts with the right sound. The mask keeps
      // the index inside the 16 entries.
      if (event.kind == MidiKind::kProgram) {
        programs_[event.channel & 15] = event.data1;
      } else if (event.kind == MidiKind::kController && event.data1 == 10) {
        pans_[event.channel & 15] = event.data2;
      } else if (event.kind == MidiKind::kController &&
                 event.data1 == kExpressionController) {
        // Notes count only once a packet has been seen, so anything sounded before the first
        // packet stays out of the tally, as do note-ons that merely end a note.
        expressions_[event.channel & 15] = event.data2;
      } else if (event.kind == MidiKind::kNoteOn && !event.endsNote() &&
                 sawPacket_) {
        ++counters_.notes;
        countersChanged_ = true;
      }
      out.assign("{\"t\":\"m\"");
      appendField(&out, "us", midi.micros);
      out.append(",\"d\":[");
      for (std::size_t i = 0; i < midi.size; ++i) {
        if (i > 0) out.push_back(',');
        appendNumber(&out, midi.bytes[i]);
      }
      out.append("]}");
      history_.append(out);
      return;
    }
    case kPacketRecord: {
      PacketRecord packet;
      std::memcpy(&packet, record.data(), sizeof packet);
      const char* text = record.data() + sizeof packet;
      const auto fate = static_cast<PacketFate>(packet.fate);
      // Set before the packet's notes are taken, since its record precedes theirs in the queue.
      sawPacket_ = true;
      ++counters_.packets;
      switch (fate) {
        case PacketFate::kPlayed:
          ++counters_.played;
          // Only played packets bear on the worst lag; the other fates leave it alone.
          counters_.worstLagMicros =
              std::max(counters_.worstLagMicros, packet.lagMicros);
          break;
        case PacketFate::kFolded:
          ++counters_.folded;
          break;
        case PacketFate::kSilenced:
          ++counters_.silenced;
          break;
        case PacketFate::kSkipped:
          ++counters_.skipped;
          break;
      }
      countersChanged_ = true;
      out.assign("{\"t\":\"p\"");
      appendField(&out, "us", packet.micros);
      appendField(&out, "cap", packet.captureMicros);
      appendField(&out, "cl", packet.caplen);
      appendField(&out, "len", packet.len);
      appendField(&out, "v", packet.voice);
      appendField(&out, "w", packet.weight);
      out.append(",\"f\":\"");
      out.append(fateName(fate));
      out.append("\",\"s\":");
      appendJsonString(
          &out, std::string_view(text + packet.agentLength, packet.textLength));
      if (packet.agentLength > 0) {
        out.append(",\"a\":");
        appendJsonString(&out, std::string_view(text, packet.agentLength));
      }
      if (packet.newKey > 0) {
        out.append(",\"new\":\"");
        out.append(keyKindName(static_cast<KeyKind>(packet.newKey - 1)));
        out.push_back('"');
      }
      out.push_back('}');
      history_.append(out);
      return;
    }
    case kFoldRecord: {
      FoldRecord fold;
      std::memcpy(&fold, record.data(), sizeof fold);
      out.assign("{\"t\":\"fold\"");
      appendField(&out, "v", fold.voice);
      out.push_back('}');
      history_.append(out);
      return;
    }
    case kMomentRecord: {
      MomentRecord moment;
      std::memcpy(&moment, record.data(), sizeof moment);
      const auto kind = static_cast<PlayerEvent::Kind>(moment.moment);
      // A beat's message carries no line or expression, so it is finished here, before the bed's
      // fields.
      if (kind == PlayerEvent::Kind::kBeat) {
        out.assign("{\"t\":\"beat\"");
        appendField(&out, "us", moment.micros);
        appendField(&out, "v", moment.voice);
        out.push_back('}');
        history_.append(out);
        return;
      }
      out.assign("{\"t\":\"bed\"");
      appendField(&out, "us", moment.micros);
      appendField(&out, "v", moment.voice);
      out.append(",\"k\":\"");
      out.append(momentName(kind));
      out.push_back('"');
      appendField(&out, "e", moment.expression);
      out.append(",\"s\":");
      appendJsonString(&out, std::string_view(record.data() + sizeof moment,
                                              moment.textLength));
      out.push_back('}');
      history_.append(out);
      return;
    }
    case kEndRecord:
      // Appends nothing itself: the flag makes pump() write the final counters and the closing
      // message after the drain. Marking the counters as changed matters, because pump() writes
      // the end only inside that branch.
      ended_ = true;
      countersChanged_ = true;
      return;
    default:
      return;
  }
}

void WebStream::writeCounters(std::string* out) const {
  appendField(out, "packets", static_cast<std::int64_t>(counters_.packets));
  appendField(out, "played", static_cast<std::int64_t>(counters_.played));
  appendField(out, "folded", static_cast<std::int64_t>(counters_.folded));
  appendField(out, "silenced", static_cast<std::int64_t>(counters_.silenced));
  appendField(out, "skipped", static_cast<std::int64_t>(counters_.skipped));
  appendField(out, "notes", static_cast<std::int64_t>(counters_.notes));
  appendField(out, "lagUs", counters_.worstLagMicros);
  appendField(out, "lost", static_cast<std::int64_t>(counters_.lost));
}

// Replaces whatever `out` held and changes no state, so it can be called for each page. The state
// it tells is that of the last pump; events still queued reach the page as later messages.
void WebStream::writeHello(std::string* out) const {
  out->assign("{\"t\":\"hello\",\"title\":");
  appendJsonString(out, title_);
  out->append(",\"live\":");
  out->append(liveInput_ ? "true" : "false");
  out->append(",\"voices\":[");
  for (std::size_t i = 0; i < voices_.size(); ++i) {
    const WebVoice& voice = voices_[i];
    if (i > 0) out->push_back(',');
    out->append("{\"name\":");
    appendJsonString(out, voice.name);
    out->append(",\"instrument\":");
    appendJsonString(out, voice.instrument);
    appendField(out, "channel", voice.channel + 1);
    out->append(",\"drums\":");
    out->append(voice.drums ? "true" : "false");
    out->append(",\"colour\":");
    appendJsonString(out, voice.colour);
    // Left out altogether when the voice has no pan of its own, so that absence differs from 0,
    // the centre.
    if (voice.pan) appendField(out, "pan", *voice.pan);
    out->push_back('}');
  }
  out->append("],\"programs\":[");
  for (std::size_t i = 0; i < programs_.size(); ++i) {
    if (i > 0) out->push_back(',');
    appendNumber(out, programs_[i]);
  }
  out->append("],\"pans\":[");
  for (std::size_t i = 0; i < pans_.size(); ++i) {
    if (i > 0) out->push_back(',');
    appendNumber(out, pans_[i]);
  }
  out->append("],\"expressions\":[");
  for (std::size_t i = 0; i < expressions_.size(); ++i) {
    if (i > 0) out->push_back(',');
    appendNumber(out, expressions_[i]);
  }
  // The "t" member gives writeCounters() something to follow, as each of its fields starts with a
  // comma.
  out->append("],\"counters\":{\"t\":\"n\"");
  writeCounters(out);
  out->append("},\"ended\":");
  out->append(ended_ ? "true" : "false");
  appendField(out, "us", clock_.nowMicros());
  out->push_back('}');
}

}  // namespace wiretune
