#include "capture/sflow_input.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "capture/packet_ring.h"
#include "capture/packet_selector.h"
#include "capture/udp_payload.h"
#include "packet/sample_source.h"

namespace wiretune {
namespace {

// Agents and their sources whose numbers are followed for losses: a large
// fabric's switches and ports, and the most ports a chassis has, so that one
// agent's flood of source ids leaves room for the others. What is beyond
// them still plays, and is counted untracked.
constexpr std::size_t kMaxAgents = 4096;
constexpr std::size_t kMaxSources = 65536;
constexpr std::size_t kMaxSourcesPerAgent = 4096;

// The most packets one datagram can hold: a flow sample takes 40 bytes
// before its first record and a packet header record 24 at least.
constexpr std::size_t kLargestDatagram = 65536;
constexpr std::size_t kMostPackets = kLargestDatagram / 24 + 1;

// The collector's socket buffer, unless -B says otherwise: agents send
// about once a second, in bursts a busy machine may not read at once.
constexpr std::uint64_t kBufferBytes = std::uint64_t{8} << 20;
// The least room for samples waiting their turn.
constexpr std::uint64_t kSmallestQueueBytes = std::uint64_t{4} << 20;
constexpr int kReadTimeoutMs = 1000;

// Where the reader's packets go.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // A packet whose bytes and source last as long as the datagram's.
  virtual void sample(const Packet& packet) = 0;
};

// Datagrams into packets: reads each, follows its numbers for losses, and
// hands on the packets the filter lets through.
class SampleReader : public SflowVisitor {
 public:
  SampleReader() : losses_(kMaxAgents, kMaxSources, kMaxSourcesPerAgent) {}

  void setFilter(std::unique_ptr<PacketFilter> filter) {
    filter_ = std::move(filter);
  }

  // One datagram, which arrived at `timeMicros`.
  void read(const std::uint8_t* data, std::size_t size, std::int64_t timeMicros,
            SampleSink& sink) {
    sink_ = &sink;
    timeMicros_ = timeMicros;
    losses_.arrived(timeMicros);
    readSflowDatagram(data, size, *this, counts_);
  }

  bool datagram(const SflowDatagram& datagram) override {
    // A duplicate's samples played once already.
    if (!losses_.datagram(datagram)) return false;
    static_assert(sizeof source_.agent.bytes == sizeof datagram.agent.bytes);
    std::memcpy(source_.agent.bytes, datagram.agent.bytes,
                sizeof source_.agent.bytes);
    source_.agent.size = datagram.agent.size;
    source_.subAgent = datagram.subAgent;
    return true;
  }

  void badDatagram(const SflowDatagram& datagram, SflowFault fault) override {
    losses_.badDatagram(datagram, fault);
  }

  void flowSample(const SflowDatagram& datagram,
                  const SflowFlow& flow) override {
    losses_.flowSample(datagram, flow);
    source_.input = flow.input;
    source_.output = flow.output;
    source_.samplingRate = flow.samplingRate;
    source_.samplePool = flow.samplePool;
  }

  void packet(const SflowSample& sample) override {
    Packet packet;
    packet.data = sample.packet.header;
    packet.caplen = sample.packet.headerLength;
    packet.len = sample.packet.wireLength();
    packet.timeMicros = timeMicros_;
    packet.linkType = sample.packet.linkType;
    packet.source = &source_;
    packet.weight = std::max<std::uint32_t>(source_.samplingRate, 1);
    if (filter_ && !filter_->matches(packet)) {
      ++filtered_;
      return;
    }
    sink_->sample(packet);
  }

  void report(SflowReport& report) const {
    report.counts = counts_;
    report.totals = losses_.totals();
    report.agents.clear();
    report.agents.reserve(losses_.agentCount());
    for (std::size_t i = 0; i < losses_.agentCount(); ++i) {
      report.agents.push_back(losses_.agent(i));
    }
    report.untrackedDatagrams = losses_.untrackedDatagrams();
    report.untrackedSamples = losses_.untrackedSamples();
    report.agentsFull = losses_.agentsFull();
    report.filtered = filtered_;
  }

