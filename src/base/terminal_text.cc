#include "base/terminal_text.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace wiretune {
namespace {

// The length of the character that starts at `i` when it is well-formed
// UTF-8 and no control character (C0, DEL or C1); 0 when its first byte is
// to be escaped.
std::size_t shownCharacterLength(std::string_view text, std::size_t i) {
  std::uint32_t code = 0;
  const std::size_t length = utf8Character(text, i, &code);
  const bool shown = (code >= 0x20 && code < 0x7F) || code >= 0xA0;
  return length > 0 && shown ? length : 0;
}

}  // namespace

std::size_t writeTerminalText(std::string_view text, char* out,
                              std::size_t room) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = shownCharacterLength(text, i)) {
      if (room - written < length) break;
      for (std::size_t k = 0; k < length; ++k) out[written++] = text[i + k];
      i += length;
      continue;
    }
    if (room - written < 4) break;
    const auto byte = static_cast<unsigned char>(text[i++]);
    out[written++] = '\\';
    out[written++] = 'x';
    out[written++] = kDigits[byte >> 4];
    out[written++] = kDigits[byte & 15];
  }
  return written;
}

std::string excerpt(std::string_view text, std::size_t longest) {
  if (text.size() <= longest) return terminalText(text);
  std::size_t cut = longest;
  // Back to the start of the character that would be cut.
  for (int back = 0; back < 3 && cut > 0 &&
                     (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return terminalText(text.substr(0, cut)) + "...";
}

std::string terminalText(std::string_view text, bool lines) {
  std::string shown;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end =
        lines ? std::min(text.find('\n', start), text.size()) : text.size();
    // Each byte takes at most four.
    const std::size_t at = shown.size();
    shown.resize(at + (end - start) * 4);
    shown.resize(at + writeTerminalText(text.substr(start, end - start),
                                        shown.data() + at, shown.size() - at));
    if (end == text.size()) break;
    shown += '\n';
    start = end + 1;
  }
  return shown;
}

}  // namespace wiretune
