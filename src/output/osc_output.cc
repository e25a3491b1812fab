// The player hands each message to a sending thread through a queue that
// neither side waits on.
//
// The queue is one ring of bytes, set aside when the output is made, with a
// single writer (the player) and a single reader (the sender). A record is the
// message's length (4 bytes, in this machine's order) and the message, whose
// length OSC makes a multiple of four, so records stay aligned. A record
// never wraps: when the next one does not fit before the ring's end, a wrap
// mark there sends the reader back to the start, and the message is encoded
// straight into the ring and sent straight from it. Positions count bytes
// from the start and never wrap themselves; a position's place in the ring
// is its remainder by the ring's size, a power of two.
//
// The player publishes how far it has written in `written_`, the sender how
// far it has read (and so freed) in `read_`; each keeps the other's last
// published position and looks again only when short of room or of
// records. A message that finds no room is dropped and counted: the player
// never waits for the sender.
//
// The sender sends batches of up to kBatch datagrams with one sendmmsg()
// call. Having sent all there is, it raises `asleep_`, looks once more for
// a record, and sleeps on `asleep_` (a futex) until the player lowers it and
// wakes it. The player looks at `asleep_` after each record it publishes and
// makes the wake-up call only when the flag is raised, so a stream that
// keeps the sender busy costs the player no system call. The four accesses
// (record published, flag read; flag raised, records read) are sequentially
// consistent: either the sender sees the record, or the player sees the flag,
// so no record is left waiting in the ring while the sender sleeps.
#include "output/osc_output.h"

#include <linux/futex.h>
#include <lo/lo.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "base/library_threads.h"
#include "midi/midi_decoder.h"
#include "output/osc_encoding.h"

namespace wiretune {
namespace {

constexpr char kScheme[] = "osc.udp://";
constexpr char kForms[] = "expected osc.udp://HOST:PORT/, HOST:PORT or PORT";

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// A host name or an IPv4 or IPv6 address (with an interface after '%').
bool plausibleHost(const std::string& host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || std::strchr(".-_:%", c) != nullptr;
  });
}

// liblo's URL readers return memory of malloc's, or null for a part that is
// missing.
std::string taken(char* text) {
  std::string result = text == nullptr ? "" : text;
  std::free(text);
  return result;
}

OutputError failure(const std::string& url, const std::string& why) {
  return OutputError("cannot send OSC to " + url + ": " + why);
}

struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// The closing message of a run (see sendClosingSysex in message_stream.h).
// 4 MiB. The sender sends some half a million small datagrams a second to a
// receiver on this machine, and the player can queue messages a hundred times
// faster, so no size absorbs a flood, only bursts: this holds about 100,000
// note messages (a fifth of a second of sending, some 30,000 packets with
// their note changes), about 2,500 packets with the bytes of a full
// Ethernet frame, and at least 64 of the largest messages. Set aside (and
// touched) once, when the output is made.
constexpr std::size_t kRingBytes = std::size_t{1} << 22;
constexpr std::uint64_t kRingMask = kRingBytes - 1;
static_assert(kRingBytes >= 64 * (4 + kOscMaxMessage));
// A length no message has: the next record is at the start of the ring.
constexpr std::uint32_t kWrapMark = 0xFFFFFFFF;
constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);

// A record of a message of `length` bytes. OSC's are multiples of four
// already; rounding keeps every record at a multiple of four however it was
// written, so that a wrap mark always fits before the ring's end.
constexpr std::uint64_t recordBytes(std::uint64_t length) {
  return kLengthBytes + ((length + 3) & ~std::uint64_t{3});
}

// Datagrams sent by one sendmmsg() call at most.
constexpr unsigned int kBatch = 64;

// How long close() lets the sender go on sending what is queued.
constexpr auto kDrainTime = std::chrono::seconds(1);

constexpr char kThreadName[] = "wiretune-osc";  // 15 characters at most

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

std::uint32_t* futexWord(std::atomic<std::uint32_t>* word) {
  return reinterpret_cast<std::uint32_t*>(word);
}

// Sleeps while `*word` holds `expected`, until woken (or for no reason:
// callers look again).
void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected) {
  syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

// Adds to a counter that only one thread writes and others may read.
void addTo(std::atomic<std::uint64_t>* counter, std::uint64_t more) {
  counter->store(counter->load(std::memory_order_relaxed) + more,
                 std::memory_order_relaxed);
}

}  // namespace

// The queue and its sending thread (see the top of this file).
class OscSender {
 public:
  // Starts the thread, which sends on `socket` (still the caller's to
  // close, after this is gone). Throws std::system_error when it cannot.
  explicit OscSender(int socket);
  ~OscSender() { stop(); }
  OscSender(const OscSender&) = delete;
  OscSender& operator=(const OscSender&) = delete;