 private:
  SflowLosses losses_;
  SflowCounts counts_;
  std::unique_ptr<PacketFilter> filter_;
  std::uint64_t filtered_ = 0;
  SampleSink* sink_ = nullptr;
  std::int64_t timeMicros_ = 0;
  SampleSource source_;  // the sample being read
};

// The capture filter, compiled for every link type a sample may have.
bool compileSampleFilter(CaptureLibrary& library, const std::string& expression,
                         SampleReader& reader, std::string* error) {
  PacketSelector selector;
  selector.filter = expression;
  std::unique_ptr<PacketFilter> filter =
      compileSelector(library, selector, sflowLinkTypes(), error);
  if (!filter) return false;
  reader.setFilter(std::move(filter));
  return true;
}

// A capture of sFlow datagrams. Each record's UDP datagram is read whole
// when it is reached; its packets wait in an array made once, as large as
// any datagram's can be, and are handed out one a read: they point into the
// record, which the capture keeps until its next read, after the last of
// them.
class SflowRecording : public CaptureHandle, private SampleSink {
 public:
  SflowRecording(std::unique_ptr<CaptureHandle> records,
                 CaptureLibrary& library)
      : records_(std::move(records)),
        library_(library),
        pending_(new Pending[kMostPackets]) {}
  ~SflowRecording() override { close(); }

  ReadResult next(Packet& packet, std::uint32_t waitMs) override {
    for (;;) {
      if (handedOut_ < pendingCount_) {
        const Pending& next = pending_[handedOut_++];
        packet = next.packet;
        packet.source = &next.source;
        return ReadResult::kPacket;
      }
      handedOut_ = pendingCount_ = 0;
      Packet record;
      const ReadResult result = records_->next(record, waitMs);
      if (result != ReadResult::kPacket) return result;
      UdpPayload udp;
      UdpRead read =
          readUdpPayload(record.linkType, record.data, record.caplen, &udp);
      // A piece is joined to the others; their datagram is read when the
      // last comes.
      if (read == UdpRead::kFragment) {
        read = fragments_.add(udp.fragment, record.timeMicros, &udp);
        // Pieces that make no datagram are counted by fragments_.
        if (read == UdpRead::kNotUdp || read == UdpRead::kFragment) continue;
      }
      switch (read) {
        case UdpRead::kDatagram:
          reader_.read(udp.payload, udp.size, record.timeMicros, *this);
          break;
        case UdpRead::kNotUdp:
          ++notUdp_;
          break;
        case UdpRead::kFragment:
          break;
        case UdpRead::kCutShort:
          ++cutShort_;
          break;
      }
    }
  }

  std::string lastError() override { return records_->lastError(); }
  bool setFilter(const std::string& expression, std::string* error) override {
    return compileSampleFilter(library_, expression, reader_, error);
  }
  bool mayBlock() override { return records_->mayBlock(); }
  std::optional<double> progress() override { return records_->progress(); }
  Losses losses() override { return Losses{}; }
  int linkType() override { return kSflowLinkEthernet; }
  std::vector<int> linkTypes() override { return sflowLinkTypes(); }

  const SflowReport* sflowReport() override {
    reader_.report(report_);
    report_.notUdp = notUdp_;
    report_.fragments = fragments_.piecesUnread();
    report_.fragmentsJoined = fragments_.piecesJoined();
    report_.datagramsJoined = fragments_.joined();
    report_.cutShort = cutShort_;
    return &report_;
  }

  void close() override { records_->close(); }

 private:
  struct Pending {
    Packet packet;
    SampleSource source;
  };

  void sample(const Packet& packet) override {
    // No datagram holds more; the bound only keeps a bug from writing past.
    if (pendingCount_ == kMostPackets) return;
    Pending& pending = pending_[pendingCount_++];
    pending.packet = packet;
    pending.source = *packet.source;
  }

