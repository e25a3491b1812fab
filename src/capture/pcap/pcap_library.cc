#include "capture/pcap/pcap_library.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/bounded_work.h"
#include "capture/packet_ring.h"
#include "capture/pcap/pcap_records.h"
#include "capture/queued_reader.h"

namespace wiretune {
namespace {

// Snapshot length and promiscuous mode of every live capture.
constexpr int kSnapshotLength = 65536;
constexpr int kPromiscuous = 1;

// How long the kernel may keep packets in the block it is filling before
// it hands the block over (see openLive): what block mode adds to a
// packet's way to its note. Measured here (Linux 6.18, a tick of 4 ms) it
// added 0.5 ms at the median and 1.1 ms at most; a kernel that counts the
// time-out in ticks rounds it up to one (4 ms at 250 Hz).
constexpr int kBlockTimeoutMs = 1;

// The kernel's buffer, unless the user says otherwise, in blocks of
// 256 KiB into which the kernel packs packets by their own size: a block
// holds 1,365 small datagrams, 163 full Ethernet frames or 3 of the 64 KiB
// packets of lo or of an adapter's offloads, and goes to the drain thread
// once full or once kBlockTimeoutMs pass with packets in it. The drain
// thread empties the buffer as blocks come, unless the machine is too busy
// to run it: the buffer must hold what comes for that long, which these 128
// blocks do for at least 128 ms (and 128 packets) at any rate, and a burst
// of over 80,000 small datagrams. Larger costs the kernel's memory and time
// to set up (70 ms for these 32 MiB here, 0.8 s for 320 MiB).
constexpr std::uint64_t kBufferBytes = std::uint64_t{32} << 20;

// stdio's default buffer for a capture file is one disk block, which costs a
// read system call every few packets and was most of the time spent reading
// a large file. Larger than this gained nothing in bench/run.
constexpr std::size_t kFileBufferBytes = std::size_t{256} << 10;

// A time stamp as a packet carries it: microseconds since the epoch, from
// libpcap's seconds and microseconds (a file's nanoseconds already cut to
// microseconds, by libpcap or by our reader as libpcap would).
std::int64_t timeMicros(std::int64_t seconds, std::int64_t micros) {
  return seconds * 1000000 + micros;
}

// What compiling a filter may cost, and what ends it early: the library's,
// which its handles keep too.
struct CompileBounds {
  const volatile std::sig_atomic_t* interrupted = nullptr;
  WorkLimits limits;
};

// libpcap's memory and time for a filter grow steeply with its terms (`port
// 1 or port 2 or ...`: 100 terms 0.17 s, 200 terms 1.2 s, 300 terms 4.1 s
// of processor time here; 20,000 terms took 23.6 GB and more than an hour),
// and a range is one term however much it covers.
constexpr const char* kCostAdvice =
    " (its cost grows steeply with its terms; a range is one: portrange "
    "6000-6063, net 10.1.0.0/16)";

// What compileInChild answers: the program, or why there is none.
constexpr char kProgram = 'P';
constexpr char kOutOfMemory = 'M';
constexpr char kRefused = 'E';

// Whether libpcap's text for a failed compile tells of memory it could not
// have (its allocators', its parser's and its scanner's words).
bool tellsOfMemory(const std::string& text) {
  for (const char* words : {"malloc", "calloc", "out of memory",
                            "memory exhausted", "out of dynamic memory"}) {
    if (text.find(words) != std::string::npos) return true;
  }
  return false;
}

// In the child: compiles `expression` with `pcap` and answers the program's
// instructions, or why there are none.
std::string compileInChild(pcap_t* pcap, const std::string& expression) {
  bpf_program program;
  errno = 0;
  if (pcap_compile(pcap, &program, expression.c_str(), 1,
                   PCAP_NETMASK_UNKNOWN) != 0) {
    const std::string text = pcap_geterr(pcap);
    const bool memory = errno == ENOMEM || tellsOfMemory(text);
    return (memory ? kOutOfMemory : kRefused) + text;
  }
  std::string answer(1, kProgram);
  answer.append(reinterpret_cast<const char*>(program.bf_insns),
                std::size_t{program.bf_len} * sizeof(bpf_insn));
  pcap_freecode(&program);
  return answer;
}

// "1 GiB", "64 MiB".
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes % (kMiB << 10) == 0) {
    return std::to_string(bytes / (kMiB << 10)) + " GiB";
  }
  return std::to_string(bytes / kMiB) + " MiB";
}