  // The player's side. Where to write a message of at most `size` bytes (a
  // multiple of four), or null when the queue has no room for it or is
  // stopped; then dropped() counts it.
  std::uint8_t* reserve(std::size_t size);
  // Queues the message of `size` bytes written where reserve() said, and
  // wakes the sender if it sleeps.
  void commit(std::size_t size);
  void dropped() { addTo(&dropped_, 1); }

  // Lets the sender send what is queued, for at most kDrainTime, then ends
  // and joins it. By the thread that writes; at most once has an effect.
  void stop();

  std::uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
  std::uint64_t lost() const {
    return dropped_.load(std::memory_order_relaxed) +
           failed_.load(std::memory_order_relaxed);
  }

 private:
  void run();
  // Sends one batch of the records from `from` to `to` (not empty); returns
  // where the records not yet sent begin.
  std::uint64_t sendBatch(std::uint64_t from, std::uint64_t to);
  // The messages among the records from `from` to `to`.
  std::uint64_t messagesBetween(std::uint64_t from, std::uint64_t to) const;
  // Sleeps until a record comes after `readAt` or stop() is called.
  void sleepUnlessWork(std::uint64_t readAt);

  const int socket_;
  // Value-initialized, so that its pages are the process's before the player
  // first writes there.
  const std::unique_ptr<std::uint8_t[]> ring_;

  // The player's own.
  std::uint64_t writeAt_ = 0;   // where the next record begins
  std::uint64_t reserved_ = 0;  // where reserve() put the next message's
  std::uint64_t readSeen_ = 0;  // read_ when last looked at
  bool stopped_ = false;

  // Each published position on a cache line of its own, so that a write by
  // one side does not take from the other the line it reads.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  alignas(64) std::atomic<std::uint32_t> asleep_{0};
  std::atomic<bool> stopping_{false};

  // Each written by one thread: sent and failed by the sender, dropped by
  // the player.
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> dropped_{0};

  // The sender's own.
  mmsghdr batch_[kBatch] = {};
  iovec parts_[kBatch] = {};
  std::uint64_t ends_[kBatch] = {};  // where each record of the batch ends

  std::thread thread_;
};

OscSender::OscSender(int socket)
    : socket_(socket), ring_(std::make_unique<std::uint8_t[]>(kRingBytes)) {
  for (unsigned int i = 0; i < kBatch; ++i) {
    batch_[i].msg_hdr.msg_iov = &parts_[i];
    batch_[i].msg_hdr.msg_iovlen = 1;
  }
  // The sender must not take the interrupts meant for the main thread.
  const SignalsHeldBack held;
  thread_ = std::thread([this] { run(); });
  // A name for top -H and debuggers; nothing depends on it but tests.
  pthread_setname_np(thread_.native_handle(), kThreadName);
}

std::uint8_t* OscSender::reserve(std::size_t size) {
  if (stopped_) return nullptr;
  const std::uint64_t record = recordBytes(size);
  const std::uint64_t left = kRingBytes - (writeAt_ & kRingMask);
  const std::uint64_t start = left < record ? writeAt_ + left : writeAt_;
  if (start + record - readSeen_ > kRingBytes) {
    // The acquire pairs with the sender's release: it has finished reading
    // the bytes about to be written over.
    readSeen_ = read_.load(std::memory_order_acquire);
    if (start + record - readSeen_ > kRingBytes) return nullptr;
  }
  reserved_ = start;
  return ring_.get() + (start & kRingMask) + kLengthBytes;
}

void OscSender::commit(std::size_t size) {
  std::uint8_t* ring = ring_.get();
  if (reserved_ != writeAt_) {
    std::memcpy(ring + (writeAt_ & kRingMask), &kWrapMark, kLengthBytes);
  }
  const auto length = static_cast<std::uint32_t>(size);
  std::memcpy(ring + (reserved_ & kRingMask), &length, kLengthBytes);
  writeAt_ = reserved_ + recordBytes(size);
  written_.store(writeAt_, std::memory_order_seq_cst);
  // Reading the flag first makes the common case, a sender awake, a plain
  // load; the exchange makes one wake-up call for one sleep.
  if (asleep_.load(std::memory_order_seq_cst) != 0 &&
      asleep_.exchange(0, std::memory_order_seq_cst) != 0) {
    futexWake(&asleep_);
  }
}

void OscSender::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_.store(true, std::memory_order_seq_cst);
  asleep_.store(0, std::memory_order_seq_cst);
  futexWake(&asleep_);
  thread_.join();
}