  std::unique_ptr<CaptureHandle> records_;
  CaptureLibrary& library_;
  SampleReader reader_;
  std::unique_ptr<Pending[]> pending_;
  std::size_t pendingCount_ = 0;
  std::size_t handedOut_ = 0;
  std::uint64_t notUdp_ = 0;
  UdpFragments fragments_;
  std::uint64_t cutShort_ = 0;
  SflowReport report_;
};

// The collector. A thread of its own (the receiver) takes datagrams from
// the socket as they arrive, reads them, and queues their packets, each with
// its source, for the player, which reads them at its own pace; its wait
// for a packet is a poll of its own, so an interrupt ends it at once. The
// receiver starts with the first read, and its counts are read once it has
// stopped.
class SflowCollector : public CaptureHandle, private SampleSink {
 public:
  SflowCollector(std::unique_ptr<DatagramSocket> socket,
                 std::unique_ptr<PacketRing> queue,
                 std::unique_ptr<std::uint8_t[]> buffer,
                 CaptureLibrary& library, std::uint64_t askedBufferBytes)
      : socket_(std::move(socket)),
        queue_(std::move(queue)),
        buffer_(std::move(buffer)),
        library_(library) {
    report_.live = true;
    report_.askedBufferBytes = askedBufferBytes;
    report_.receiveBufferBytes = socket_->receiveBufferBytes();
  }
  ~SflowCollector() override { close(); }

  ReadResult next(Packet& packet, std::uint32_t waitMs) override {
    if (!started_ && !start()) return ReadResult::kError;
    // At most as long as asked (a note may be due to end), and never so
    // long that an interrupt waits.
    const int wait = static_cast<int>(std::min<std::uint32_t>(
        waitMs, static_cast<std::uint32_t>(kReadTimeoutMs)));
    for (;;) {
      if (queue_->pop(packet)) return ReadResult::kPacket;
      if (failed_.load(std::memory_order_acquire)) return ReadResult::kError;
      if (!queue_->wait(wait)) return ReadResult::kTimeout;
    }
  }

  // Read only once the receiver has failed and stopped, or did not start.
  std::string lastError() override { return error_; }

  bool setFilter(const std::string& expression, std::string* error) override {
    return compileSampleFilter(library_, expression, reader_, error);
  }
  bool mayBlock() override { return true; }
  std::optional<double> progress() override { return std::nullopt; }
  int linkType() override { return kSflowLinkEthernet; }
  std::vector<int> linkTypes() override { return sflowLinkTypes(); }

  Losses losses() override {
    stopReceiving();
    Losses losses;
    losses.queue = queueDrops_;
    return losses;
  }

  const SflowReport* sflowReport() override {
    stopReceiving();
    reader_.report(report_);
    if (socket_) report_.socketDrops = socket_->dropped();
    return &report_;
  }

  void close() override {
    stopReceiving();
    if (stopEvent_ >= 0) ::close(stopEvent_);
    stopEvent_ = -1;
    socket_.reset();
  }

 private:
  // Once only: after stopReceiving, reads find what is left in the queue.
  bool start() {
    started_ = true;
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent_ < 0) {
      error_ = std::string("cannot make the receiver's stop event: ") +
               std::strerror(errno);
      return false;
    }
    // The receiver must leave the interrupts to the player's thread.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    receiver_ = std::thread([this] { receive(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
  }

  void stopReceiving() {
    if (!receiver_.joinable()) return;
    stop_.store(true, std::memory_order_relaxed);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t done = ::write(stopEvent_, &one, 8);
    receiver_.join();
  }

  void fail(const std::string& error) {
    error_ = error;
    failed_.store(true, std::memory_order_release);
    queue_->wake();
  }

