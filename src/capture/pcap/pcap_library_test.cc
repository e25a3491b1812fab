// The capture phase on real libpcap: capture files written here, the
// machine's adapter list, and the corpus of real-world captures; and our own
// reader of classic pcap files against libpcap's, file by file.
#include "capture/pcap/pcap_library.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "capture/capture_phase.h"
#include "testing/capture_corpus.h"
#include "testing/capture_steps.h"
#include "testing/fake_datagram_socket.h"
#include "testing/pcap_file.h"
#include "testing/recording_stage.h"

namespace wiretune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class PcapLibraryTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    const fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Plays a capture file through the capture phase into recording fakes.
  CaptureResult play(const std::string& path, const PlaybackSettings& settings,
                     const std::string& filter = "") {
    CaptureRequest request;
    request.input = captureFileInput(path);
    request.filter = filter;
    recording_.settings() = settings;
    const CaptureResult result =
        runCapture(request, {library_, sockets_}, recording_.player);
    printer_.flush();
    return result;
  }

  fs::path directory_ = [] {
    char pattern[] = "/tmp/wiretune-pcap-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  ~PcapLibraryTest() override { fs::remove_all(directory_); }

  PcapLibrary library_;
  FakeDatagramSockets sockets_;  // no input here opens one
  std::ostringstream out_;
  RecordingStage recording_{out_};
  RecordingOutput& output_ = recording_.output;
  PacketPrinter& printer_ = recording_.printer;
};

PlaybackSettings dumpEveryByte() {
  PlaybackSettings settings;
  settings.speed = 0;
  settings.mod = 1;
  settings.print = 1;
  return settings;
}

TEST_F(PcapLibraryTest, EveryPacketArrivesWholeAndInOrder) {
  const std::vector<Bytes> packets = {
      {0x10, 0x20, 0x30, 0x40}, {}, {0xAB}, Bytes(1500, 0x5A)};
  const CaptureResult result =
      play(write("ok.pcap", pcapFile(packets)), dumpEveryByte());
  EXPECT_EQ(result.end, CaptureEnd::kEnded);
  EXPECT_EQ(result.packets, 4u);
  std::string expected = "10 20 30 40 ab ";
  for (int i = 0; i < 1500; ++i) expected += "5a ";
  EXPECT_EQ(out_.str(), expected);
  EXPECT_EQ(output_.sent.size(), 2u * (4 + 1 + 1500));
}

TEST_F(PcapLibraryTest, DamagedFilesAreReadFailuresWithTheLibrarysText) {
  const std::string whole = pcapFile({{1, 2, 3, 4}, {5, 6, 7, 8, 9, 10}});
  const std::size_t secondRecord = 24 + 16 + 4;
  struct Case {
    const char* name;
    std::size_t length;
  };
  for (const Case& c : {Case{"cut inside a record header", secondRecord + 7},
                        Case{"cut inside packet data", whole.size() - 2}}) {
    out_.str("");
    output_.sentHex.clear();
    const CaptureResult result =
        play(write("cut.pcap", whole.substr(0, c.length)), dumpEveryByte());
    EXPECT_EQ(result.end, CaptureEnd::kReadFailed) << c.name;
    EXPECT_EQ(result.reason.rfind("truncated dump file; ", 0), 0u)
        << c.name << ": " << result.reason;
    EXPECT_EQ(out_.str().rfind("01 02 03 04 ", 0), 0u) << c.name;
    EXPECT_EQ(output_.sentHex.size(), 8u) << c.name;
  }
}

TEST_F(PcapLibraryTest, AnUnreadableFileIsTheOpenFailure) {
  for (const std::string& path :
       {(directory_ / "absent.pcap").string(),
        write("garbage.pcap", "this is no capture file at all")}) {
    const CaptureResult result = play(path, dumpEveryByte());
    EXPECT_EQ(result.end, CaptureEnd::kOpenFailed);
    EXPECT_EQ(result.source, path);
    EXPECT_FALSE(result.reason.empty());
  }
}

