// The packet reader on every packet of the real-world corpus, as a capture
// hands them over: hundreds of protocols and link types, damaged and fuzzed
// packets among them. (The reader's own tests, on hand-built frames, are in
// packet_text_test.cc.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "packet/packet_text.h"
#include "testing/capture_corpus.h"

namespace wiretune {
namespace {

// What the reader says of the packet, read from an exactly sized heap copy
// so that AddressSanitizer reports a read of even one byte past it.
std::string describeCopy(int linkType, const Packet& packet) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[packet.caplen]);
  if (packet.caplen > 0) std::memcpy(copy.get(), packet.data, packet.caplen);
  char line[kPacketTextSize];
  const std::size_t length = describePacket(linkType, copy.get(), packet.caplen,
                                            packet.len, line, sizeof line);
  EXPECT_EQ(length, std::strlen(line));
  // The line goes to a terminal: nothing from the packet may reach it raw.
  for (std::size_t i = 0; i < length; ++i) {
    EXPECT_TRUE(line[i] >= 0x20 && line[i] <= 0x7e) << line;
  }
  return std::string(line, length);
}

TEST(PacketTextCorpusTest, EveryPacketOfTheCorpusGivesALine) {
  namespace fs = std::filesystem;
  const fs::path corpus = captureCorpus();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::uint64_t packets = 0;
  std::uint64_t named = 0;  // read beyond the link layer's type
  const std::size_t files = forEachCorpusPacket(
      [&](const std::string& name, int linkType, const Packet& packet) {
        const std::string line = describeCopy(linkType, packet);
        EXPECT_FALSE(line.empty()) << name << " packet " << packets;
        named += line.rfind("link type ", 0) != 0;
        char time[kCaptureTimeSize];
        EXPECT_EQ(formatCaptureTime(packet.timeMicros, time, sizeof time), 15u);
        ++packets;
      });
  EXPECT_EQ(files, 830u);
  EXPECT_GT(packets, 10000u);
  // Most of the corpus is on links the reader knows.
  EXPECT_GT(named, packets / 2);
}

}  // namespace
}  // namespace wiretune
