// The inputs of protocols whose datagrams carry packets (sFlow's samples,
// say): one reader for each protocol (DatagramReader) turns a datagram into
// packets, and two inputs, the same for every protocol, bring it datagrams:
//
//   the collector  listens on a UDP port (datagram_socket.h); a thread of its
//                  own (queued_reader.h) takes datagrams from the socket as
//                  they arrive, reads them and queues their packets for the
//                  player, so receiving never waits for a note; the time of
//                  a packet is the kernel's time of its datagram's arrival
//   the replay     a capture of the datagrams (tcpdump's, say) read from its
//                  first record to its last: each UDP datagram in it
//                  (udp_payload.h) is read as one that arrived at the
//                  record's time
//
// Both count what the datagrams' way told (the socket's drops, the records
// that held no datagram), say what the reader has to say, and allocate
// nothing per datagram or packet.
#ifndef WIRETUNE_CAPTURE_DATAGRAM_INPUT_H_
#define WIRETUNE_CAPTURE_DATAGRAM_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_library.h"
#include "capture/datagram_socket.h"
#include "capture/open_failure.h"
#include "packet/packet.h"

namespace wiretune {

// What the way the datagrams came told, apart from what they held.
struct DatagramWay {
  // The collector: datagrams its socket had no room for, and the socket's
  // buffer as asked for and as granted, in bytes.
  bool live = false;
  std::uint64_t socketDrops = 0;
  std::uint64_t askedBufferBytes = 0;
  std::uint64_t receiveBufferBytes = 0;
  // The replay: records that held no whole UDP datagram (another protocol,
  // a piece of a fragmented datagram that was never completed, a datagram
  // or piece the capture cut short); and the pieces that were joined into
  // whole datagrams, and how many.
  std::uint64_t notUdp = 0;
  std::uint64_t fragments = 0;
  std::uint64_t cutShort = 0;
  std::uint64_t fragmentsJoined = 0;
  std::uint64_t datagramsJoined = 0;
};

// Where a reader's packets go.
class DatagramPackets {
 public:
  virtual ~DatagramPackets() = default;
  // A packet whose bytes and source last as long as the datagram's.
  virtual void packet(const Packet& packet) = 0;
};

// A protocol's reader: datagrams into packets. Read on the collector's
// thread; asked for its report once that has stopped.
class DatagramReader {
 public:
  virtual ~DatagramReader() = default;
  // What it reads, for the run's lines: "sFlow datagrams".
  virtual const char* datagrams() const = 0;
  // The most packets one datagram can hold.
  virtual std::size_t mostPackets() const = 0;
  // Every link type its packets come in; the first is the input's.
  virtual const std::vector<int>& linkTypes() const = 0;
  // -f over its packets, compiled with `library` for each of their link
  // types; false with the library's reason.
  virtual bool setFilter(CaptureLibrary& library, const std::string& expression,
                         std::string* error) = 0;
  // One datagram of `size` bytes from `sender` (its IP source), which
  // arrived (or, replayed, was captured) at `timeMicros`: its packets to
  // `out`.
  virtual void read(const std::uint8_t* data, std::size_t size,
                    const SampleAddress& sender, std::int64_t timeMicros,
                    DatagramPackets& out) = 0;
  // What it read, lost and could not read, and what `way` told, in the
  // run's lines.
  virtual CaptureHandle::Report report(const DatagramWay& way) const = 0;
};

// The handle of a collector or a replay.
class DatagramInput : public CaptureHandle {
 public:
  DatagramReader& reader() { return *reader_; }
  // What the datagrams' way told, once the reading is over.
  virtual DatagramWay way() = 0;

  int linkType() override { return reader_->linkTypes().front(); }
  std::vector<int> linkTypes() override { return reader_->linkTypes(); }
  Report report() override { return reader_->report(way()); }

 protected:
  explicit DatagramInput(std::unique_ptr<DatagramReader> reader)
      : reader_(std::move(reader)) {}

 private:
  std::unique_ptr<DatagramReader> reader_;
};

// Listens on `endpoint` ([ADDR:]PORT, as the command line checked it) for
// `reader`'s datagrams, through `sockets` (bound at once, so that root can
// be given up right after), with a receive buffer of `bufferBytes` (0: our
// default), and a queue twice that size for the packets waiting their turn;
// `library` compiles -f for the reader. Null, with why, on failure.
std::unique_ptr<DatagramInput> openDatagramCollector(
    DatagramSockets& sockets, CaptureLibrary& library,
    const std::string& endpoint, std::uint64_t bufferBytes,
    std::unique_ptr<DatagramReader> reader, OpenFailure* failure);

// Reads the capture file at `path` ("-": standard input), which `library`
// opens, as `reader`'s datagrams. Null, with why, on failure.
std::unique_ptr<DatagramInput> openDatagramRecording(
    CaptureLibrary& library, const std::string& path,
    std::unique_ptr<DatagramReader> reader, OpenFailure* failure);

// Why a collector of `datagrams` ("sFlow datagrams") could not listen on
// `endpoint`, in one line of the run's, and, when it is for want of the
// right to bind the port, the ways to get it (the program at
// `programPath`).
std::string collectorOpenFailure(const char* datagrams,
                                 const std::string& endpoint,
                                 const OpenFailure& failure,
                                 const std::string& programPath);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_DATAGRAM_INPUT_H_
