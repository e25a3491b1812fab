// The seam over the packet-capture library: adapter listing, opening live
// adapters and capture files, and reading packets.
#ifndef WIRETUNE_CAPTURE_CAPTURE_LIBRARY_H_
#define WIRETUNE_CAPTURE_CAPTURE_LIBRARY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sonify/sonifier.h"

namespace wiretune {

struct AdapterInfo {
  std::string name;
  std::optional<std::string> description;
};

// Results of CaptureHandle::next, as the library gives them.
enum ReadResult : int {
  kReadTimeout = 0,
  kReadError = -1,
  kReadEnd = -2,
  kReadPacket = 1,
};

class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;

  // Reads the next packet. Positive: `packet` points at it until the next
  // call. 0: the read time-out passed. -1: an error (see lastError). Any
  // other negative value: no more packets.
  virtual int next(Packet& packet) = 0;
  virtual std::string lastError() = 0;

  // Compiles and installs a capture filter; false with the library's reason.
  virtual bool setFilter(const std::string& expression, std::string& error) = 0;

  // Whether next() may wait for packets (a live adapter or a pipe), so that
  // output is worth flushing first.
  virtual bool mayBlock() = 0;

  // For capture files: how far reading has got, as a share from 0 to 1;
  // empty when unknown.
  virtual std::optional<double> progress() = 0;

  virtual void close() = 0;
};

class CaptureLibrary {
 public:
  virtual ~CaptureLibrary() = default;

  // The adapters the library finds, in its order; false with the library's
  // reason when listing fails.
  virtual bool listAdapters(std::vector<AdapterInfo>& adapters,
                            std::string& error) = 0;

  // Opens a live adapter with immediate delivery; null with the library's
  // reason on failure.
  virtual std::unique_ptr<CaptureHandle> openLive(const std::string& name,
                                                  std::string& error) = 0;

  // Opens a capture file in any format the library reads; "-" is standard
  // input.
  virtual std::unique_ptr<CaptureHandle> openFile(const std::string& path,
                                                  std::string& error) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_CAPTURE_LIBRARY_H_
