// What a run prints of its packets on standard output: their bytes in
// hexadecimal (--hex, "%.2x " per byte, no line breaks) and their lines
// (--show), in the order they come. Bytes are turned into text (see
// hex_text.h) in one large buffer, which reaches the stream only when it
// fills or when the player is about to wait, so the printing keeps up with
// any capture while a person watching still sees each byte when its note
// plays.
#ifndef WIRETUNE_PACKET_PACKET_PRINTER_H_
#define WIRETUNE_PACKET_PACKET_PRINTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

namespace wiretune {

class PacketPrinter {
 public:
  explicit PacketPrinter(std::ostream& out);
  // Like any buffered writer, hands over what it still holds.
  ~PacketPrinter() { flush(); }
  PacketPrinter(const PacketPrinter&) = delete;
  PacketPrinter& operator=(const PacketPrinter&) = delete;

  // Appends three characters per byte.
  void hex(const std::uint8_t* bytes, std::size_t count);

  // Appends a line as it is (a packet's, ending in a line break), in order
  // with the bytes.
  void line(const char* characters, std::size_t count);

  // Whether bytes were printed since the last line: the next line must then
  // start on a line of its own.
  bool midLine() const { return midLine_; }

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
  bool midLine_ = false;
};

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_PRINTER_H_