TEST_F(PcapLibraryTest, FiltersApplyToFiles) {
  // An Ethernet frame carrying IPv4 UDP from port 1000 to `port`.
  const auto udp = [](std::uint16_t port) {
    Bytes frame(42, 0);
    frame[12] = 0x08;  // IPv4
    frame[14] = 0x45;
    frame[17] = 28;  // total length
    frame[23] = 17;  // UDP
    frame[34] = 1000 >> 8;
    frame[35] = 1000 & 0xFF;
    frame[36] = port >> 8;
    frame[37] = port & 0xFF;
    frame[39] = 8;
    return frame;
  };
  const std::string path =
      write("udp.pcap", pcapFile({udp(53), udp(9999), udp(53)}));
  PlaybackSettings middle;
  middle.speed = 0;
  EXPECT_EQ(play(path, middle, "udp dst port 9999").packets, 1u);
  EXPECT_EQ(play(path, middle, "udp port 53").packets, 2u);
  const CaptureResult refused = play(path, middle, "udp prot 53");
  EXPECT_EQ(refused.end, CaptureEnd::kFilterRefused);
  EXPECT_NE(refused.reason.find("syntax error"), std::string::npos)
      << refused.reason;
}

// A filter of `terms` ports joined by `or`, which costs libpcap memory and
// time that grow steeply with the terms (see WorkLimits in pcap_library.h).
std::string portsFilter(int terms) {
  std::string filter = "port 1";
  for (int port = 2; port <= terms; ++port) {
    filter += " or port " + std::to_string(port);
  }
  return filter;
}

// Compiling a filter that would need more memory or time than is
// reasonable ends at its ceiling and says which; whatever compiles a
// filter (a voice's, -f's on a file, the check before a live capture)
// keeps to them.
TEST_F(PcapLibraryTest, FiltersBeyondTheCeilingsAreRefusedSayingWhich) {
  std::string error;
#ifndef __SANITIZE_ADDRESS__  // it ends the child on a failed allocation
  const std::string memory =
      "libpcap would need more than 1 GiB of memory to compile it (its cost "
      "grows steeply with its terms; a range is one: portrange 6000-6063, "
      "net 10.1.0.0/16)";
  // 20,000 terms grew the process to 23.6 GB unbounded.
  const std::string huge = portsFilter(20000);
  EXPECT_EQ(library_.compileFilter(huge, 1, &error), nullptr);
  EXPECT_EQ(error, memory);
  error.clear();
  EXPECT_FALSE(library_.checkFilter(huge, &error));
  EXPECT_EQ(error, memory);
  const std::string path = write("one.pcap", pcapFile({Bytes(60, 0)}));
  OpenFailure failure;
  const std::unique_ptr<CaptureHandle> handle =
      library_.openFile(path, &failure);
  ASSERT_NE(handle, nullptr) << failure.reason;
  error.clear();
  EXPECT_FALSE(handle->setFilter(huge, &error));
  EXPECT_EQ(error, memory);
#endif

  // 300 terms take some 4 s of processor time; here 1 s is all there is.
  WorkLimits limits;
  limits.cpuSeconds = 1;
  const volatile std::sig_atomic_t never = 0;
  PcapLibrary hurried(never, limits);
  error.clear();
  EXPECT_EQ(hurried.compileFilter(portsFilter(300), 1, &error), nullptr);
  EXPECT_EQ(error,
            "libpcap would need more than 1 s of processor time to compile "
            "it (its cost grows steeply with its terms; a range is one: "
            "portrange 6000-6063, net 10.1.0.0/16)");
  // What fits compiles as ever, and matches.
  error.clear();
  EXPECT_NE(hurried.compileFilter(portsFilter(20), 1, &error), nullptr)
      << error;
  EXPECT_FALSE(hurried.checkFilter("udp prot 53", &error));
  EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
}

// An interrupt ends a compile at once, however long it would take (this one
// some 10 s of processor time).
TEST(PcapLibraryFilterTest, AnInterruptEndsACompile) {
  volatile std::sig_atomic_t interrupted = 0;
  PcapLibrary library(interrupted);
  std::thread interrupter([&interrupted] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    interrupted = SIGTERM;
  });
  std::string error;
  const std::unique_ptr<PacketFilter> filter =
      library.compileFilter(portsFilter(400), 1, &error);
  interrupter.join();
  EXPECT_EQ(filter, nullptr);
  EXPECT_EQ(error, "interrupted");
}

// Everything a capture library gives for a file: how opening it goes, its
// packets, and how reading them ends.
struct Reading {
  std::string openError;
  std::vector<std::string> packets;
  std::vector<std::pair<std::uint32_t, std::int64_t>> lengthsAndTimes;
  ReadResult end = ReadResult::kEnd;
  std::string readError;
};

