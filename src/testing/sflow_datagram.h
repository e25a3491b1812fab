// sFlow v5 datagrams for tests, written word by word in XDR (big-endian 32-bit
// words, opaque data after its length and padded to 4 bytes): every field
// has a sensible default and can be set to anything, counts and lengths
// included, so that a test can spell out a faulty datagram as easily as a
// good one. Also the datagrams of a capture of sFlow traffic, as UDP
// payloads.
#ifndef WIRETUNE_TESTING_SFLOW_DATAGRAM_H_
#define WIRETUNE_TESTING_SFLOW_DATAGRAM_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/pcap/pcap_records.h"

namespace wiretune {

using Bytes = std::vector<std::uint8_t>;

class Xdr {
 public:
  Xdr& word(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
  }
  Xdr& raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Its length, the bytes, and zeros up to a multiple of 4.
  Xdr& opaque(const Bytes& bytes) {
    word(static_cast<std::uint32_t>(bytes.size()));
    raw(bytes);
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  // A sample or record: its format, then its body as opaque data.
  Xdr& entry(std::uint32_t format, const Xdr& body) {
    word(format);
    return opaque(body.bytes());
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline constexpr std::uint32_t sflowFormat(std::uint32_t enterprise,
                                           std::uint32_t format) {
  return enterprise << 12 | format;
}

// A raw packet header record's body.
inline Xdr rawPacketHeader(std::uint32_t protocol, const Bytes& header,
                           std::uint32_t frameLength, std::uint32_t stripped) {
  Xdr body;
  body.word(protocol).word(frameLength).word(stripped).opaque(header);
  return body;
}

// A flow sample's fields; each record is (format, body).
struct TestFlowSample {
  bool expanded = false;
  std::uint32_t sequence = 1;
  std::uint32_t sourceType = 0;
  std::uint32_t sourceIndex = 3;
  std::uint32_t samplingRate = 1;
  std::uint32_t samplePool = 1;
  std::uint32_t drops = 0;
  // Compact: written as format << 30 | value.
  std::uint32_t inputFormat = 0;
  std::uint32_t input = 3;
  std::uint32_t outputFormat = 0;
  std::uint32_t output = 4;
  std::vector<std::pair<std::uint32_t, Xdr>> records;
  std::optional<std::uint32_t> recordCount;  // default: records.size()

  TestFlowSample& record(std::uint32_t format, const Xdr& body) {
    records.emplace_back(format, body);
    return *this;
  }
  TestFlowSample& packet(std::uint32_t protocol, const Bytes& header,
                         std::uint32_t frameLength, std::uint32_t stripped) {
    return record(1, rawPacketHeader(protocol, header, frameLength, stripped));
  }
  std::uint32_t format() const { return expanded ? 3 : 1; }
  Xdr body() const {
    Xdr body;
    body.word(sequence);
    if (expanded) {
      body.word(sourceType).word(sourceIndex);
    } else {
      body.word(sourceType << 24 | sourceIndex);
    }
    body.word(samplingRate).word(samplePool).word(drops);
    if (expanded) {
      body.word(inputFormat).word(input).word(outputFormat).word(output);
    } else {
      body.word(inputFormat << 30 | input).word(outputFormat << 30 | output);
    }
    body.word(recordCount.value_or(static_cast<std::uint32_t>(records.size())));
    for (const auto& [recordFormat, recordBody] : records) {
      body.entry(recordFormat, recordBody);
    }
    return body;
  }
};

struct TestDatagram {
  std::uint32_t version = 5;
  std::uint32_t addressType = 1;
  Bytes agent = {192, 0, 2, 1};
  std::uint32_t subAgent = 0;
  std::uint32_t sequence = 1;
  std::uint32_t uptime = 1000;
  std::vector<std::pair<std::uint32_t, Xdr>> samples;
  std::optional<std::uint32_t> sampleCount;  // default: samples.size()
  Bytes trailer;                             // after the samples

  TestDatagram& sample(std::uint32_t format, const Xdr& body) {
    samples.emplace_back(format, body);
    return *this;
  }
  TestDatagram& flow(const TestFlowSample& flow) {
    return sample(flow.format(), flow.body());
  }
  TestDatagram& ipv6Agent(const Bytes& address) {
    addressType = 2;
    agent = address;
    return *this;
  }
  Bytes bytes() const {
    Xdr datagram;
    datagram.word(version).word(addressType).raw(agent);
    datagram.word(subAgent).word(sequence).word(uptime);
    datagram.word(
        sampleCount.value_or(static_cast<std::uint32_t>(samples.size())));
    for (const auto& [format, body] : samples) datagram.entry(format, body);
    datagram.raw(trailer);
    return datagram.bytes();
  }
};

// A frame of `size` bytes counting up from `first`, as a header's stand-in.
inline Bytes testHeader(std::size_t size, std::uint8_t first = 0) {
  Bytes header(size);
  for (std::size_t i = 0; i < size; ++i) {
    header[i] = static_cast<std::uint8_t>(first + i);
  }
  return header;
}

// `payload` as an agent sends it: a UDP datagram to `port` of 127.0.0.1, in
// an IPv4 packet in an Ethernet frame, as tcpdump captures it on lo.
inline Bytes udpFrame(const Bytes& payload, std::uint16_t port = 6343) {
  const std::size_t udpLength = 8 + payload.size();
  const std::size_t ipLength = 20 + udpLength;
  Bytes frame(12, 0);
  const auto put16 = [&frame](std::size_t value) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value));
  };
  put16(0x0800);
  frame.insert(frame.end(), {0x45, 0});
  put16(ipLength);
  frame.insert(frame.end(),
               {0, 1, 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
  put16(40000);
  put16(port);
  put16(udpLength);
  put16(0);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// `payload` as an agent sends a UDP datagram too large for the path: IP
// fragments in Ethernet frames of at most `mtu` bytes of IP, over IPv4 or
// IPv6 (with a fragment header), of identification `id`.
inline std::vector<Bytes> udpFragmentFrames(const Bytes& payload,
                                            std::size_t mtu, bool ipv6,
                                            std::uint16_t id = 7) {
  Bytes udp = {0x9c, 0x40, 0x18, 0xc7};
  const std::size_t udpLength = 8 + payload.size();
  udp.push_back(static_cast<std::uint8_t>(udpLength >> 8));
  udp.push_back(static_cast<std::uint8_t>(udpLength));
  udp.insert(udp.end(), {0, 0});
  udp.insert(udp.end(), payload.begin(), payload.end());
  const std::size_t header = ipv6 ? 40 + 8 : 20;
  const std::size_t piece = (mtu - header) / 8 * 8;
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at < udp.size(); at += piece) {
    const std::size_t size = std::min(piece, udp.size() - at);
    const bool more = at + size < udp.size();
    Bytes frame(12, 0);
    const auto put16 = [&frame](std::size_t value) {
      frame.push_back(static_cast<std::uint8_t>(value >> 8));
      frame.push_back(static_cast<std::uint8_t>(value));
    };
    if (ipv6) {
      put16(0x86dd);
      frame.insert(frame.end(), {0x60, 0, 0, 0});
      put16(8 + size);
      frame.insert(frame.end(), {44, 64});
      for (int address = 0; address < 2; ++address) {
        frame.insert(frame.end(), {0x20, 0x01, 0x0d, 0xb8});
        frame.insert(frame.end(), 11, 0);
        frame.push_back(static_cast<std::uint8_t>(address + 1));
      }
      frame.insert(frame.end(), {17, 0});
      put16(at | (more ? 1 : 0));
      frame.insert(frame.end(), {0, 0});
      put16(id);
    } else {
      put16(0x0800);
      frame.insert(frame.end(), {0x45, 0});
      put16(20 + size);
      put16(id);
      put16(at / 8 | (more ? 0x2000 : 0));
      frame.insert(frame.end(), {64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
    }
    frame.insert(frame.end(), udp.begin() + at, udp.begin() + at + size);
    frames.push_back(frame);
  }
  return frames;
}

// The capture of Open vSwitch's datagrams (samples/ovs-sflow.pcap).
inline std::string ovsSflowCapturePath() {
  std::string here = __FILE__;
  here.erase(here.find_last_of('/') + 1);
  return here + "../../samples/ovs-sflow.pcap";
}

// The UDP datagrams of a classic pcap file of Ethernet frames holding IPv4
// (as tcpdump writes a capture of lo): their payloads in order and the
// destination port of the first; `error` set when the file is not that.
struct UdpCapture {
  std::vector<Bytes> payloads;
  std::uint16_t port = 0;
  std::string error;
};

inline UdpCapture readUdpCapture(const std::string& path) {
  UdpCapture capture;
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string bytes = content.str();
  if (!file || bytes.size() < PcapRecordReader::kFirstRecord) {
    capture.error = "cannot read " + path;
    return capture;
  }
  std::uint32_t magic, linkType;
  std::memcpy(&magic, bytes.data(), 4);
  std::memcpy(&linkType, bytes.data() + 20, 4);
  if (magic != 0xa1b2c3d4 || linkType != 1) {
    capture.error = path + ": not a little-endian Ethernet capture";
    return capture;
  }
  class StringBytes : public FileBytes {
   public:
    explicit StringBytes(const std::string& bytes) : bytes_(bytes) {}
    long readAt(std::uint64_t offset, std::uint8_t* into,
                std::size_t size) override {
      if (offset >= bytes_.size()) return 0;
      const std::size_t count =
          std::min<std::size_t>(size, bytes_.size() - offset);
      std::memcpy(into, bytes_.data() + offset, count);
      return static_cast<long>(count);
    }

   private:
    const std::string& bytes_;
  } source(bytes);
  PcapRecordReader reader(source, RecordFormat{});
  Record record;
  while (reader.next(record) == ReadResult::kPacket) {
    const std::uint8_t* frame = record.data;
    const std::size_t ipHeader = record.caplen > 14 ? (frame[14] & 15u) * 4 : 0;
    const std::size_t udpStart = 14 + ipHeader;
    if (ipHeader < 20 || record.caplen < udpStart + 8 || frame[23] != 17 ||
        record.caplen != record.len) {
      capture.error = path + ": a record that is not a whole IPv4 UDP datagram";
      return capture;
    }
    if (capture.payloads.empty()) {
      capture.port = static_cast<std::uint16_t>(frame[udpStart + 2] << 8 |
                                                frame[udpStart + 3]);
    }
    capture.payloads.emplace_back(frame + udpStart + 8, frame + record.caplen);
  }
  if (!reader.error().empty()) capture.error = path + ": " + reader.error();
  return capture;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_SFLOW_DATAGRAM_H_
