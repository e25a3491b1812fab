#include "sonify/hex_dump.h"

#include <array>
#include <cstring>

namespace wiretune {
namespace {

// Each entry holds the text of one byte, two digits and a blank, in its
// first three bytes, so a byte becomes text with one load and one store.
struct HexTable {
  std::array<std::array<char, 4>, 256> text;
  constexpr HexTable() : text() {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int byte = 0; byte < 256; ++byte) {
      text[byte] = {kDigits[byte >> 4], kDigits[byte & 15], ' ', '\0'};
    }
  }
};

constexpr HexTable kHexTable;

}  // namespace

HexDump::HexDump(std::ostream& out)
    : out_(out), buffer_(new char[kCapacity + 1]) {}

void HexDump::write(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    std::size_t room = (kCapacity - used_) / 3;
    if (room == 0) {
      drain();
      room = kCapacity / 3;
    }
    const std::size_t chunk = count < room ? count : room;
    char* cursor = buffer_.get() + used_;
    for (std::size_t i = 0; i < chunk; ++i) {
      std::memcpy(cursor, kHexTable.text[bytes[i]].data(), 4);
      cursor += 3;
    }
    used_ += chunk * 3;
    bytes += chunk;
    count -= chunk;
  }
}

void HexDump::drain() {
  if (used_ == 0) return;
  out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
  used_ = 0;
  streamDirty_ = true;
}

void HexDump::flush() {
  drain();
  if (streamDirty_) {
    out_.flush();
    streamDirty_ = false;
  }
}

}  // namespace wiretune
