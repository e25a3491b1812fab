// The hexadecimal packet dump: "%.2x " per byte, no line breaks. Bytes are
// turned into text (see hex_text.h) in one large buffer, which
// reaches the stream only when it fills or when the player is about to wait,
// so the dump keeps up with any capture while a person watching still sees
// each byte when its note plays.
#ifndef WIRETUNE_PACKET_HEX_DUMP_H_
#define WIRETUNE_PACKET_HEX_DUMP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

namespace wiretune {

class HexDump {
 public:
  explicit HexDump(std::ostream& out);
  // Like any buffered writer, hands over what it still holds.
  ~HexDump() { flush(); }
  HexDump(const HexDump&) = delete;
  HexDump& operator=(const HexDump&) = delete;

  // Appends three characters per byte.
  void write(const std::uint8_t* bytes, std::size_t count);

  // Appends text as it is (a packet's line), in order with the bytes.
  void text(const char* characters, std::size_t count);

  // Hands everything written so far to the stream and flushes it. Cheap when
  // nothing is pending.
  void flush();

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 18;

  void drain();

  std::ostream& out_;
  // Three characters per byte, and the one spare byte hex_text may write.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool streamDirty_ = false;
};

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_HEX_DUMP_H_
