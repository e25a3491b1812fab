#include "capture/queued_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wiretune {
namespace {

std::unique_ptr<PacketRing> ring() {
  PacketRing::Shortage shortage;
  return PacketRing::make(1 << 16, shortage);
}

// A source on a pipe that never blocks: each byte written into it stands
// for a packet of that one byte; a byte 0xff stands for a failure to read.
class PipeSource : public QueuedReader::Source {
 public:
  PipeSource() {
    if (pipe2(ends_, O_NONBLOCK) != 0) ends_[0] = ends_[1] = -1;
  }
  ~PipeSource() override {
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  void send(std::uint8_t byte) { ASSERT_EQ(::write(ends_[1], &byte, 1), 1); }

  int descriptor() override { return ends_[0]; }
  Taken take(PacketRing& queue) override {
    ++takes;
    Taken taken;
    std::uint8_t byte = 0;
    if (::read(ends_[0], &byte, 1) != 1) return taken;
    if (byte == 0xff) {
      taken.failed = true;
      taken.error = "the source failed";
      return taken;
    }
    bytes_.push_back(byte);
    Packet packet;
    packet.data = &bytes_.back();
    packet.caplen = packet.len = 1;
    taken.any = queue.push(packet);
    taken.more = true;
    return taken;
  }
  std::atomic<int> takes{0};

 private:
  int ends_[2] = {-1, -1};
  std::deque<std::uint8_t> bytes_;  // stays where it is as it grows
};

// Reads until a packet comes, or a few seconds have passed.
ReadResult readWithin(QueuedReader& reader, Packet& packet) {
  ReadResult result = ReadResult::kTimeout;
  for (int i = 0; i < 50 && result == ReadResult::kTimeout; ++i) {
    result = reader.next(packet, 100);
  }
  return result;
}

// The thread takes what its source has as it comes, and the reader hands
// it out in order; a read with nothing there waits as long as asked, and a
// source that fails ends the reading with its reason.
TEST(QueuedReaderTest, PacketsComeInOrderAndAFailureEndsTheReading) {
  PipeSource source;
  source.send(1);
  source.send(2);
  QueuedReader reader(ring(), source);
  Packet packet;
  std::vector<int> read;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(readWithin(reader, packet), ReadResult::kPacket);
    read.push_back(packet.data[0]);
  }
  EXPECT_EQ(read, (std::vector<int>{1, 2}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.next(packet, 50), ReadResult::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(40));
  source.send(0xff);
  EXPECT_EQ(readWithin(reader, packet), ReadResult::kError);
  EXPECT_EQ(reader.lastError(), "the source failed");
}

// Once stopped, the thread takes nothing more; what the queue held is
// still read.
TEST(QueuedReaderTest, AStoppedReaderTakesNoMore) {
  PipeSource source;
  source.send(7);
  QueuedReader reader(ring(), source);
  Packet packet;
  ASSERT_EQ(readWithin(reader, packet), ReadResult::kPacket);
  reader.stop();
  const int takes = source.takes;
  source.send(8);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(source.takes, takes);
  EXPECT_EQ(reader.next(packet, 10), ReadResult::kTimeout);
  reader.stop();  // once is enough, twice does no harm
}

// Without a file descriptor left for the event that stops the thread, the
// thread does not start, and reading fails, saying why.
TEST(QueuedReaderTest, WithoutItsStopEventTheReaderFails) {
  PipeSource source;
  QueuedReader reader(ring(), source);
  rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit none = files;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  Packet packet;
  const ReadResult result = reader.next(packet, 10);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_EQ(result, ReadResult::kError);
  EXPECT_EQ(reader.lastError(),
            "cannot make the receiver's stop event: Too many open files");
  EXPECT_EQ(source.takes, 0);
}

}  // namespace
}  // namespace wiretune