// How compiling a filter went.
enum class Compiled {
  kProgram,  // the program is made
  kRefused,  // libpcap refused the filter, for a reason of its own
  kStopped,  // a ceiling was reached, an interrupt came, or the child died
};

// Compiles `expression` for `pcap`'s link type, in a child process under
// the bounds' ceilings (see base/bounded_work.h), into a program whose
// instructions pcap_freecode frees; otherwise `error` says why: libpcap's
// reason, the ceiling reached, or "interrupted".
Compiled compile(pcap_t* pcap, const std::string& expression,
                 bpf_program* program, std::string* error,
                 const CompileBounds& bounds) {
  std::string answer;
  std::string failure;
  const WorkEnd end = runBounded(
      [pcap, &expression] { return compileInChild(pcap, expression); },
      bounds.limits, bounds.interrupted, &answer, &failure);
  switch (end) {
    case WorkEnd::kDone:
      break;
    case WorkEnd::kTime:
      *error = "libpcap would need more than " +
               std::to_string(bounds.limits.cpuSeconds) +
               " s of processor time to compile it" + kCostAdvice;
      return Compiled::kStopped;
    case WorkEnd::kInterrupted:
      *error = "interrupted";
      return Compiled::kStopped;
    case WorkEnd::kFailed:
      *error = "libpcap could not compile it: " + failure;
      return Compiled::kStopped;
  }
  if (!answer.empty() && answer[0] == kRefused) {
    *error = answer.substr(1);
    return Compiled::kRefused;
  }
  if (!answer.empty() && answer[0] == kOutOfMemory) {
    *error = "libpcap would need more than " +
             sizeText(bounds.limits.memoryBytes) + " of memory to compile it" +
             kCostAdvice;
    return Compiled::kStopped;
  }
  const std::size_t bytes = answer.empty() ? 0 : answer.size() - 1;
  if (bytes == 0 || answer[0] != kProgram || bytes % sizeof(bpf_insn) != 0) {
    *error = "libpcap's program came back damaged";
    return Compiled::kStopped;
  }
  // As libpcap allocates programs: pcap_freecode frees them with free().
  auto* instructions = static_cast<bpf_insn*>(std::malloc(bytes));
  if (!instructions) {
    *error = std::strerror(ENOMEM);
    return Compiled::kStopped;
  }
  std::memcpy(instructions, answer.data() + 1, bytes);
  program->bf_len = static_cast<u_int>(bytes / sizeof(bpf_insn));
  program->bf_insns = instructions;
  return Compiled::kProgram;
}

// Compiles as compile() does; false with why not.
bool compileProgram(pcap_t* pcap, const std::string& expression,
                    bpf_program* program, std::string* error,
                    const CompileBounds& bounds) {
  return compile(pcap, expression, program, error, bounds) ==
         Compiled::kProgram;
}

// A program libpcap compiled, run on packets as libpcap itself runs a
// filter on the packets of a capture file.
class CompiledFilter : public PacketFilter {
 public:
  explicit CompiledFilter(const bpf_program& program) : program_(program) {}
  ~CompiledFilter() override { pcap_freecode(&program_); }
  CompiledFilter(const CompiledFilter&) = delete;
  CompiledFilter& operator=(const CompiledFilter&) = delete;

  bool matches(const Packet& packet) const override {
    pcap_pkthdr header{};
    header.caplen = packet.caplen;
    header.len = packet.len;
    return pcap_offline_filter(&program_, &header, packet.data) != 0;
  }

 private:
  bpf_program program_;
};

// A filter that can match nothing of this link type (arp in a capture of
// raw IP packets): no mistake of whoever wrote it, only nothing to play.
class NeverMatches : public PacketFilter {
 public:
  bool matches(const Packet&) const override { return false; }
};