Reading readFile(CaptureLibrary& library, const std::string& path) {
  Reading reading;
  OpenFailure failure;
  std::unique_ptr<CaptureHandle> handle = library.openFile(path, &failure);
  reading.openError = failure.reason;
  if (!handle) return reading;
  Packet packet;
  while ((reading.end = handle->next(packet, kWaitForever)) ==
         ReadResult::kPacket) {
    reading.packets.emplace_back(reinterpret_cast<const char*>(packet.data),
                                 packet.caplen);
    reading.lengthsAndTimes.push_back({packet.len, packet.timeMicros});
  }
  if (reading.end == ReadResult::kError) {
    reading.readError = handle->lastError();
  }
  return reading;
}

// Our reader of classic pcap files must give exactly what libpcap gives.
void expectLikeLibpcap(const std::string& path, const std::string& name) {
  PcapLibrary ours;
  PcapLibrary libpcapOnly(false);
  const Reading expected = readFile(libpcapOnly, path);
  const Reading got = readFile(ours, path);
  EXPECT_EQ(got.openError, expected.openError) << name;
  EXPECT_EQ(got.packets.size(), expected.packets.size()) << name;
  EXPECT_TRUE(got.packets == expected.packets) << name;
  EXPECT_TRUE(got.lengthsAndTimes == expected.lengthsAndTimes) << name;
  EXPECT_EQ(got.end, expected.end) << name;
  EXPECT_EQ(got.readError, expected.readError) << name;
}

TEST_F(PcapLibraryTest, OwnReaderReadsClassicFilesAsLibpcapDoes) {
  PcapFileBuilder truncating;
  truncating.snaplen = 100;
  truncating.add(std::string(150, 'x')).add("yz");
  PcapFileBuilder swapped;
  swapped.bigEndian = true;
  swapped.add("abc").add("").add(std::string(1514, 'q'));
  // Linux cooked capture of a CAN frame, whose identifier libpcap turns
  // round in files of the other byte order.
  std::string canFrame(16, '\0');
  canFrame[15] = 0x0c;
  canFrame += "\x01\x02\x03\x04payload";
  PcapFileBuilder swappedCan = swapped;
  swappedCan.linkType = 113;
  swappedCan.records.clear();
  swappedCan.add(canFrame);
  PcapFileBuilder lengthsBothWays;
  lengthsBothWays.minor = 3;
  lengthsBothWays.records = {{4, 60, "abcd"}, {60, 4, "efgh"}};
  PcapFileBuilder lengthsReversed = lengthsBothWays;
  lengthsReversed.minor = 2;
  lengthsReversed.records = {{60, 4, "abcd"}, {4, 60, "efgh"}};
  PcapFileBuilder dgux = lengthsReversed;
  dgux.major = 543;
  dgux.minor = 0;
  PcapFileBuilder noSnapshot;
  noSnapshot.snaplen = 0;
  noSnapshot.add(std::string(70000, 'n'));
  PcapFileBuilder overSnapshot;
  overSnapshot.snaplen = 65535;
  overSnapshot.records = {{262145, 262145, ""}};
  PcapFileBuilder overMaximum = overSnapshot;
  overMaximum.snaplen = 300000;
  PcapFileBuilder dbus = overMaximum;  // a link type with a larger maximum
  dbus.linkType = 231;
  dbus.records = {{262145, 262145, std::string(262145, 'd')}};
  PcapFileBuilder headerOnly;

  const std::string cutTruncating = truncating.bytes();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"big-endian", swapped.bytes()},
      {"big-endian cooked CAN", swappedCan.bytes()},
      {"version 2.3", lengthsBothWays.bytes()},
      {"version 2.2", lengthsReversed.bytes()},
      {"version 543.0", dgux.bytes()},
      {"records longer than the snapshot", cutTruncating},
      {"cut in the snapshot's part", cutTruncating.substr(0, 24 + 16 + 50)},
      {"cut beyond the snapshot", cutTruncating.substr(0, 24 + 16 + 120)},
      {"no snapshot length", noSnapshot.bytes()},
      {"capture length beyond the snapshot", overSnapshot.bytes()},
      {"capture length beyond the maximum", overMaximum.bytes()},
      {"D-Bus", dbus.bytes()},
      {"header only", headerOnly.bytes()},
      {"cut in the file header", headerOnly.bytes().substr(0, 10)},
      {"cut in a record header", cutTruncating.substr(0, 24 + 9)},
  };
  for (const Case& c : cases) expectLikeLibpcap(write("case", c.bytes), c.name);
}

