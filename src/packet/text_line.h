// A line of text written into the caller's buffer, for the bounded writers
// of packet/ (a packet's --show text, a flow record's): filled from the
// front, what does not fit dropped, always NUL-terminated when the buffer
// has room for anything. Numbers are written by hand: printf's family costs
// more than the rest of a line together.
#ifndef WIRETUNE_PACKET_TEXT_LINE_H_
#define WIRETUNE_PACKET_TEXT_LINE_H_

#include <cstddef>
#include <cstdint>

namespace wiretune {
namespace text {

// The caller's buffer, filled from the front; what does not fit is dropped.
class Line {
 public:
  // With `size` 0 nothing is written, not even the NUL.
  Line(char* out, std::size_t size)
      : start_(out),
        at_(out),
        end_(size == 0 ? out : out + size - 1),
        hasRoom_(size != 0) {}

  // Writes the NUL; returns the characters before it.
  std::size_t finish() {
    if (hasRoom_) *at_ = '\0';
    return static_cast<std::size_t>(at_ - start_);
  }

  void put(char c) {
    if (at_ < end_) *at_++ = c;
  }
  void put(const char* text) {
    while (*text != '\0' && at_ < end_) *at_++ = *text++;
  }
  void decimal(std::uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) put(digits[--count]);
  }
  // At least `width` lower-case digits.
  void hex(std::uint32_t value, int width) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char digits[8];
    int count = 0;
    do {
      digits[count++] = kDigits[value & 15];
      value >>= 4;
    } while (value != 0);
    while (count < width) digits[count++] = '0';
    while (count > 0) put(digits[--count]);
  }
  void ipv4(const std::uint8_t* address) {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) put('.');
      decimal(address[i]);
    }
  }
  // As inet_ntop writes it (RFC 5952): groups without leading zeros, the
  // first longest run of two or more zero groups as "::", and the last 32
  // bits in dotted form after "::" or "::ffff:".
  void ipv6(const std::uint8_t* address) {
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i) {
      groups[i] =
          static_cast<std::uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
    }
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
      if (groups[i] != 0) {
        ++i;
        continue;
      }
      int run = i;
      while (run < 8 && groups[run] == 0) ++run;
      if (run - i > bestLength) {
        bestStart = i;
        bestLength = run - i;
      }
      i = run;
    }
    if (bestLength < 2) bestStart = -1;
    if (bestStart == 0 &&
        (bestLength == 6 || (bestLength == 5 && groups[5] == 0xffff))) {
      put(bestLength == 6 ? "::" : "::ffff:");
      ipv4(address + 12);
      return;
    }
    for (int i = 0; i < 8; ++i) {
      if (i == bestStart) {
        put("::");
        i += bestLength - 1;
        continue;
      }
      if (i > 0 && i != bestStart + bestLength) put(':');
      hex(groups[i], 1);
    }
  }
  void mac(const std::uint8_t* address) {
    for (int i = 0; i < 6; ++i) {
      if (i > 0) put(':');
      hex(address[i], 2);
    }
  }
  // Text from the packet, as tcpdump shows it: up to a NUL or `count`
  // bytes, a byte past ASCII as "M-" and its low seven bits, a control
  // character as "^" and the one 64 places on ("^[" for ESC, "^?" for DEL).
  void escaped(const std::uint8_t* text, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && text[i] != 0; ++i) {
      std::uint8_t c = text[i];
      if (c >= 0x80) {
        put("M-");
        c &= 0x7f;
      }
      if (c < 0x20 || c == 0x7f) {
        put('^');
        c ^= 0x40;
      }
      put(static_cast<char>(c));
    }
  }

 private:
  char* start_;
  char* at_;
  char* end_;  // where the NUL goes when the line fills the buffer
  bool hasRoom_;
};

}  // namespace text
}  // namespace wiretune

#endif  // WIRETUNE_PACKET_TEXT_LINE_H_