// Installs a compiled filter on `pcap`; false with libpcap's reason.
bool installFilter(pcap_t* pcap, const std::string& expression,
                   std::string* error, const CompileBounds& bounds) {
  bpf_program program;
  if (!compileProgram(pcap, expression, &program, error, bounds)) {
    return false;
  }
  const bool installed = pcap_setfilter(pcap, &program) == 0;
  if (!installed) *error = pcap_geterr(pcap);
  pcap_freecode(&program);
  return installed;
}

// A capture file (or a pipe) read by libpcap itself.
class PcapHandle : public CaptureHandle {
 public:
  // `fileBuffer`, if any, is the stdio buffer of the capture file and must
  // outlive it.
  PcapHandle(pcap_t* pcap, const CompileBounds& bounds,
             std::unique_ptr<char[]> fileBuffer = nullptr)
      : pcap_(pcap), bounds_(bounds), fileBuffer_(std::move(fileBuffer)) {
    // Size of a regular file, for progress; pipes have none.
    FILE* file = pcap_file(pcap_);
    struct stat status;
    if (file && fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size > 0) {
      fileSize_ = status.st_size;
    } else {
      pipe_ = true;
    }
  }
  ~PcapHandle() override { close(); }

  ReadResult next(Packet& packet, std::uint32_t waitMs) override {
    // A pipe's next packet may be long in coming: wait for its first bytes
    // no longer than asked. The stream is unbuffered (see openFile), so
    // what the pipe holds is all there is to read.
    if (pipe_ && waitMs != kWaitForever) {
      pollfd ready = {fileno(pcap_file(pcap_)), POLLIN, 0};
      if (poll(&ready, 1,
               static_cast<int>(std::min<std::uint32_t>(waitMs, INT_MAX))) <=
          0) {
        return ReadResult::kTimeout;
      }
    }
    pcap_pkthdr* header;
    const u_char* data;
    const int result = pcap_next_ex(pcap_, &header, &data);
    if (result > 0) {
      packet.data = data;
      packet.caplen = header->caplen;
      packet.len = header->len;
      packet.timeMicros = timeMicros(header->ts.tv_sec, header->ts.tv_usec);
      packet.linkType = pcap_datalink(pcap_);
      return ReadResult::kPacket;
    }
    if (result == 0) return ReadResult::kTimeout;
    if (result == -1) return ReadResult::kError;
    return ReadResult::kEnd;
  }

  std::string lastError() override { return pcap_geterr(pcap_); }

  bool setFilter(const std::string& expression, std::string* error) override {
    return installFilter(pcap_, expression, error, bounds_);
  }

  bool mayBlock() override { return pipe_; }
  int linkType() override { return pcap_datalink(pcap_); }

  std::optional<double> progress() override {
    if (fileSize_ <= 0) return std::nullopt;
    FILE* file = pcap_file(pcap_);
    if (!file) return std::nullopt;
    const long position = std::ftell(file);
    if (position < 0) return std::nullopt;
    return static_cast<double>(position) / static_cast<double>(fileSize_);
  }

  Losses losses() override { return Losses{}; }

  void close() override {
    if (pcap_) pcap_close(pcap_);
    pcap_ = nullptr;
  }

 private:
  pcap_t* pcap_;
  const CompileBounds bounds_;
  std::unique_ptr<char[]> fileBuffer_;
  bool pipe_ = false;
  long long fileSize_ = 0;
};

// A live adapter. A thread of its own (the drainer, queued_reader.h)
// drains the kernel's buffer into our packet queue as packets arrive (see
// packet_ring.h), and the player reads them from there at its own pace.
// The player's wait for a packet is a poll of its own, so an interrupt ends
// it at once (libpcap's wait resumes after a signal).
class LiveHandle : public CaptureHandle, private QueuedReader::Source {
 public:
  // Takes over `pcap`, open and activated, and the queue its packets go to.
  LiveHandle(pcap_t* pcap, std::unique_ptr<PacketRing> queue,
             const CompileBounds& bounds)
      : pcap_(pcap),
        linkType_(pcap_datalink(pcap)),
        reader_(std::move(queue), *this),
        bounds_(bounds) {}
  ~LiveHandle() override { close(); }

