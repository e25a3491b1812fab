// Reads arbitrary packets on every link type the packet reader knows (and
// any other) and checks the line against its contract (packet_text.h): never
// empty, NUL-terminated where the returned length says, printable ASCII only
// (the line goes to a terminal), and in a smaller buffer the start of the
// same line; and the same of a sample's source made from the bytes. Each
// packet is an exactly sized heap copy, so AddressSanitizer reports any read
// past its captured length.
//
// Input layout: fuzz/packet_input.h's, byte 3's bit 7 with bits 0-5 a
// buffer of that many bytes for the second reading; the captured bytes'
// first eight are also a capture time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/check.h"
#include "fuzz/packet_input.h"
#include "packet/packet_text.h"

namespace wiretune {
namespace {

bool printable(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < 0x20 || text[i] > 0x7e) return false;
  }
  return true;
}

void readInput(const std::uint8_t* data, std::size_t size) {
  FuzzPacket input;
  if (!readFuzzPacket(data, size, &input)) return;
  const int linkType = input.linkType;
  const std::uint32_t caplen = input.caplen;
  const std::uint32_t len = input.len;
  const std::size_t smallSize = (data[3] & 0x80) != 0 ? data[3] & 63 : 7;

  // Exactly the captured bytes and not one more.
  std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[caplen]);
  if (caplen > 0) std::memcpy(packet.get(), data + 4, caplen);

  char line[kPacketTextSize + 1];
  line[kPacketTextSize] = '#';
  const std::size_t length = describePacket(linkType, packet.get(), caplen, len,
                                            line, kPacketTextSize);
  WIRETUNE_FUZZ_CHECK(length > 0);
  WIRETUNE_FUZZ_CHECK(length < kPacketTextSize);
  WIRETUNE_FUZZ_CHECK(std::strlen(line) == length);
  WIRETUNE_FUZZ_CHECK(printable(line, length));
  WIRETUNE_FUZZ_CHECK(line[kPacketTextSize] == '#');

  // The same packet into a small buffer: the start of the line, cut safely.
  char small[64 + 1];
  std::memset(small, '#', sizeof small);
  const std::size_t smallLength =
      describePacket(linkType, packet.get(), caplen, len, small, smallSize);
  const std::size_t fits = smallSize == 0           ? 0
                           : length < smallSize - 1 ? length
                                                    : smallSize - 1;
  WIRETUNE_FUZZ_CHECK(smallLength == fits);
  WIRETUNE_FUZZ_CHECK(std::memcmp(small, line, fits) == 0);
  if (smallSize > 0) WIRETUNE_FUZZ_CHECK(small[fits] == '\0');
  for (std::size_t i = smallSize; i < sizeof small; ++i) {
    WIRETUNE_FUZZ_CHECK(small[i] == '#');
  }

  // Where a sample was seen, from the same bytes: one short line of
  // printable text, cut safely in the small buffer too.
  SampleSource source;
  std::memcpy(&source, data + 4,
              caplen < sizeof source ? caplen : sizeof source);
  source.agent.size = source.agent.size % 2 == 0 ? 4 : 16;
  source.input.kind = static_cast<SampleInterface::Kind>(source.input.kind % 4);
  source.output.kind =
      static_cast<SampleInterface::Kind>(source.output.kind % 4);
  char where[kSampleSourceTextSize + 1];
  where[kSampleSourceTextSize] = '#';
  const std::size_t whereLength =
      describeSampleSource(source, where, kSampleSourceTextSize);
  WIRETUNE_FUZZ_CHECK(whereLength > 0 && whereLength < kSampleSourceTextSize);
  WIRETUNE_FUZZ_CHECK(std::strlen(where) == whereLength);
  WIRETUNE_FUZZ_CHECK(printable(where, whereLength));
  WIRETUNE_FUZZ_CHECK(where[kSampleSourceTextSize] == '#');
  const std::size_t cut = describeSampleSource(source, small, smallSize);
  WIRETUNE_FUZZ_CHECK(cut == (smallSize == 0                ? 0
                              : whereLength < smallSize - 1 ? whereLength
                                                            : smallSize - 1));
  WIRETUNE_FUZZ_CHECK(std::memcmp(small, where, cut) == 0);

  // Any capture time is "HH:MM:SS.uuuuuu".
  std::int64_t micros = 0;
  std::memcpy(&micros, data + 4, caplen < 8 ? caplen : 8);
  char time[kCaptureTimeSize];
  WIRETUNE_FUZZ_CHECK(formatCaptureTime(micros, time, sizeof time) == 15);
  for (int i = 0; i < 15; ++i) {
    const bool separator = i == 2 || i == 5 || i == 8;
    WIRETUNE_FUZZ_CHECK(separator ? time[i] == (i == 8 ? '.' : ':')
                                  : time[i] >= '0' && time[i] <= '9');
  }
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::readInput(data, size);
  return 0;
}