void OscSender::run() {
  std::uint64_t readAt = 0;
  bool stopping = false;
  std::chrono::steady_clock::time_point deadline;
  while (true) {
    if (!stopping && stopping_.load(std::memory_order_acquire)) {
      stopping = true;
      deadline = std::chrono::steady_clock::now() + kDrainTime;
    }
    // Once stopping is seen, this finds all the player's records: it
    // published them before it asked to stop.
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    if (readAt == written) {
      if (stopping) return;
      sleepUnlessWork(readAt);
      continue;
    }
    readAt = sendBatch(readAt, written);
    read_.store(readAt, std::memory_order_release);
    if (stopping && std::chrono::steady_clock::now() >= deadline) {
      // What is left will not go.
      addTo(&failed_, messagesBetween(readAt, written));
      return;
    }
  }
}

void OscSender::sleepUnlessWork(std::uint64_t readAt) {
  asleep_.store(1, std::memory_order_seq_cst);
  if (written_.load(std::memory_order_seq_cst) == readAt &&
      !stopping_.load(std::memory_order_seq_cst)) {
    // Returns at once if the player has lowered the flag since.
    futexWait(&asleep_, 1);
  }
  asleep_.store(0, std::memory_order_relaxed);
}

std::uint64_t OscSender::sendBatch(std::uint64_t from, std::uint64_t to) {
  std::uint8_t* ring = ring_.get();
  unsigned int count = 0;
  std::uint64_t at = from;
  while (count < kBatch && at != to) {
    const std::uint64_t place = at & kRingMask;
    std::uint32_t length;
    std::memcpy(&length, ring + place, kLengthBytes);
    if (length == kWrapMark) {
      at += kRingBytes - place;
      continue;
    }
    parts_[count].iov_base = ring + place + kLengthBytes;
    parts_[count].iov_len = length;
    at += recordBytes(length);
    ends_[count++] = at;
  }
  if (count == 0) return at;  // only a wrap mark

  // sendmmsg() stops at the first datagram the system refuses (a full
  // buffer, a refusal reported from an earlier datagram, an interface gone
  // down), and tells of the error only when it was the first. Either way
  // that datagram did not go and is lost: the stream goes on without it.
  const int done =
      sendmmsg(socket_, batch_, count, MSG_DONTWAIT | MSG_NOSIGNAL);
  const unsigned int sent = done > 0 ? static_cast<unsigned int>(done) : 0;
  addTo(&sent_, sent);
  if (sent == count) return at;
  addTo(&failed_, 1);
  return ends_[sent];
}

std::uint64_t OscSender::messagesBetween(std::uint64_t from,
                                         std::uint64_t to) const {
  std::uint64_t messages = 0;
  for (std::uint64_t at = from; at != to;) {
    const std::uint64_t place = at & kRingMask;
    std::uint32_t length;
    std::memcpy(&length, ring_.get() + place, kLengthBytes);
    if (length == kWrapMark) {
      at += kRingBytes - place;
    } else {
      at += recordBytes(length);
      ++messages;
    }
  }
  return messages;
}

bool parseOscUrl(const std::string& url, OscTarget* target,
                 std::string* error) {
  // Every form becomes a full URL for liblo to read.
  std::string full;
  if (url.find("://") != std::string::npos) {
    if (url.compare(0, std::strlen(kScheme), kScheme) != 0) {
      *error = "only osc.udp:// URLs are supported";
      return false;
    }
    full = url;
    if (full.back() != '/') full += '/';
  } else if (allDigits(url)) {
    full = std::string(kScheme) + "localhost:" + url + "/";
  } else {
    full = kScheme + url + "/";
  }

  OscTarget parsed;
  parsed.host = taken(lo_url_get_hostname(full.c_str()));
  parsed.port = taken(lo_url_get_port(full.c_str()));
  // liblo reads what it can and passes over the rest ("osc.udp://h:1:2/"
  // gives h and 1, a path is ignored): the URL must be exactly what it read.
  const bool bracketed = parsed.host.find(':') != std::string::npos;
  const std::string rebuilt =
      kScheme + (bracketed ? "[" + parsed.host + "]" : parsed.host) + ":" +
      parsed.port + "/";
  if (parsed.host.empty() || parsed.port.empty() || rebuilt != full) {
    *error = kForms;
    return false;
  }
  if (!allDigits(parsed.port) || parsed.port.size() > 5 ||
      std::atoi(parsed.port.c_str()) == 0 ||
      std::atoi(parsed.port.c_str()) > 65535) {
    *error = "port " + parsed.port + " is not from 1 to 65535";
    return false;
  }
  if (!plausibleHost(parsed.host)) {
    *error = "malformed host " + parsed.host;
    return false;
  }
  *target = std::move(parsed);
  return true;
}

