// The reader of a packet's ends on every packet of the real-world corpus,
// as a capture hands them over, and held against an independent reader:
// tshark's dissectors, on the same packets. (The reader's own tests, on
// hand-built frames, are in packet_fields_test.cc.)
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "packet/packet_fields.h"
#include "testing/capture_corpus.h"
#include "testing/pcap_file.h"
#include "testing/python_script.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

// The fields of a packet read from an exactly sized heap copy, so that
// AddressSanitizer reports a read of even one byte past it.
PacketFields readCopy(int linkType, const Packet& packet) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[packet.caplen]);
  if (packet.caplen > 0) std::memcpy(copy.get(), packet.data, packet.caplen);
  PacketFields fields;
  readPacketFields(linkType, copy.get(), packet.caplen, packet.len, &fields);
  return fields;
}

// The link types the reader reads, and the numbers a capture file names
// them by where those differ from pcap_datalink's (raw IP's).
const std::map<int, std::uint32_t> kFileLinkTypes = {
    {0, 0},     {1, 1},     {9, 9},     {12, 101},  {14, 101},  {50, 50},
    {101, 101}, {104, 104}, {105, 105}, {108, 108}, {113, 113}, {119, 119},
    {127, 127}, {163, 163}, {228, 228}, {229, 229}, {276, 276}};

// What either reader tells of a packet, in fields_tshark.py's columns.
enum Column {
  kNetwork,  // the kind of network layer, its source and destination
  kProtocol,
  kPorts,
  kFlags,
  kHardwareSource,
  kHardwareDestination,
  kColumns
};
const char* const kColumnNames[kColumns] = {
    "addresses", "protocol",        "ports",
    "flags",     "hardware source", "hardware destination"};
struct Reading {
  std::vector<std::string> columns =
      std::vector<std::string>(kColumns);  // "" for none
  // tshark's: every layer before the network layer is one the reader
  // reads, so that whatever tshark tells, the reader should.
  bool plainPath = false;
};

std::string hardwareText(const std::uint8_t* address) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address[0],
                address[1], address[2], address[3], address[4], address[5]);
  return text;
}

std::vector<std::string> ourReading(const PacketFields& fields) {
  std::vector<std::string> reading(kColumns);
  if (fields.addressSize != 0) {
    const bool arp = fields.etherType == 0x0806 || fields.etherType == 0x8035;
    const int family = fields.addressSize == 4 ? AF_INET : AF_INET6;
    char source[INET6_ADDRSTRLEN];
    char destination[INET6_ADDRSTRLEN];
    inet_ntop(family, fields.source, source, sizeof source);
    inet_ntop(family, fields.destination, destination, sizeof destination);
    reading[kNetwork] = std::string(arp                       ? "arp"
                                    : fields.addressSize == 4 ? "ip"
                                                              : "ipv6") +
                        " " + source + " " + destination;
    if (fields.hasProtocol && fields.addressSize == 4 && !arp) {
      reading[kProtocol] = std::to_string(fields.protocol);
    }
  }
  if (fields.hasPorts) {
    reading[kPorts] = std::to_string(fields.sourcePort) + " " +
                      std::to_string(fields.destinationPort);
  }
  if (fields.hasTcpFlags) {
    char flags[3];
    std::snprintf(flags, sizeof flags, "%02x", fields.tcpFlags);
    reading[kFlags] = flags;
  }
  if (fields.hasHardwareSource) {
    reading[kHardwareSource] = hardwareText(fields.hardwareSource);
  }
  if (fields.hasHardwareDestination) {
    reading[kHardwareDestination] = hardwareText(fields.hardwareDestination);
  }
  return reading;
}

Reading tsharkReading(const std::string& line) {
  std::vector<std::string> values;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type tab = line.find('\t', start);
    values.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  Reading reading;
  EXPECT_EQ(values.size(), 10u) << line;
  if (values.size() != 10) return reading;
  for (std::string& value : values) {
    if (value == "-") value.clear();
  }
  std::vector<std::string>& columns = reading.columns;
  if (!values[0].empty()) {
    columns[kNetwork] = values[0] + " " + values[1] + " " + values[2];
  }
  columns[kProtocol] = values[3];
  if (!values[4].empty()) columns[kPorts] = values[4] + " " + values[5];
  columns[kFlags] = values[6];
  columns[kHardwareSource] = values[7];
  columns[kHardwareDestination] = values[8];
  reading.plainPath = values[9] == "plain";
  return reading;
}

