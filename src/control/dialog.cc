#include "control/dialog.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <sstream>

#include "control/instruments.h"

namespace wiretune {
namespace {

using Chars = std::istream::traits_type;

// kEnd means only white space was left; a lone sign at the end of the input is kNotANumber.
enum class Scan { kNumber, kNotANumber, kEnd };

// Reads "%d": skips white space, takes a sign and digits, stops before the
// first character that cannot continue the number.
Scan scanInteger(std::istream& in, std::int32_t& value) {
  int c = in.peek();
  while (c != Chars::eof() && std::isspace(c)) {
    in.get();
    c = in.peek();
  }
  if (c == Chars::eof()) return Scan::kEnd;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.get();
    c = in.peek();
  }
  // The sign is already consumed here, but the character that failed is not, so the caller must
  // skip it before scanning again.
  if (c == Chars::eof() || !std::isdigit(c)) return Scan::kNotANumber;
  // Past 2^31 the value no longer matters: it saturates either way.
  constexpr std::int64_t kCeiling = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  while (c != Chars::eof() && std::isdigit(c)) {
    // Capping at each digit keeps the product within 64 bits however long the number is.
    // 99999999999 stops at 2147483648 and is clamped below to 2147483647; with a minus sign it
    // becomes -2147483648, which fits.
    magnitude = std::min(magnitude * 10 + (c - '0'), kCeiling);
    in.get();
    c = in.peek();
  }
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  value = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      signed_value, std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()));
  // A number that ends the input is still a reply; the end shows at the
  // next read.
  in.clear(in.rdstate() & ~std::ios::eofbit);
  return Scan::kNumber;
}

void discardLine(std::istream& in) {
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

}  // namespace

std::string adapterListText(const std::vector<AdapterInfo>& adapters) {
  std::string text;
  std::uint32_t adapterCount = 0;
  for (const AdapterInfo& adapter : adapters) {
    ++adapterCount;
    text += std::to_string(adapterCount) + ". " + adapter.name + "\n    ";
    text +=
        " (" + adapter.description.value_or("No description available") + ")\n";
  }
  return text;
}

std::optional<std::int32_t> parseWholeNumber(const std::string& text) {
  std::istringstream in(text);
  std::int32_t value = 0;
  if (scanInteger(in, value) != Scan::kNumber) return std::nullopt;
  // Trailing white space counts as extra text: " 12" gives 12, but "12 " and "12x" give nothing.
  if (in.peek() != Chars::eof()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> readReply(Console& console,
                                      const std::string& prompt) {
  for (;;) {
    console.out << prompt << std::flush;
    std::int32_t value = 0;
    switch (scanInteger(console.in, value)) {
      case Scan::kNumber:
        return value;
      case Scan::kEnd:
        return std::nullopt;
      case Scan::kNotANumber:
        // Without this the loop would meet the same unread character forever. If the input ends
        // here instead, the next scan reports kEnd.
        discardLine(console.in);
        console.err << "wiretune: please type a whole number, such as 1"
                    << std::endl;
        break;
    }
  }
}

int programFromReply(std::int32_t reply) {
  // In 64 bits the smallest 32-bit reply minus one cannot overflow.
  const std::int64_t program = std::int64_t{reply} - 1;
  if (program > 127) return 127;
  if (program < 0) return 0;
  return static_cast<int>(program);
}

std::optional<int> promptInstrument(Console& console) {
  std::optional<std::int32_t> reply = readReply(
      console, "Enter the instrument number (1-128) (Hit 0 for list):");
  if (!reply) return std::nullopt;
  // With "0 5" typed on one line, the list is printed and the 5 left over answers the second
  // prompt, giving program 4.
  if (*reply == 0) {
    console.out << instrumentListText();
    // Offered once only: a 0 here is program 0, not the list again.
    reply = readReply(console, "Enter the instrument number (1-127):");
    if (!reply) return std::nullopt;
  }
  return programFromReply(*reply);
}

SettingsReply promptSettings(Console& console, std::uint32_t adapterCount,
                             const SettingOverrides& given, std::uint32_t* inum,
                             PlaybackSettings* settings) {
  struct Question {
    const std::optional<std::int32_t>& preset;
    std::string prompt;
  };
  const std::optional<std::int32_t> none;
  const Question questions[] = {
      {none,
       "Enter the interface number (1-" + std::to_string(adapterCount) + "):"},
      {given.delayMs, "Enter the delay (0-?):"},
      {given.velocity, "Enter the volume (1-127):"},
      {given.skip,
       "Skip every # of chars in packet? (typing 0 plays one per packet "
       "(very middle char) (1-?):"},
      {given.hex, "Print packets? (0-1):"},
      {given.scale, "Scale? 0=none 1=pentatonic:"},
  };
  std::int32_t replies[6];
  for (int i = 0; i < 6; ++i) {
    if (questions[i].preset) {
      replies[i] = *questions[i].preset;
      continue;
    }
    const std::optional<std::int32_t> reply =
        readReply(console, questions[i].prompt);
    if (!reply) return SettingsReply::kEndOfInput;
    replies[i] = *reply;
  }
  SettingOverrides typed;
  typed.delayMs = replies[1];
  typed.velocity = replies[2];
  typed.skip = replies[3];
  typed.hex = replies[4];
  typed.scale = replies[5];
  *settings = overridden(PlaybackSettings{}, typed);
  // The reply's two's-complement pattern: a negative number becomes 2^31 or
  // more, beyond any real adapter count.
  *inum = static_cast<std::uint32_t>(replies[0]);
  if (*inum < 1 || *inum > adapterCount) {
    console.out << "\nInterface number out of range.\n";
    return SettingsReply::kOutOfRange;
  }
  return SettingsReply::kAccepted;
}

}  // namespace wiretune
