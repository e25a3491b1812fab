// Classic pcap files for tests: pcapFile() gives the usual kind, a
// little-endian header for Ethernet frames and one record per packet, each
// captured whole; PcapFileBuilder spells out any other.
#ifndef WIRETUNE_TESTING_PCAP_FILE_H_
#define WIRETUNE_TESTING_PCAP_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace wiretune {

struct PcapRecordFields {
  std::uint32_t caplen;  // as written in the first length field
  std::uint32_t len;     // as written in the second
  std::string data;
};

struct PcapFileBuilder {
  bool bigEndian = false;
  std::uint16_t major = 2;
  std::uint16_t minor = 4;
  std::uint32_t snaplen = 65536;
  std::uint32_t linkType = 1;  // Ethernet
  std::vector<PcapRecordFields> records;

  // A record holding `data` whole.
  PcapFileBuilder& add(std::string data) {
    const auto size = static_cast<std::uint32_t>(data.size());
    records.push_back({size, size, std::move(data)});
    return *this;
  }

  std::string bytes() const {
    std::string file;
    const auto put = [&](std::uint32_t value, int size) {
      for (int i = 0; i < size; ++i) {
        const int shift = 8 * (bigEndian ? size - 1 - i : i);
        file += static_cast<char>(value >> shift);
      }
    };
    put(0xa1b2c3d4, 4);
    put(major, 2);
    put(minor, 2);
    put(0, 4);
    put(0, 4);
    put(snaplen, 4);
    put(linkType, 4);
    std::uint32_t second = 1700000000;
    for (const PcapRecordFields& record : records) {
      put(second++, 4);
      put(0, 4);
      put(record.caplen, 4);
      put(record.len, 4);
      file += record.data;
    }
    return file;
  }
};

inline std::string pcapFile(
    const std::vector<std::vector<std::uint8_t>>& packets) {
  PcapFileBuilder builder;
  for (const std::vector<std::uint8_t>& packet : packets) {
    builder.add(std::string(packet.begin(), packet.end()));
  }
  return builder.bytes();
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_PCAP_FILE_H_