  // From now on a read with nothing waiting returns at once.
  bool makeNonBlocking(std::string* error) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    if (pcap_setnonblock(pcap_, 1, errbuf) == 0) return true;
    *error = errbuf;
    return false;
  }

  ReadResult next(Packet& packet, std::uint32_t waitMs) override {
    const ReadResult result = reader_.next(packet, waitMs);
    if (result == ReadResult::kPacket) packet.linkType = linkType_;
    return result;
  }

  // Read only once the drainer has failed and stopped.
  std::string lastError() override { return reader_.lastError(); }

  bool setFilter(const std::string& expression, std::string* error) override {
    return installFilter(pcap_, expression, error, bounds_);
  }

  bool mayBlock() override { return true; }
  int linkType() override { return linkType_; }
  std::optional<double> progress() override { return std::nullopt; }

  // Stops the drainer first: libpcap's counts may not be read while it is
  // inside pcap_dispatch on the same handle, and once it has stopped both
  // counts are final.
  Losses losses() override {
    reader_.stop();
    Losses losses;
    losses.queue = queueDrops_.load(std::memory_order_relaxed);
    pcap_stat counts{};
    if (pcap_ && pcap_stats(pcap_, &counts) == 0) {
      // Only the packet socket's own drops: on Linux ps_ifdrop is the
      // adapter's count of frames the network stack discarded, which the
      // capture saw all the same.
      losses.kernel = counts.ps_drop;
    }
    return losses;
  }

  void close() override {
    reader_.stop();
    if (pcap_) pcap_close(pcap_);
    pcap_ = nullptr;
  }

 private:
  // The drainer, on the reader's thread: what the kernel's buffer holds,
  // block by block.
  int descriptor() override { return pcap_get_selectable_fd(pcap_); }
  Taken take(PacketRing& queue) override {
    queue_ = &queue;
    Taken taken;
    const int count = pcap_dispatch(pcap_, -1, &LiveHandle::copy,
                                    reinterpret_cast<u_char*>(this));
    if (count == PCAP_ERROR) {
      taken.failed = true;
      taken.error = pcap_geterr(pcap_);
    }
    taken.any = taken.more = count > 0;
    return taken;
  }

  static void copy(u_char* self, const pcap_pkthdr* header,
                   const u_char* data) {
    LiveHandle& handle = *reinterpret_cast<LiveHandle*>(self);
    Packet packet;
    packet.data = data;
    packet.caplen = header->caplen;
    packet.len = header->len;
    packet.timeMicros = timeMicros(header->ts.tv_sec, header->ts.tv_usec);
    if (!handle.queue_->push(packet)) {
      handle.queueDrops_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  pcap_t* pcap_;
  const int linkType_;
  PacketRing* queue_ = nullptr;  // the reader's, while it takes packets
  std::atomic<std::uint64_t> queueDrops_{0};
  QueuedReader reader_;
  const CompileBounds bounds_;
};

class FileDescriptorBytes : public FileBytes {
 public:
  explicit FileDescriptorBytes(int fd) : fd_(fd) {}
  long readAt(std::uint64_t offset, std::uint8_t* into,
              std::size_t size) override {
    return pread(fd_, into, size, static_cast<off_t>(offset));
  }

 private:
  int fd_;
};

// A classic pcap file whose records we read ourselves (see pcap_records.h).
// libpcap has read the header, keeps the file open, and compiles and runs
// the filter, just as it would on its own records.
class RecordFileHandle : public CaptureHandle {
 public:
  RecordFileHandle(pcap_t* pcap, const RecordFormat& format, long long fileSize,
                   const CompileBounds& bounds)
      : pcap_(pcap),
        bytes_(fileno(pcap_file(pcap))),
        reader_(bytes_, format),
        fileSize_(fileSize),
        linkType_(pcap_datalink(pcap)),
        bounds_(bounds) {}
  ~RecordFileHandle() override { close(); }

  ReadResult next(Packet& packet, std::uint32_t) override {
    Record record;
    for (;;) {
      const ReadResult result = reader_.next(record);
      if (result != ReadResult::kPacket) return result;
      if (filtering_) {
        pcap_pkthdr header{};
        header.caplen = record.caplen;
        header.len = record.len;
        if (pcap_offline_filter(&filter_, &header, record.data) == 0) continue;
      }
      packet.data = record.data;
      packet.caplen = record.caplen;
      packet.len = record.len;
      packet.timeMicros = timeMicros(record.seconds, record.micros);
      packet.linkType = linkType_;
      return ReadResult::kPacket;
    }
  }

  std::string lastError() override { return reader_.error(); }

  bool setFilter(const std::string& expression, std::string* error) override {
    bpf_program program;
    if (!compileProgram(pcap_, expression, &program, error, bounds_)) {
      return false;
    }
    dropFilter();
    filter_ = program;
    filtering_ = true;
    return true;
  }

  bool mayBlock() override { return false; }
  int linkType() override { return linkType_; }

  std::optional<double> progress() override {
    return static_cast<double>(reader_.position()) /
           static_cast<double>(fileSize_);
  }

  Losses losses() override { return Losses{}; }

  void close() override {
    dropFilter();
    if (pcap_) pcap_close(pcap_);
    pcap_ = nullptr;
  }

 private:
  void dropFilter() {
    if (filtering_) pcap_freecode(&filter_);
    filtering_ = false;
  }

  pcap_t* pcap_;
  FileDescriptorBytes bytes_;
  PcapRecordReader reader_;
  long long fileSize_;
  const int linkType_;
  const CompileBounds bounds_;
  bpf_program filter_{};
  bool filtering_ = false;
};

// The first four bytes of the two classic pcap formats our reader knows,
// in either byte order; libpcap's other formats (pcapng, the patched pcap
// with longer record headers) stay with libpcap.
bool isClassicPcapMagic(const unsigned char magic[4]) {
  static const unsigned char kMagics[][4] = {{0xd4, 0xc3, 0xb2, 0xa1},
                                             {0xa1, 0xb2, 0xc3, 0xd4},
                                             {0x4d, 0x3c, 0xb2, 0xa1},
                                             {0xa1, 0xb2, 0x3c, 0x4d}};
  for (const auto& known : kMagics) {
    if (std::memcmp(magic, known, 4) == 0) return true;
  }
  return false;
}

// How libpcap would read the records of the classic pcap file `pcap` has
// opened, or nothing where it would also change their bytes or allow longer
// ones: it rewrites the pseudo-headers of a few link types in files of the
// other byte order, and a few link types have a larger maximum.
std::optional<RecordFormat> ownRecordFormat(pcap_t* pcap, bool nanoseconds) {
  const int linkType = pcap_datalink(pcap);
  switch (linkType) {
    case DLT_DBUS:
    case DLT_EBHSCR:
    case DLT_USBPCAP:
      return std::nullopt;
  }
  RecordFormat format;
  format.nanoseconds = nanoseconds;
  format.swapped = pcap_is_swapped(pcap) == 1;
  if (format.swapped) {
    switch (linkType) {
      case DLT_PFLOG:
      case DLT_LINUX_SLL:
      case DLT_LINUX_SLL2:
      case DLT_USB_LINUX:
      case DLT_USB_LINUX_MMAPPED:
      case DLT_NFLOG:
        return std::nullopt;
    }
  }
  const int major = pcap_major_version(pcap);
  const int minor = pcap_minor_version(pcap);
  if (major == 2 && minor >= 4) {
    format.lengths = LengthOrder::kCaptureFirst;
  } else if (major == 2 && minor == 3) {
    format.lengths = LengthOrder::kEitherOrder;
  } else {
    format.lengths = LengthOrder::kOriginalFirst;  // 2.0-2.2, and 543.0
  }
  const int snapshot = pcap_snapshot(pcap);
  if (snapshot <= 0) return std::nullopt;
  format.snapshot = static_cast<std::uint32_t>(snapshot);
  return format;
}

}  // namespace