TEST_F(PcapLibraryTest, OwnReaderReadsTheCorpusAsLibpcapDoes) {
  const fs::path corpus = captureCorpus();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    expectLikeLibpcap(entry.path().string(), name);
    // Damaged copies: cut anywhere, and a first record claiming far more
    // data than any packet has.
    if (++files % 4 != 0 || entry.file_size() < 64) continue;
    std::ifstream original(entry.path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(original), {}};
    for (std::size_t cut : {std::size_t{24 + 7}, content.size() / 3,
                            content.size() / 2 + 1, content.size() - 1}) {
      expectLikeLibpcap(write("cut", content.substr(0, cut)),
                        name + " cut at " + std::to_string(cut));
    }
    std::string oversized = content;
    oversized[24 + 8 + 2] = '\x7f';
    oversized[24 + 8 + 1] = '\x7f';
    expectLikeLibpcap(write("oversized", oversized), name + " oversized");
  }
  EXPECT_GE(files, kFewestCorpusFiles);
}

// The interfaces the system has now (tests elsewhere add and remove veth
// pairs).
std::set<std::string> systemInterfaces() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry :
       fs::directory_iterator("/sys/class/net")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Every interface the system has throughout is offered, once, loopback among
// them (libpcap adds capture-only devices such as "any" of its own).
TEST_F(PcapLibraryTest, TheMachinesAdaptersAreListedOnceEach) {
  const std::set<std::string> before = systemInterfaces();
  std::vector<AdapterInfo> adapters;
  std::string error;
  ASSERT_TRUE(library_.listAdapters(&adapters, &error)) << error;
  const std::set<std::string> after = systemInterfaces();
  std::set<std::string> names;
  for (const AdapterInfo& adapter : adapters) {
    EXPECT_FALSE(adapter.name.empty());
    EXPECT_TRUE(names.insert(adapter.name).second) << adapter.name;
  }
  EXPECT_EQ(names.count("lo"), 1u);
  for (const std::string& name : before) {
    if (after.count(name) != 0) {
      EXPECT_EQ(names.count(name), 1u) << name;
    }
  }
}

// Datagrams to a port on 127.0.0.1 that nothing reads.
class LoopbackSender {
 public:
  LoopbackSender() {
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    // The port of a socket bound here, so no one else's traffic matches.
    if (socket_ >= 0 &&
        bind(socket_, reinterpret_cast<sockaddr*>(&address_), length) == 0) {
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
  }
  ~LoopbackSender() { ::close(socket_); }
  int port() const { return ntohs(address_.sin_port); }
  bool send(const std::string& payload) {
    return sendto(socket_, payload.data(), payload.size(), 0,
                  reinterpret_cast<const sockaddr*>(&address_),
                  sizeof address_) == static_cast<ssize_t>(payload.size());
  }

 private:
  int socket_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address_{};
};

// A capture on a pipe waits for its next packet no longer than it is told
// (a note may be due to end meanwhile), and still reads each one whole.
TEST(PcapLibraryPipeTest, APipeIsWaitedForNoLongerThanAsked) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string file = pcapFile({std::vector<std::uint8_t>(60, 0x11)});
  const std::string header = file.substr(0, 24);
  const std::string record = file.substr(24);
  ASSERT_EQ(write(ends[1], header.data(), header.size()),
            static_cast<ssize_t>(header.size()));
  PcapLibrary library;
  OpenFailure failure;
  const std::unique_ptr<CaptureHandle> handle =
      library.openFile("/proc/self/fd/" + std::to_string(ends[0]), &failure);
  ASSERT_NE(handle, nullptr) << failure.reason;
  EXPECT_TRUE(handle->mayBlock());
  Packet packet;
  EXPECT_EQ(handle->next(packet, 20), ReadResult::kTimeout);
  ASSERT_EQ(write(ends[1], record.data(), record.size()),
            static_cast<ssize_t>(record.size()));
  ASSERT_EQ(handle->next(packet, 20), ReadResult::kPacket);
  EXPECT_EQ(packet.caplen, 60u);
  EXPECT_EQ(packet.data[59], 0x11);
  EXPECT_EQ(handle->next(packet, 20), ReadResult::kTimeout);
  close(ends[1]);
  EXPECT_EQ(handle->next(packet, 20), ReadResult::kEnd);
  close(ends[0]);
}

