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
  EXPECT_EQ(files, corpusFileCount());
  EXPECT_GE(files, kFewestCorpusFiles);
  EXPECT_GT(packets, 9000u);
  // Most of the corpus is on links the reader knows.
  EXPECT_GT(named, packets / 2);
}

// Wi-Fi captures of the corpus, a few packets of each, their lines checked
// by hand against tcpdump -nn's (which adds the TSF timer, the noise and
// the rates, names status and reason codes, and reads HT control fields
// as payload). Radiotap headers of every layout: extended presence words,
// fields to align, a frame check sequence to drop.
TEST(PacketTextCorpusTest, WifiPacketsReadAsTcpdumpReadsThem) {
  namespace fs = std::filesystem;
  const fs::path corpus = captureCorpus();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct Expected {
    const char* file;
    int index;  // of the packet in the file
    const char* line;
  };
  const Expected expected[] = {
      {"ieee802.11_exthdr.pcap", 0,
       "1.0 Mb/s 2412 MHz -22dBm signal Probe Request (omus)"},
      {"ieee802.11_exthdr.pcap", 1,
       "1.0 Mb/s 2412 MHz -19dBm signal Acknowledgment RA:90:a4:de:c0:46:0a"},
      {"ieee802.11_exthdr.pcap", 2, "1.0 Mb/s Probe Response (omus) CH: 1"},
      {"ieee802.11_exthdr.pcap", 23,
       "1.0 Mb/s Assoc Response AID(1): Successful"},
      {"ieee802.11_exthdr.pcap", 24, "2412 MHz -22dBm signal Null function"},
      {"ieee802.11_htc.pcap", 0,
       "5180 MHz -45dBm signal IP 0.0.0.0.68 > 255.255.255.255.67: UDP, "
       "length 300"},
      {"ieee802.11_meshid.pcap", 0,
       "6.0 Mb/s 5745 MHz -34dBm signal Beacon () IBSS CH: 149, PRIVACY"},
      {"ieee802.11_rx-stbc.pcap", 0,
       "2462 MHz -51dBm signal QoS Data, protected, length 108"},
      {"reason_code-3.pcap", 0,
       "1.0 Mb/s 2412 MHz DeAuthentication (00:0d:93:82:36:3a): reason 3"},
      {"status_code-0.pcap", 0,
       "1.0 Mb/s 2412 MHz Authentication (Open System)-2"},
      {"ieee802.11_parse_elements_oobr.pcap", 0,
       "Beacon IBSS, PRIVACY [|802.11]"},
      {"radiotap-heapoverflow.pcap", 0, "[|802.11]"},
  };
  // Debian's older copy of the suite lacks some of these files.
  std::size_t checked = 0;
  for (const Expected& e : expected) {
    if (!fs::exists(corpus / e.file)) continue;
    ++checked;
    int index = 0;
    bool found = false;
    forEachPacketIn(corpus / e.file, [&](int linkType, const Packet& packet) {
      if (index++ < e.index) return true;
      found = true;
      EXPECT_EQ(describeCopy(linkType, packet), e.line)
          << e.file << " packet " << e.index;
      return false;
    });
    EXPECT_TRUE(found) << e.file << " has no packet " << e.index;
  }
  EXPECT_GE(checked, 3u);
}

}  // namespace
}  // namespace wiretune
