#include "capture/packet_ring.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packet/sample_source.h"

namespace wiretune {
namespace {

Packet packetOf(const std::string& bytes, std::int64_t time) {
  Packet packet;
  packet.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  packet.caplen = static_cast<std::uint32_t>(bytes.size());
  packet.len = packet.caplen + 10;
  packet.timeMicros = time;
  return packet;
}

std::string bytesOf(const Packet& packet) {
  return std::string(reinterpret_cast<const char*>(packet.data), packet.caplen);
}

// A ring the test cannot do without.
std::unique_ptr<PacketRing> makeRing(std::size_t bytes) {
  PacketRing::Shortage shortage;
  std::unique_ptr<PacketRing> ring = PacketRing::make(bytes, shortage);
  EXPECT_TRUE(ring) << bytes << " bytes: " << shortage.room << " "
                    << shortage.error;
  return ring;
}

// A small ring, filled and emptied past its end many times: packets come
// out whole and in order, the one read stays put until the next is asked
// for, and a packet with no room is refused rather than overwriting one.
TEST(PacketRingTest, KeepsOrderAcrossItsEndAndRefusesWhenFull) {
  const std::unique_ptr<PacketRing> made = makeRing(256);
  ASSERT_TRUE(made);
  PacketRing& ring = *made;
  std::int64_t pushed = 0;
  std::int64_t popped = 0;
  Packet packet;
  for (int round = 0; round < 50; ++round) {
    int accepted = 0;
    while (ring.push(
        packetOf(std::string(1 + pushed % 37, 'a' + pushed % 26), pushed))) {
      ++pushed;
      ++accepted;
    }
    // Full (a packet that would cross the end may find no room although
    // bytes are free): half of what came is read, the rest stays for later.
    for (int i = 0; i < accepted / 2 + 1 && ring.pop(packet); ++i) {
      EXPECT_EQ(packet.timeMicros, popped) << round;
      EXPECT_EQ(bytesOf(packet),
                std::string(1 + popped % 37, 'a' + popped % 26));
      EXPECT_EQ(packet.len, packet.caplen + 10);
      ++popped;
    }
  }
  while (ring.pop(packet)) EXPECT_EQ(packet.timeMicros, popped++);
  EXPECT_EQ(popped, pushed);
  EXPECT_GT(pushed, 50);  // some ten times round the ring
  EXPECT_FALSE(ring.wait(0));
}

TEST(PacketRingTest, TheLastPacketReadIsNotOverwritten) {
  const std::unique_ptr<PacketRing> made = makeRing(64);
  ASSERT_TRUE(made);
  PacketRing& ring = *made;
  const std::string big(40, 'x');
  ASSERT_TRUE(ring.push(packetOf(big, 1)));
  Packet held;
  ASSERT_TRUE(ring.pop(held));
  // Room only once `held` is let go by the next pop.
  EXPECT_FALSE(ring.push(packetOf(std::string(40, 'y'), 2)));
  EXPECT_EQ(bytesOf(held), big);
  Packet none;
  EXPECT_FALSE(ring.pop(none));
  EXPECT_TRUE(ring.push(packetOf(std::string(40, 'y'), 2)));
}

// A sample's link type, weight and source travel with its bytes; a packet
// without a source comes out without one.
TEST(PacketRingTest, APacketsSourceLinkTypeAndWeightComeWithIt) {
  // Room for both packets of a round where the ring wraps, a source (with
  // a flow record's facts) among them: the rounds still wrap it many times.
  const std::unique_ptr<PacketRing> made = makeRing(512);
  ASSERT_TRUE(made);
  PacketRing& ring = *made;
  SampleSource source;
  source.agent.size = 16;
  source.agent.bytes[15] = 1;
  source.subAgent = 3;
  source.input = {SampleInterface::kIndex, 43};
  source.output = {SampleInterface::kMultiple, 2};
  source.samplingRate = 400;
  source.samplePool = 123456;
  const std::string header = "sampled header";
  const std::string captured = "captured";
  std::int64_t time = 0;
  Packet packet;
  for (int round = 0; round < 20; ++round) {
    Packet sampled = packetOf(header, ++time);
    sampled.linkType = 229;
    sampled.weight = 400;
    sampled.source = &source;
    ASSERT_TRUE(ring.push(sampled)) << round;
    ASSERT_TRUE(ring.push(packetOf(captured, ++time))) << round;
    ASSERT_TRUE(ring.pop(packet));
    EXPECT_EQ(bytesOf(packet), "sampled header");
    EXPECT_EQ(packet.linkType, 229);
    EXPECT_EQ(packet.weight, 400u);
    ASSERT_NE(packet.source, nullptr);
    EXPECT_NE(packet.source, &source);  // a copy, in the queue
    EXPECT_EQ(std::memcmp(packet.source, &source, sizeof source), 0);
    ASSERT_TRUE(ring.pop(packet));
    EXPECT_EQ(bytesOf(packet), "captured");
    EXPECT_EQ(packet.linkType, 1);
    EXPECT_EQ(packet.weight, 1u);
    EXPECT_EQ(packet.source, nullptr);
  }
}

// One thread pushes as fast as it can while the other reads and waits:
// nothing lost but what was refused, nothing out of order.
TEST(PacketRingTest, OneThreadWritesWhileAnotherReads) {
  const std::unique_ptr<PacketRing> made = makeRing(4096);
  ASSERT_TRUE(made);
  PacketRing& ring = *made;
  constexpr std::int64_t kPackets = 200000;
  std::atomic<std::int64_t> refused{0};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (std::int64_t i = 0; i < kPackets; ++i) {
      const std::string bytes(static_cast<std::size_t>(i % 100), 'p');
      if (!ring.push(packetOf(bytes, i))) {
        refused.fetch_add(1, std::memory_order_relaxed);
      }
    }
    done.store(true, std::memory_order_release);
    ring.wake();
  });
  std::int64_t seen = 0;
  std::int64_t last = -1;
  bool inOrder = true;
  Packet packet;
  const auto take = [&] {
    inOrder = inOrder && packet.timeMicros > last &&
              packet.caplen == packet.timeMicros % 100;
    last = packet.timeMicros;
    ++seen;
  };
  for (;;) {
    if (ring.pop(packet)) {
      take();
      continue;
    }
    // Once the producer is done, what the queue holds is all there is.
    if (done.load(std::memory_order_acquire)) {
      while (ring.pop(packet)) take();
      break;
    }
    ring.wait(10);
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(seen + refused.load(), kPackets);
  EXPECT_GT(seen, 0);
}

// Room is rounded up to 8 bytes at any size: past 4 GiB too, where a
// narrow mask would leave next to nothing.
TEST(PacketRingTest, RoomPastFourGibibytesHoldsPackets) {
  PacketRing::Shortage shortage;
  const std::unique_ptr<PacketRing> ring =
      PacketRing::make((std::size_t{1} << 32) + 1, shortage);
  if (!ring) GTEST_SKIP() << "this machine cannot reserve 4 GiB";
  const std::string bytes(1500, 'b');
  ASSERT_TRUE(ring->push(packetOf(bytes, 7)));
  Packet packet;
  ASSERT_TRUE(ring->pop(packet));
  EXPECT_EQ(bytesOf(packet), bytes);
}

// What a ring needs and cannot get is told, never thrown.
TEST(PacketRingTest, WhatCannotBeHadIsToldNotThrown) {
  PacketRing::Shortage shortage;
#ifndef __SANITIZE_ADDRESS__  // it ends the program on a failed allocation
  for (const std::size_t bytes : {std::size_t{1} << 62, SIZE_MAX}) {
    EXPECT_EQ(PacketRing::make(bytes, shortage), nullptr) << bytes;
    EXPECT_TRUE(shortage.room) << bytes;
    EXPECT_EQ(shortage.error, 0) << bytes;
  }
#endif
  // No file descriptor left for the wake-up event.
  rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit none = files;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const std::unique_ptr<PacketRing> ring = PacketRing::make(4096, shortage);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_EQ(ring, nullptr);
  EXPECT_FALSE(shortage.room);
  EXPECT_EQ(shortage.error, EMFILE);
}

}  // namespace
}  // namespace wiretune