bool PcapLibrary::checkFilter(const std::string& expression,
                              std::string* error) {
  // Compiled for Ethernet, the most common link type, only to see whether
  // it parses: a filter that names a field of another link type is no
  // mistake yet.
  pcap_t* pcap = pcap_open_dead(DLT_EN10MB, kSnapshotLength);
  if (!pcap) return true;
  bpf_program program;
  const Compiled compiled = compile(pcap, expression, &program, error,
                                    CompileBounds{interrupted_, limits_});
  if (compiled == Compiled::kProgram) pcap_freecode(&program);
  pcap_close(pcap);
  return compiled == Compiled::kProgram ||
         (compiled == Compiled::kRefused &&
          error->find("syntax error") == std::string::npos);
}

std::unique_ptr<PacketFilter> PcapLibrary::compileFilter(
    const std::string& expression, int linkType, std::string* error) {
  // A capture that was never opened, of the link type the packets have: all
  // libpcap needs to compile for them.
  pcap_t* pcap = pcap_open_dead(linkType, kSnapshotLength);
  if (!pcap) {
    *error = "cannot compile filters for link type " + std::to_string(linkType);
    return nullptr;
  }
  bpf_program program;
  const bool compiled = compileProgram(pcap, expression, &program, error,
                                       CompileBounds{interrupted_, limits_});
  pcap_close(pcap);
  if (compiled) return std::make_unique<CompiledFilter>(program);
  if (error->find("rejects all packets") != std::string::npos) {
    error->clear();
    return std::make_unique<NeverMatches>();
  }
  return nullptr;
}