// A live capture hands over each packet, whole; its losses are counted
// once it has stopped reading the adapter, which it then reads no more.
TEST(PcapLibraryLiveTest, LoopbackPacketsArriveAndTheCountStopsTheReading) {
  PcapLibrary library;
  OpenFailure failure;
  const std::unique_ptr<CaptureHandle> handle =
      library.openLive("lo", 0, &failure);
  if (!handle) GTEST_SKIP() << "cannot capture on lo: " << failure.reason;
  LoopbackSender sender;
  ASSERT_NE(sender.port(), 0);
  std::string error;
  ASSERT_TRUE(handle->setFilter("udp dst port " + std::to_string(sender.port()),
                                &error))
      << error;
  const std::vector<std::string> payloads = {"one", "two", "three"};
  for (const std::string& payload : payloads) ASSERT_TRUE(sender.send(payload));
  std::vector<std::string> got;
  Packet packet;
  // Each read waits a second at most.
  for (int read = 0; read < 10 && got.size() < payloads.size(); ++read) {
    if (handle->next(packet, kWaitForever) != ReadResult::kPacket) continue;
    // Ethernet's 14 bytes on lo, then IPv4's 20 and UDP's 8.
    ASSERT_EQ(packet.caplen, packet.len);
    ASSERT_GT(packet.caplen, 42u);
    got.emplace_back(reinterpret_cast<const char*>(packet.data) + 42,
                     packet.caplen - 42);
  }
  EXPECT_EQ(got, payloads);
  const CaptureHandle::Losses losses = handle->losses();
  EXPECT_EQ(losses.kernel, 0u);
  EXPECT_EQ(losses.queue, 0u);
  ASSERT_TRUE(sender.send("after the count"));
  EXPECT_EQ(handle->next(packet, kWaitForever), ReadResult::kTimeout);
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

std::uint64_t mappedBytes() {
  std::uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

constexpr std::uint64_t kBuffer = std::uint64_t{32} << 20;

// Opens lo with room for all an open maps but half the queue, then exits:
// 0 when the open failed with every descriptor given back, after writing
// why on standard error.
[[noreturn]] void openWithTooLittleRoom() {
  PcapLibrary library;
  OpenFailure failure;
  // What an open maps: libpcap's view of the kernel's buffer, and our
  // queue, twice that buffer.
  std::uint64_t opening = mappedBytes();
  if (std::unique_ptr<CaptureHandle> open =
          library.openLive("lo", kBuffer, &failure)) {
    opening = mappedBytes() - opening;
  }
  const rlimit limit = {static_cast<rlim_t>(mappedBytes() + opening - kBuffer),
                        RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
  const std::size_t descriptors = openDescriptors();
  const bool opened = library.openLive("lo", kBuffer, &failure) != nullptr;
  std::fprintf(stderr, "%s; %zu descriptors open, %zu before\n",
               failure.reason.c_str(), openDescriptors(), descriptors);
  std::exit(!opened && openDescriptors() == descriptors ? 0 : 1);
}

// A packet queue larger than the machine lets us have fails the open, told
// like any other failure, with the adapter released again: not the end of
// the program.
TEST(PcapLibraryLiveTest, AQueueThatCannotBeHadFailsTheOpen) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the program on a failed allocation";
#endif
  PcapLibrary library;
  OpenFailure failure;
  if (!library.openLive("lo", kBuffer, &failure)) {
    GTEST_SKIP() << "cannot capture on lo: " << failure.reason;
  }
  // In a process of its own, which runs only this test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(openWithTooLittleRoom(), ::testing::ExitedWithCode(0),
              "cannot reserve 64 MiB for the packet queue; lower -B; ");
}

// Every capture of the real-world corpus plays to its end, with every byte
// dumped and played; cut copies of them fail cleanly.
TEST_F(PcapLibraryTest, RealWorldCorpusPlaysToTheEnd) {
  const fs::path corpus = captureCorpus();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  output_.keepMessages = false;
  std::size_t files = 0;
  std::uint64_t packets = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    if (name == "LICENSE") continue;
    out_.str("");
    const CaptureResult result = play(entry.path().string(), dumpEveryByte());
    EXPECT_EQ(result.end, CaptureEnd::kEnded) << name << result.reason;
    packets += result.packets;
    ++files;
    // Cut copies: the open or read failure, never a crash.
    if (files % 8 == 0 && entry.file_size() > 64) {
      std::ifstream original(entry.path(), std::ios::binary);
      const std::string content{std::istreambuf_iterator<char>(original), {}};
      for (std::size_t cut :
           {std::size_t{30}, content.size() / 2, content.size() - 1}) {
        const CaptureResult damaged =
            play(write("cut", content.substr(0, cut)), dumpEveryByte());
        EXPECT_NE(damaged.end, CaptureEnd::kInterrupted);
      }
    }
  }
  EXPECT_EQ(files, corpusFileCount());
  EXPECT_GE(files, kFewestCorpusFiles);
  EXPECT_GT(packets, 9000u);
}

}  // namespace
}  // namespace wiretune
