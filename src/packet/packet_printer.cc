/*
 * Bytes and lines are appended to one shared buffer, which keeps them in the order they came; when
 * it lacks room, or on flush, it is drained to the stream.
 */
#include "packet/packet_printer.h"

#include <cstring>

#include "packet/hex_text.h"

namespace wiretune {

PacketPrinter::PacketPrinter(std::ostream& out)
    : out_(out), buffer_(new char[kCapacity + 1]) {}

void PacketPrinter::hex(const std::uint8_t* bytes, std::size_t count) {
  if (count > 0) midLine_ = true;
  while (count > 0) {
    // Whole bytes only: an empty buffer takes 262144 / 3 = 87381 of them, and a longer run goes
    // round again.
    std::size_t room = (kCapacity - used_) / 3;
    if (room == 0) {
      drain();
      room = kCapacity / 3;
    }
    const std::size_t chunk = count < room ? count : room;
    hex_text::encode(bytes, chunk, buffer_.get() + used_);
    used_ += chunk * 3;
    bytes += chunk;
    count -= chunk;
  }
}

void PacketPrinter::line(const char* characters, std::size_t count) {
  midLine_ = false;
  // What is buffered must go out first, or a line too long for the buffer, written directly, would
  // overtake it.
  if (count > kCapacity - used_) drain();
  if (count > kCapacity) {
    out_.write(characters, static_cast<std::streamsize>(count));
    streamDirty_ = true;
    return;
  }
  std::memcpy(buffer_.get() + used_, characters, count);
  used_ += count;
}

void PacketPrinter::drain() {
  if (used_ == 0) return;
  out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
  used_ = 0;
  streamDirty_ = true;
}

void PacketPrinter::flush() {
  drain();
  // Also true after earlier drains, so text already handed over is flushed even when the buffer is
  // empty.
  if (streamDirty_) {
    out_.flush();
    streamDirty_ = false;
  }
}

}  // namespace wiretune
