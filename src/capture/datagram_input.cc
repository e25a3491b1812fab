#include "capture/datagram_input.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "capture/packet_ring.h"
#include "capture/queued_reader.h"
#include "capture/udp_payload.h"
#include "packet/sample_source.h"

namespace wiretune {
namespace {

constexpr std::size_t kLargestDatagram = 65536;

// The collector's socket buffer, unless -B says otherwise: agents send
// about once a second, in bursts a busy machine may not read at once.
constexpr std::uint64_t kBufferBytes = std::uint64_t{8} << 20;

std::string kibibytes(std::uint64_t bytes) {
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

// "*:6343" for "6343", "[::1]:6343" for "[::1]:6343": the endpoint as the
// run says it.
std::string endpointText(const std::string& endpoint) {
  UdpEndpoint parsed;
  std::string ignored;
  if (!parseUdpEndpoint(endpoint, &parsed, &ignored)) return endpoint;
  return describeUdpEndpoint(parsed);
}

// A capture of datagrams. Each record's UDP datagram is read whole when it
// is reached; its packets wait in an array made once, as large as any
// datagram's can be, and are handed out one a read: they point into the
// record, which the capture keeps until its next read, after the last of
// them.
class DatagramRecording : public DatagramInput, private DatagramPackets {
 public:
  DatagramRecording(std::unique_ptr<CaptureHandle> records,
                    CaptureLibrary& library,
                    std::unique_ptr<DatagramReader> reader)
      : DatagramInput(std::move(reader)),
        records_(std::move(records)),
        library_(library),
        mostPackets_(this->reader().mostPackets()),
        pending_(new Pending[mostPackets_]) {}
  ~DatagramRecording() override { close(); }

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
          reader().read(udp.payload, udp.size, udp.source, record.timeMicros,
                        *this);
          break;
        case UdpRead::kNotUdp:
          ++way_.notUdp;
          break;
        case UdpRead::kFragment:
          break;
        case UdpRead::kCutShort:
          ++way_.cutShort;
          break;
      }
    }
  }

  std::string lastError() override { return records_->lastError(); }
  bool setFilter(const std::string& expression, std::string* error) override {
    return reader().setFilter(library_, expression, error);
  }
  bool mayBlock() override { return records_->mayBlock(); }
  std::optional<double> progress() override { return records_->progress(); }
  Losses losses() override { return Losses{}; }
  DatagramWay way() override {
    way_.fragments = fragments_.piecesUnread();
    way_.fragmentsJoined = fragments_.piecesJoined();
    way_.datagramsJoined = fragments_.joined();
    return way_;
  }
  void close() override { records_->close(); }

 private:
  struct Pending {
    Packet packet;
    SampleSource source;
  };

  void packet(const Packet& packet) override {
    // No datagram holds more; the bound only keeps a bug from writing past.
    if (pendingCount_ == mostPackets_) return;
    Pending& pending = pending_[pendingCount_++];
    pending.packet = packet;
    if (packet.source) pending.source = *packet.source;
  }

  std::unique_ptr<CaptureHandle> records_;
  CaptureLibrary& library_;
  const std::size_t mostPackets_;
  std::unique_ptr<Pending[]> pending_;
  std::size_t pendingCount_ = 0;
  std::size_t handedOut_ = 0;
  DatagramWay way_;
  UdpFragments fragments_;
};