TEST(PacketFieldsCorpusTest, EveryPacketOfTheCorpusIsReadWithinItsBytes) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(captureCorpus())) {
    GTEST_SKIP() << "no corpus at " << captureCorpus();
  }
  std::uint64_t packets = 0;
  std::uint64_t withAddresses = 0;
  const std::size_t files = forEachCorpusPacket(
      [&](const std::string& name, int linkType, const Packet& packet) {
        const PacketFields fields = readCopy(linkType, packet);
        EXPECT_TRUE(fields.addressSize == 0 || fields.addressSize == 4 ||
                    fields.addressSize == 16)
            << name << " packet " << packets;
        // Ports are TCP's and UDP's, whose protocol is known.
        EXPECT_TRUE(!fields.hasPorts ||
                    (fields.hasProtocol &&
                     (fields.protocol == 6 || fields.protocol == 17)))
            << name << " packet " << packets;
        withAddresses += fields.addressSize != 0;
        ++packets;
      });
  EXPECT_EQ(files, corpusFileCount());
  EXPECT_GE(files, kFewestCorpusFiles);
  // Most of the corpus is IP.
  EXPECT_GT(withAddresses, packets / 2);
}

// The corpus's packets of every link type the reader reads, gathered into
// one capture per link type (a dozen runs of tshark, not hundreds), each
// packet read by both. Where both tell a field, they agree; and the reader
// tells the addresses tshark finds, but for what it does not read (MPLS,
// PPPoE, tunnels' links and the like).
TEST(PacketFieldsCorpusTest, TsharkReadsTheSameEnds) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(captureCorpus())) {
    GTEST_SKIP() << "no corpus at " << captureCorpus();
  }
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  struct Gathered {
    PcapFileBuilder file;
    std::vector<std::string> where;  // the corpus file and packet of each
    std::vector<std::vector<std::string>> ours;
  };
  std::map<int, Gathered> byLinkType;
  std::map<std::string, int> indexInFile;
  forEachCorpusPacket(
      [&](const std::string& name, int linkType, const Packet& packet) {
        const int index = indexInFile[name]++;
        const auto known = kFileLinkTypes.find(linkType);
        if (known == kFileLinkTypes.end()) return;
        Gathered& gathered = byLinkType[linkType];
        gathered.file.linkType = known->second;
        gathered.file.snaplen = 262144;
        gathered.file.records.push_back(
            {packet.caplen, packet.len,
             std::string(reinterpret_cast<const char*>(packet.data),
                         packet.caplen)});
        gathered.where.push_back(name + " packet " + std::to_string(index));
        gathered.ours.push_back(ourReading(readCopy(linkType, packet)));
      });
  ASSERT_FALSE(byLinkType.empty());

  ScratchDirectory scratch;
  std::uint64_t agreed[kColumns] = {};
  for (auto& [linkType, gathered] : byLinkType) {
    const std::string path =
        scratch.file("link-" + std::to_string(linkType) + ".pcap");
    {
      std::FILE* out = std::fopen(path.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      const std::string bytes = gathered.file.bytes();
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
      ASSERT_EQ(std::fclose(out), 0);
    }
    const ScriptResult result = runPythonScript("fields_tshark.py", {path});
    if (result.exitCode == kScriptSkipped) GTEST_SKIP() << result.output;
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = result.lines();
    ASSERT_EQ(lines.size(), gathered.ours.size()) << "link type " << linkType;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Reading theirs = tsharkReading(lines[i]);
      const std::vector<std::string>& ours = gathered.ours[i];
      for (int column = 0; column < kColumns; ++column) {
        const std::string& told = theirs.columns[column];
        const std::string where = std::string(kColumnNames[column]) + " of " +
                                  gathered.where[i] + " (link type " +
                                  std::to_string(linkType) + ")";
        if (!ours[column].empty() && !told.empty()) {
          EXPECT_EQ(ours[column], told) << where;
          agreed[column] += ours[column] == told;
        } else if (!told.empty() && theirs.plainPath) {
          ADD_FAILURE() << where << ": tshark reads " << told
                        << ", the reader nothing";
        }
      }
    }
  }
  EXPECT_GT(agreed[kNetwork], 7000u);
  EXPECT_GT(agreed[kPorts], 3000u);
  EXPECT_GT(agreed[kFlags], 1500u);
  EXPECT_GT(agreed[kHardwareSource], 8000u);
}

}  // namespace
}  // namespace wiretune
