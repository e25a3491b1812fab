// The capture library through libpcap: the only file pair that knows it.
#ifndef WIRETUNE_CAPTURE_PCAP_PCAP_LIBRARY_H_
#define WIRETUNE_CAPTURE_PCAP_PCAP_LIBRARY_H_

#include <csignal>

#include "base/bounded_work.h"
#include "capture/capture_library.h"

namespace wiretune {

class PcapLibrary : public CaptureLibrary {
 public:
  // `ownRecordReader` false leaves every capture file to libpcap's reader,
  // for comparing ours with it.
  explicit PcapLibrary(bool ownRecordReader = true)
      : ownRecordReader_(ownRecordReader) {}
  // Every filter (checkFilter's, compileFilter's, a handle's setFilter's)
  // compiles in a child process under `limits`, and fails, saying which
  // ceiling it reached, beyond them; an interrupt recorded in `interrupted`
  // ends a compile at once, which then fails with "interrupted".
  PcapLibrary(const volatile std::sig_atomic_t& interrupted,
              const WorkLimits& limits = WorkLimits{})
      : ownRecordReader_(true), interrupted_(&interrupted), limits_(limits) {}

  bool listAdapters(std::vector<AdapterInfo>* adapters,
                    std::string* error) override;
  std::unique_ptr<CaptureHandle> openLive(const std::string& name,
                                          std::uint64_t bufferBytes,
                                          OpenFailure* failure) override;
  std::unique_ptr<CaptureHandle> openFile(const std::string& path,
                                          OpenFailure* failure) override;
  bool checkFilter(const std::string& expression, std::string* error) override;
  std::unique_ptr<PacketFilter> compileFilter(const std::string& expression,
                                              int linkType,
                                              std::string* error) override;

 private:
  bool ownRecordReader_;
  const volatile std::sig_atomic_t* interrupted_ = nullptr;
  WorkLimits limits_;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_PCAP_PCAP_LIBRARY_H_
