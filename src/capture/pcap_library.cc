#include "capture/pcap_library.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

namespace wiretune {
namespace {

// Snapshot length, promiscuous mode and read time-out of every live capture.
constexpr int kSnapshotLength = 65536;
constexpr int kPromiscuous = 1;
constexpr int kReadTimeoutMs = 1000;

// stdio's default buffer for a capture file is one disk block, which costs a
// read system call every few packets and was most of the time spent reading
// a large file. Larger than this gained nothing in bench/run.
constexpr std::size_t kFileBufferBytes = std::size_t{256} << 10;

class PcapHandle : public CaptureHandle {
 public:
  // `fileBuffer`, if any, is the stdio buffer of the capture file and must
  // outlive it.
  PcapHandle(pcap_t* pcap, bool live,
             std::unique_ptr<char[]> fileBuffer = nullptr)
      : pcap_(pcap), live_(live), fileBuffer_(std::move(fileBuffer)) {
    if (!live) {
      // Size of a regular file, for progress; pipes have none.
      FILE* file = pcap_file(pcap_);
      struct stat status;
      if (file && fstat(fileno(file), &status) == 0 &&
          S_ISREG(status.st_mode) && status.st_size > 0) {
        fileSize_ = status.st_size;
      } else {
        pipe_ = true;
      }
    }
  }
  ~PcapHandle() override { close(); }

  // Live handles are non-blocking and wait in our own poll: libpcap's wait
  // resumes after a signal (and in immediate mode ignores the read
  // time-out), so an interrupted run would hang until the next packet.
  int next(Packet& packet) override {
    int result = readOne(packet);
    if (result != 0 || !live_) return result;
    pollfd ready = {pcap_get_selectable_fd(pcap_), POLLIN, 0};
    if (poll(&ready, 1, kReadTimeoutMs) <= 0) return 0;
    return readOne(packet);
  }

  std::string lastError() override { return pcap_geterr(pcap_); }

  // Live handles only: from now on a read with nothing waiting returns 0.
  bool makeNonBlocking(std::string& error) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    if (pcap_setnonblock(pcap_, 1, errbuf) == 0) return true;
    error = errbuf;
    return false;
  }

  bool setFilter(const std::string& expression, std::string& error) override {
    bpf_program program;
    if (pcap_compile(pcap_, &program, expression.c_str(), 1,
                     PCAP_NETMASK_UNKNOWN) != 0) {
      error = pcap_geterr(pcap_);
      return false;
    }
    const bool installed = pcap_setfilter(pcap_, &program) == 0;
    if (!installed) error = pcap_geterr(pcap_);
    pcap_freecode(&program);
    return installed;
  }

  bool mayBlock() override { return live_ || pipe_; }

  std::optional<double> progress() override {
    if (fileSize_ <= 0) return std::nullopt;
    FILE* file = pcap_file(pcap_);
    if (!file) return std::nullopt;
    const long position = std::ftell(file);
    if (position < 0) return std::nullopt;
    return static_cast<double>(position) / static_cast<double>(fileSize_);
  }

  void close() override {
    if (pcap_) pcap_close(pcap_);
    pcap_ = nullptr;
  }

 private:
  int readOne(Packet& packet) {
    pcap_pkthdr* header;
    const u_char* data;
    const int result = pcap_next_ex(pcap_, &header, &data);
    if (result > 0) {
      packet.data = data;
      packet.caplen = header->caplen;
    }
    return result;
  }

  pcap_t* pcap_;
  bool live_;
  std::unique_ptr<char[]> fileBuffer_;
  bool pipe_ = false;
  long long fileSize_ = 0;
};

}  // namespace

bool PcapLibrary::listAdapters(std::vector<AdapterInfo>& adapters,
                               std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_if_t* alldevs = nullptr;
  if (pcap_findalldevs(&alldevs, errbuf) == -1) {
    error = errbuf;
    return false;
  }
  for (pcap_if_t* device = alldevs; device; device = device->next) {
    AdapterInfo adapter;
    adapter.name = device->name;
    if (device->description) adapter.description = device->description;
    adapters.push_back(std::move(adapter));
  }
  // Our copy is all anyone reads from here on.
  pcap_freealldevs(alldevs);
  return true;
}

std::unique_ptr<CaptureHandle> PcapLibrary::openLive(const std::string& name,
                                                     std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_t* pcap = pcap_create(name.c_str(), errbuf);
  if (!pcap) {
    error = errbuf;
    return nullptr;
  }
  // Immediate mode hands each packet over as it arrives; without it the
  // kernel holds packets back for up to the read time-out, and the music
  // would come in bursts.
  int status = pcap_set_snaplen(pcap, kSnapshotLength);
  if (status == 0) status = pcap_set_promisc(pcap, kPromiscuous);
  if (status == 0) status = pcap_set_timeout(pcap, kReadTimeoutMs);
  if (status == 0) status = pcap_set_immediate_mode(pcap, 1);
  if (status == 0) status = pcap_activate(pcap);
  // Positive results of pcap_activate are warnings; the handle works.
  if (status < 0) {
    if (status == PCAP_ERROR && pcap_geterr(pcap)[0] != '\0') {
      error = pcap_geterr(pcap);
    } else {
      error = std::string(pcap_statustostr(status));
      const char* detail = pcap_geterr(pcap);
      if (detail[0] != '\0') error += ": " + std::string(detail);
    }
    pcap_close(pcap);
    return nullptr;
  }
  auto handle = std::make_unique<PcapHandle>(pcap, true);
  if (!handle->makeNonBlocking(error)) return nullptr;
  return handle;
}

std::unique_ptr<CaptureHandle> PcapLibrary::openFile(const std::string& path,
                                                     std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  // Standard input keeps libpcap's own handling; a file we cannot open is
  // left to libpcap too, so that the reason reads as libpcap words it.
  FILE* file = path == "-" ? nullptr : std::fopen(path.c_str(), "rb");
  if (file) {
    std::unique_ptr<char[]> buffer(new char[kFileBufferBytes]);
    std::setvbuf(file, buffer.get(), _IOFBF, kFileBufferBytes);
    // libpcap makes two fread calls per packet, each taking the stream's
    // lock; only this handle's thread ever touches the file.
    __fsetlocking(file, FSETLOCKING_BYCALLER);
    pcap_t* pcap = pcap_fopen_offline(file, errbuf);
    if (!pcap) {
      std::fclose(file);
      error = errbuf;
      return nullptr;
    }
    return std::make_unique<PcapHandle>(pcap, false, std::move(buffer));
  }
  pcap_t* pcap = pcap_open_offline(path.c_str(), errbuf);
  if (!pcap) {
    error = errbuf;
    return nullptr;
  }
  return std::make_unique<PcapHandle>(pcap, false);
}

}  // namespace wiretune