OscOutput::OscOutput(const std::string& url, bool packetBytes)
    : packetBytes_(packetBytes) {
  OscTarget where;
  std::string error;
  if (!parseOscUrl(url, &where, &error)) throw failure(url, error);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int status =
      getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &list);
  if (status != 0) {
    throw failure(url, "cannot resolve " + where.host + ": " +
                           (status == EAI_SYSTEM ? std::strerror(errno)
                                                 : gai_strerror(status)));
  }
  const std::unique_ptr<addrinfo, AddressListFree> addresses(list);
  // Synthesis programs listen on IPv4 unless told otherwise, while a name
  // such as localhost often lists its IPv6 address first.
  const addrinfo* chosen = addresses.get();
  for (const addrinfo* each = list; each != nullptr; each = each->ai_next) {
    if (each->ai_family == AF_INET) {
      chosen = each;
      break;
    }
  }

  char numeric[NI_MAXHOST] = "";
  getnameinfo(chosen->ai_addr, chosen->ai_addrlen, numeric, sizeof numeric,
              nullptr, 0, NI_NUMERICHOST);
  const std::string host = numeric;
  target_ = kScheme +
            (chosen->ai_family == AF_INET6 ? "[" + host + "]" : host) + ":" +
            where.port + "/";

  // Connected, so that each send names no address and the system reports a
  // receiver that refused an earlier datagram; non-blocking, so that a full
  // buffer loses the message instead of holding up the sender, and with it
  // close().
  socket_ =
      ::socket(chosen->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw failure(url, std::strerror(errno));
  // Closed here should the output not be made after all.
  struct Unmade {
    int fd;
    ~Unmade() {
      if (fd >= 0) ::close(fd);
    }
  } unmade{socket_};
  if (::connect(socket_, chosen->ai_addr, chosen->ai_addrlen) != 0) {
    throw failure(url, std::strerror(errno));
  }
  try {
    sender_ = std::make_unique<OscSender>(socket_);
  } catch (const std::system_error& error) {
    // The thread library's failure, told as the output's.
    throw failure(url, std::string("cannot start its thread: ") + error.what());
  }
  unmade.fd = -1;
}

OscOutput::~OscOutput() {
  sender_.reset();
  ::close(socket_);
}

template <typename Encode>
void OscOutput::queue(std::size_t size, Encode encode) {
  std::uint8_t* out = sender_->reserve(size);
  if (out == nullptr) {
    sender_->dropped();
    return;
  }
  sender_->commit(encode(out));
}

void OscOutput::send(const MidiMessage& message) {
  const MidiEvent event = decodeMidi(message);
  const int channel = event.channel + 1;
  if (event.kind == MidiKind::kNoteOn || event.kind == MidiKind::kNoteOff) {
    // A note-off is a note-on of velocity 0, as MIDI's running status
    // habitually sends it: one kind of message for the receiver to handle.
    const int note = event.data1;
    const int velocity = event.endsNote() ? 0 : event.data2;
    queue(kOscNoteSize, [&](std::uint8_t* out) {
      return encodeOscNote(out, channel, note, velocity);
    });
  } else if (event.kind == MidiKind::kProgram) {
    const int program = event.data1;
    queue(kOscProgramSize, [&](std::uint8_t* out) {
      return encodeOscProgram(out, channel, program);
    });
  } else if (isClosingSysex(message)) {
    // The capture ended normally; the run has yet to keep its files.
    closingSent_ = true;
  }
}

void OscOutput::endedNormally() {
  if (!closingSent_) return;
  closingSent_ = false;
  queue(kOscEndSize, [](std::uint8_t* out) { return encodeOscEnd(out); });
}

void OscOutput::hear(const PlayerEvent& event) {
  // Only packets that play: a patch hears each just before its notes.
  if (event.kind != PlayerEvent::Kind::kPacket ||
      event.fate == PacketFate::kSkipped ||
      event.fate == PacketFate::kSilenced) {
    return;
  }
  queue(oscPacketSize(event, packetBytes_), [&](std::uint8_t* out) {
    return encodeOscPacket(out, event, packetBytes_);
  });
}

bool OscOutput::close(std::string*) {
  sender_->stop();
  return true;
}

std::uint64_t OscOutput::sent() const { return sender_->sent(); }

std::uint64_t OscOutput::lost() const { return sender_->lost(); }

bool OscOutput::setSendBuffer(int bytes) {
  return setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

std::unique_ptr<OscOutput> makeOscOutput(const std::string& url,
                                         bool packetBytes) {
  return std::make_unique<OscOutput>(url, packetBytes);
}

MadeOutput makeOscOutputTo(const std::string& url,
                           const OutputContext& context) {
  std::unique_ptr<OscOutput> osc = makeOscOutput(url, context.oscBytes);
  OscOutput* output = osc.get();
  MadeOutput made;
  made.listener = output;
  made.endedNormally = [output] { output->endedNormally(); };
  made.description = "OSC " + url;
  made.summary = [output, url] {
    return "OSC to " + url + ": " + std::to_string(output->sent()) +
           " messages sent, " + std::to_string(output->lost()) + " lost";
  };
  made.sink = std::move(osc);
  return made;
}

}  // namespace wiretune