bool PcapLibrary::listAdapters(std::vector<AdapterInfo>* adapters,
                               std::string* error) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_if_t* alldevs = nullptr;
  if (pcap_findalldevs(&alldevs, errbuf) == -1) {
    *error = errbuf;
    return false;
  }
  for (pcap_if_t* device = alldevs; device; device = device->next) {
    AdapterInfo adapter;
    adapter.name = device->name;
    if (device->description) adapter.description = device->description;
    adapters->push_back(std::move(adapter));
  }
  // Our copy is all anyone reads from here on.
  pcap_freealldevs(alldevs);
  return true;
}

std::unique_ptr<CaptureHandle> PcapLibrary::openLive(const std::string& name,
                                                     std::uint64_t bufferBytes,
                                                     OpenFailure* failure) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_t* pcap = pcap_create(name.c_str(), errbuf);
  if (!pcap) {
    failure->reason = errbuf;
    return nullptr;
  }
  // Block mode, with a time-out short enough for the music. libpcap's
  // immediate mode hands each packet over as it arrives, but in a ring of
  // fixed-size frames (TPACKET_V2), each as large as the adapter's largest
  // packet: 64 KiB on lo and on any Ethernet adapter with segmentation or
  // receive offloads (veth, and most real ones), so 32 MiB held some 500
  // packets, and a burst that came while the drain thread could not run
  // was lost in the kernel. Block mode (TPACKET_V3) packs packets into
  // blocks by their own size, as tcpdump's captures do, and hands a block
  // over once it is full, or once kBlockTimeoutMs pass with packets in it:
  // the same 32 MiB then hold a burst of tens of thousands (see
  // kBufferBytes), for a millisecond's wait. The drain thread's poll
  // sleeps until a block comes.
  int status = pcap_set_snaplen(pcap, kSnapshotLength);
  if (status == 0) status = pcap_set_promisc(pcap, kPromiscuous);
  if (status == 0) status = pcap_set_timeout(pcap, kBlockTimeoutMs);
  if (status == 0) status = pcap_set_immediate_mode(pcap, 0);
  if (bufferBytes == 0) bufferBytes = kBufferBytes;
  if (status == 0) {
    status = pcap_set_buffer_size(
        pcap, static_cast<int>(std::min<std::uint64_t>(bufferBytes, INT_MAX)));
  }
  if (status == 0) status = pcap_activate(pcap);
  // Positive results of pcap_activate are warnings; the handle works.
  if (status < 0) {
    const std::string detail = pcap_geterr(pcap);
    if (status == PCAP_ERROR && !detail.empty()) {
      failure->reason = detail;
    } else {
      failure->reason = pcap_statustostr(status);
      if (!detail.empty() && detail != failure->reason) {
        failure->reason += ": " + detail;
      }
    }
    failure->permission = status == PCAP_ERROR_PERM_DENIED ||
                          status == PCAP_ERROR_PROMISC_PERM_DENIED;
    pcap_close(pcap);
    return nullptr;
  }
  // Our queue takes over from the kernel's buffer.
  std::unique_ptr<PacketRing> queue = makeQueue(bufferBytes, "packet", failure);
  if (!queue) {
    pcap_close(pcap);
    return nullptr;
  }
  std::unique_ptr<LiveHandle> handle(new (std::nothrow) LiveHandle(
      pcap, std::move(queue), {interrupted_, limits_}));
  if (!handle) {
    failure->reason = std::strerror(ENOMEM);
    pcap_close(pcap);
    return nullptr;
  }
  // From here on the handle owns `pcap` and closes it, on failure too.
  if (!handle->makeNonBlocking(&failure->reason)) return nullptr;
  return handle;
}