// The collector. A thread of its own (the receiver) takes datagrams from
// the socket as they arrive, reads them, and queues their packets, each with
// its source, for the player (see queued_reader.h). Its counts are read once
// it has stopped.
class DatagramCollector : public DatagramInput,
                          private QueuedReader::Source,
                          private DatagramPackets {
 public:
  DatagramCollector(std::unique_ptr<DatagramSocket> socket,
                    std::unique_ptr<PacketRing> queue,
                    std::unique_ptr<std::uint8_t[]> buffer,
                    CaptureLibrary& library,
                    std::unique_ptr<DatagramReader> reader,
                    const std::string& endpoint, std::uint64_t askedBufferBytes)
      : DatagramInput(std::move(reader)),
        socket_(std::move(socket)),
        buffer_(std::move(buffer)),
        library_(library),
        endpoint_(endpoint),
        receiver_(std::move(queue), *this) {
    way_.live = true;
    way_.askedBufferBytes = askedBufferBytes;
    way_.receiveBufferBytes = socket_->receiveBufferBytes();
  }
  ~DatagramCollector() override { close(); }

  ReadResult next(Packet& packet, std::uint32_t waitMs) override {
    return receiver_.next(packet, waitMs);
  }

  // Read only once the receiver has failed and stopped, or did not start.
  std::string lastError() override { return receiver_.lastError(); }

  bool setFilter(const std::string& expression, std::string* error) override {
    return reader().setFilter(library_, expression, error);
  }
  bool mayBlock() override { return true; }
  std::optional<double> progress() override { return std::nullopt; }

  Losses losses() override {
    receiver_.stop();
    Losses losses;
    losses.queue = queueDrops_;
    return losses;
  }

  DatagramWay way() override {
    receiver_.stop();
    if (socket_) way_.socketDrops = socket_->dropped();
    return way_;
  }

  // -v: where it listens, and the room its socket got.
  std::string openedText() override {
    std::string text =
        std::string("listening for ") + reader().datagrams() + " on " +
        endpointText(endpoint_) +
        "; the socket's receive buffer: " + kibibytes(way_.receiveBufferBytes);
    if (way_.receiveBufferBytes < way_.askedBufferBytes) {
      text += " of the " + kibibytes(way_.askedBufferBytes) +
              " asked for (the system's limit, net.core.rmem_max, which root "
              "may pass)";
    }
    return text;
  }

  // The socket's count of what it dropped is kept: the report may be asked
  // for once the socket is gone.
  void close() override {
    receiver_.stop();
    if (socket_) way_.socketDrops = socket_->dropped();
    socket_.reset();
  }

 private:
  // On the receiver's thread: the datagrams waiting, a batch at a time.
  int descriptor() override { return socket_->descriptor(); }
  Taken take(PacketRing& queue) override {
    queue_ = &queue;
    // The player hears of packets a batch at a time, and at least every
    // so many datagrams in a flood.
    constexpr int kBatch = 64;
    Taken taken;
    int datagrams = 0;
    for (; datagrams < kBatch; ++datagrams) {
      std::size_t length = 0;
      std::int64_t timeMicros = 0;
      SampleAddress sender;
      const DatagramSocket::Receive received = socket_->receive(
          buffer_.get(), kLargestDatagram, &length, &timeMicros, &sender);
      if (received == DatagramSocket::Receive::kNone) break;
      if (received == DatagramSocket::Receive::kError) {
        taken.failed = true;
        taken.error = socket_->lastError();
        return taken;
      }
      // A longer one (an IPv6 jumbogram) is read as far as it was kept,
      // and fails the reader's checks.
      reader().read(buffer_.get(), std::min(length, kLargestDatagram), sender,
                    timeMicros, *this);
    }
    taken.any = datagrams > 0;
    taken.more = datagrams == kBatch;
    return taken;
  }

  // On the receiver's thread.
  void packet(const Packet& packet) override {
    if (!queue_->push(packet)) ++queueDrops_;
  }

  std::unique_ptr<DatagramSocket> socket_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // one datagram, the receiver's
  CaptureLibrary& library_;
  const std::string endpoint_;
  PacketRing* queue_ = nullptr;   // the receiver's, while it takes datagrams
  std::uint64_t queueDrops_ = 0;  // the receiver's
  DatagramWay way_;
  QueuedReader receiver_;
};

}  // namespace

std::unique_ptr<DatagramInput> openDatagramCollector(
    DatagramSockets& sockets, CaptureLibrary& library,
    const std::string& endpoint, std::uint64_t bufferBytes,
    std::unique_ptr<DatagramReader> reader, OpenFailure* failure) {
  UdpEndpoint parsed;
  // The command line checked it.
  if (!parseUdpEndpoint(endpoint, &parsed, &failure->reason)) return nullptr;
  if (bufferBytes == 0) bufferBytes = kBufferBytes;
  std::unique_ptr<DatagramSocket> socket =
      sockets.bind(parsed, bufferBytes, failure);
  if (!socket) return nullptr;
  // The queue holds what the socket's buffer could, and more: a sample
  // takes a little more room there than its header did in its datagram.
  std::unique_ptr<PacketRing> queue = makeQueue(bufferBytes, "sample", failure);
  if (!queue) return nullptr;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                             std::uint8_t[kLargestDatagram]);
  if (!buffer) {
    failure->reason = "cannot reserve " +
                      std::to_string(kLargestDatagram >> 10) +
                      " KiB for a datagram";
    return nullptr;
  }
  return std::make_unique<DatagramCollector>(
      std::move(socket), std::move(queue), std::move(buffer), library,
      std::move(reader), endpoint, bufferBytes);
}

std::unique_ptr<DatagramInput> openDatagramRecording(
    CaptureLibrary& library, const std::string& path,
    std::unique_ptr<DatagramReader> reader, OpenFailure* failure) {
  std::unique_ptr<CaptureHandle> records = library.openFile(path, failure);
  if (!records) return nullptr;
  return std::make_unique<DatagramRecording>(std::move(records), library,
                                             std::move(reader));
}

std::string collectorOpenFailure(const char* datagrams,
                                 const std::string& endpoint,
                                 const OpenFailure& failure,
                                 const std::string& programPath) {
  std::string text = std::string("cannot listen for ") + datagrams + " on " +
                     endpointText(endpoint) + ": " + failure.reason;
  if (failure.permission) {
    text +=
        "; a port below 1024 needs root (give it up once listening with -Z "
        "USER) or the right to bind it (sudo setcap "
        "cap_net_bind_service=eip " +
        programPath + "), or use a port above 1023";
  }
  return text;
}

}  // namespace wiretune