  void receive() {
    // Where the system allows it, the receiver runs ahead of ordinary work,
    // so that a busy machine does not make the socket's buffer overflow; it
    // does little for each datagram, and sleeps otherwise.
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    pollfd ready[2] = {{socket_->descriptor(), POLLIN, 0},
                       {stopEvent_, POLLIN, 0}};
    // The player hears of packets a batch at a time, and at least every
    // so many datagrams in a flood.
    constexpr int kBatch = 64;
    while (!stop_.load(std::memory_order_relaxed)) {
      int taken = 0;
      for (; taken < kBatch; ++taken) {
        std::size_t length = 0;
        std::int64_t timeMicros = 0;
        const DatagramSocket::Receive received = socket_->receive(
            buffer_.get(), kLargestDatagram, &length, &timeMicros);
        if (received == DatagramSocket::Receive::kNone) break;
        if (received == DatagramSocket::Receive::kError) {
          fail(socket_->lastError());
          return;
        }
        // A longer one (an IPv6 jumbogram) is read as far as it was kept,
        // and fails the reader's checks.
        reader_.read(buffer_.get(), std::min(length, kLargestDatagram),
                     timeMicros, *this);
      }
      if (taken > 0) {
        queue_->wake();
        if (taken == kBatch) continue;
      }
      if (poll(ready, 2, kReadTimeoutMs) < 0 && errno != EINTR) {
        fail(std::string("poll: ") + std::strerror(errno));
        return;
      }
    }
  }

  // On the receiver's thread.
  void sample(const Packet& packet) override {
    if (!queue_->push(packet)) ++queueDrops_;
  }

  std::unique_ptr<DatagramSocket> socket_;
  std::unique_ptr<PacketRing> queue_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // one datagram, the receiver's
  CaptureLibrary& library_;
  SampleReader reader_;  // the receiver's, once it has started
  bool started_ = false;
  std::thread receiver_;
  int stopEvent_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::string error_;
  std::uint64_t queueDrops_ = 0;  // the receiver's
  SflowReport report_;
};

}  // namespace

const std::vector<int>& sflowLinkTypes() {
  static const std::vector<int> linkTypes = {kSflowLinkEthernet, kSflowLinkIpv4,
                                             kSflowLinkIpv6};
  return linkTypes;
}

std::unique_ptr<CaptureHandle> openSflowCollector(CaptureLibrary& library,
                                                  const UdpEndpoint& endpoint,
                                                  std::uint64_t bufferBytes,
                                                  OpenFailure* failure) {
  if (bufferBytes == 0) bufferBytes = kBufferBytes;
  std::unique_ptr<DatagramSocket> socket =
      library.bindUdp(endpoint, bufferBytes, failure);
  if (!socket) return nullptr;
  // The queue holds what the socket's buffer could, and more: a sample
  // takes a little more room there than its header did in its datagram.
  const std::uint64_t queueBytes =
      std::max<std::uint64_t>(2 * bufferBytes, kSmallestQueueBytes);
  PacketRing::Shortage shortage;
  std::unique_ptr<PacketRing> queue = PacketRing::make(
      static_cast<std::size_t>(std::min<std::uint64_t>(queueBytes, SIZE_MAX)),
      shortage);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                             std::uint8_t[kLargestDatagram]);
  if (!queue || !buffer) {
    if (shortage.error != 0) {
      failure->reason = "cannot make the sample queue's wake-up event: ";
      failure->reason += std::strerror(shortage.error);
    } else {
      const std::uint64_t mebibytes = (queueBytes + (1 << 20) - 1) >> 20;
      failure->reason = "cannot reserve " + std::to_string(mebibytes) +
                        " MiB for the sample queue; lower -B";
    }
    return nullptr;
  }
  return std::make_unique<SflowCollector>(std::move(socket), std::move(queue),
                                          std::move(buffer), library,
                                          bufferBytes);
}

std::unique_ptr<CaptureHandle> openSflowRecording(CaptureLibrary& library,
                                                  const std::string& path,
                                                  OpenFailure* failure) {
  std::unique_ptr<CaptureHandle> records = library.openFile(path, failure);
  if (!records) return nullptr;
  return std::make_unique<SflowRecording>(std::move(records), library);
}

}  // namespace wiretune