std::unique_ptr<CaptureHandle> PcapLibrary::openFile(const std::string& path,
                                                     OpenFailure* failure) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  // A file we cannot open is left to libpcap, so that the reason reads as
  // libpcap words it.
  FILE* file = nullptr;
  if (path == "-") {
    const int input = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (input >= 0) file = fdopen(input, "rb");
    if (!file && input >= 0) ::close(input);
  } else {
    file = std::fopen(path.c_str(), "rb");
  }
  // Opening a FIFO waits for its writer; an interrupt ends the wait, not a
  // second attempt.
  if (!file && path != "-" && errno == EINTR) {
    failure->reason = path + ": " + std::strerror(EINTR);
    return nullptr;
  }
  if (!file) {
    pcap_t* pcap = pcap_open_offline(path.c_str(), errbuf);
    if (!pcap) {
      failure->reason = errbuf;
      return nullptr;
    }
    return std::make_unique<PcapHandle>(pcap,
                                        CompileBounds{interrupted_, limits_});
  }

  // Our own reader takes the records of classic pcap files (see
  // pcap_records.h): libpcap then reads only the header, for which stdio's
  // small default buffer does.
  struct stat status;
  unsigned char magic[4];
  const bool regular = fstat(fileno(file), &status) == 0 &&
                       S_ISREG(status.st_mode) && status.st_size > 0;
  const bool classic = ownRecordReader_ && regular &&
                       pread(fileno(file), magic, 4, 0) == 4 &&
                       isClassicPcapMagic(magic);
  std::unique_ptr<char[]> buffer;
  if (!regular) {
    // A pipe is read as its packets come: what stdio would hold back could
    // not be waited for with poll, and a note due to end between packets
    // would wait for the next packet.
    std::setvbuf(file, nullptr, _IONBF, 0);
  } else if (!classic) {
    buffer.reset(new char[kFileBufferBytes]);
    std::setvbuf(file, buffer.get(), _IOFBF, kFileBufferBytes);
  }
  // libpcap makes two fread calls per packet, each taking the stream's
  // lock; only this handle's thread ever touches the file.
  __fsetlocking(file, FSETLOCKING_BYCALLER);
  pcap_t* pcap = pcap_fopen_offline(file, errbuf);
  if (!pcap) {
    std::fclose(file);
    failure->reason = errbuf;
    return nullptr;
  }
  if (classic) {
    // The second pair of magic numbers marks nanosecond time stamps.
    const bool nanoseconds = magic[1] == 0x3c || magic[2] == 0x3c;
    if (std::optional<RecordFormat> format =
            ownRecordFormat(pcap, nanoseconds)) {
      return std::make_unique<RecordFileHandle>(
          pcap, *format, status.st_size, CompileBounds{interrupted_, limits_});
    }
  }
  return std::make_unique<PcapHandle>(
      pcap, CompileBounds{interrupted_, limits_}, std::move(buffer));
}

}  // namespace wiretune
