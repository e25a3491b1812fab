// One UTF-8 character read from text that came from outside (a file name, a
// voice's name), for the places that decide how to show it.
#ifndef WIRETUNE_BASE_UTF8_H_
#define WIRETUNE_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wiretune {

// The length (1 to 4) of the character that starts at `i` (below
// text.size()), and its code point in `*code`, when it is well-formed
// UTF-8: a lead byte and its continuation bytes within the text, no
// overlong form, no surrogate, nothing past U+10FFFF. Zero otherwise.
inline std::size_t utf8Character(std::string_view text, std::size_t i,
                                 std::uint32_t* code) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    *code = byte;
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
    value = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3;
    value = byte & 0x0F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    value = byte & 0x07;
  }
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if ((length == 3 && value < 0x800) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

}  // namespace wiretune

#endif  // WIRETUNE_BASE_UTF8_H_
