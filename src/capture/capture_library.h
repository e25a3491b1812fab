// The seam over the packet-capture library: adapter listing, opening live
// adapters and capture files, compiling filters; and the handle every input
// is read through, whatever opened it. The real side is pcap/pcap_library.h.
#ifndef WIRETUNE_CAPTURE_CAPTURE_LIBRARY_H_
#define WIRETUNE_CAPTURE_CAPTURE_LIBRARY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/open_failure.h"
#include "packet/packet.h"
#include "packet/packet_filter.h"
#include "packet/packet_sink.h"

namespace wiretune {

struct AdapterInfo {
  std::string name;
  std::optional<std::string> description;
};

// How a read ends, as the library tells it (pcap_next_ex's 1, 0, -2, -1).
enum class ReadResult {
  kPacket,   // `packet` points at the next one until the next read
  kTimeout,  // the read time-out passed without a packet
  kEnd,      // no more packets
  kError,    // see lastError()
};

class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;

  // The next packet. A read that would wait for one (a live adapter) waits
  // at most `waitMs` milliseconds (kWaitForever: as long as it likes)
  // before giving kTimeout; others may ignore it.
  virtual ReadResult next(Packet& packet, std::uint32_t waitMs) = 0;
  virtual std::string lastError() = 0;

  // Compiles and installs a capture filter; false with the library's reason.
  virtual bool setFilter(const std::string& expression, std::string* error) = 0;

  // Whether next() may wait for packets (a live adapter or a pipe), so that
  // output is worth flushing first.
  virtual bool mayBlock() = 0;

  // For capture files: how far reading has got, as a share from 0 to 1;
  // empty when unknown.
  virtual std::optional<double> progress() = 0;

  // Packets lost before they could be read: dropped by the kernel (its
  // buffer full), and, for live capture, for want of room in our own queue.
  // Zero for files. Asked once the reading is over: a live capture stops
  // taking packets in first, so the counts are final and no read of the
  // adapter is under way while the library counts.
  struct Losses {
    std::uint64_t kernel = 0;
    std::uint64_t queue = 0;
  };
  virtual Losses losses() = 0;

  // The link type of the packets, as pcap_datalink numbers it (1 for
  // Ethernet), which says how to read their first header; next() gives it
  // with each packet too. An sFlow input's packets come in several (see
  // sflow_input.h): next()'s is the one that counts.
  virtual int linkType() = 0;
  // Every link type its packets may come in: the one above, or an sFlow
  // input's several. Filters that choose among its packets (the voices')
  // are compiled for each.
  virtual std::vector<int> linkTypes() { return {linkType()}; }

  // What an input has to say of itself, in lines of the run's, beyond the
  // packets lost above: once it is open (-v: where a collector listens, and
  // the room its socket got), and once the reading is over, like losses()
  // (-v: what it read, lost and could not read; without -v, one line when
  // it lost or could not read anything). Empty where there is nothing to
  // say, as for an adapter or a capture file.
  struct Report {
    std::vector<std::string> summary;  // -v, a line each
    std::string losses;                // without -v
    // The input held something, yet not one datagram of it could be read
    // (a capture of sFlow cut short by its snapshot length, say): the run
    // fails as one whose input could not be read, `losses` saying why with
    // or without -v, and keeps no file.
    bool unreadable = false;
  };
  virtual std::string openedText() { return std::string(); }
  virtual Report report() { return Report{}; }

  // Releases the adapter or file; a handle that is let go without it closes
  // itself.
  virtual void close() = 0;
};

class CaptureLibrary {
 public:
  virtual ~CaptureLibrary() = default;

  // The adapters the library finds, in its order; false with the library's
  // reason when listing fails.
  virtual bool listAdapters(std::vector<AdapterInfo>* adapters,
                            std::string* error) = 0;

  // Opens a live adapter, handing packets over within a millisecond of their
  // arrival, with a kernel buffer of `bufferBytes` (0: our default); null,
  // with why, on failure.
  virtual std::unique_ptr<CaptureHandle> openLive(const std::string& name,
                                                  std::uint64_t bufferBytes,
                                                  OpenFailure* failure) = 0;

  // Opens a capture file in any format the library reads; "-" is standard
  // input.
  virtual std::unique_ptr<CaptureHandle> openFile(const std::string& path,
                                                  OpenFailure* failure) = 0;

  // Whether a capture filter can mean anything before the adapter it is for
  // is open: false, with the library's text, for one that does not parse
  // (or that costs more to compile than the library allows). Whatever
  // depends on the adapter's link type is left to setFilter.
  virtual bool checkFilter(const std::string& expression,
                           std::string* error) = 0;

  // Compiles a filter to match packets of `linkType` with, as they are
  // read; no capture need be open, so packets that come from elsewhere
  // than the library can be matched too. A filter that can match nothing
  // of this link type (arp on raw IP) is no mistake: it matches nothing.
  // Null with the library's reason.
  virtual std::unique_ptr<PacketFilter> compileFilter(
      const std::string& expression, int linkType, std::string* error) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_CAPTURE_LIBRARY_H_
