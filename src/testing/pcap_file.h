// Classic pcap files for tests: a little-endian header for Ethernet frames
// and one record per packet, each captured whole.
#ifndef WIRETUNE_TESTING_PCAP_FILE_H_
#define WIRETUNE_TESTING_PCAP_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace wiretune {

inline void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

inline std::string pcapFile(
    const std::vector<std::vector<std::uint8_t>>& packets) {
  std::string file;
  put32(file, 0xa1b2c3d4);
  put32(file, 0x00040002);  // version 2.4
  put32(file, 0);
  put32(file, 0);
  put32(file, 65536);
  put32(file, 1);  // Ethernet
  std::uint32_t second = 1700000000;
  for (const std::vector<std::uint8_t>& packet : packets) {
    put32(file, second++);
    put32(file, 0);
    put32(file, static_cast<std::uint32_t>(packet.size()));
    put32(file, static_cast<std::uint32_t>(packet.size()));
    file.append(packet.begin(), packet.end());
  }
  return file;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_PCAP_FILE_H_
