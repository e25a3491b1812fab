/*
 * Reads typed settings in two steps: a shared digit reader takes the leading number, then each
 * parser judges the text after it and the range. A refusal writes only the error and leaves the
 * caller's value as it was.
 */
#include "sonify/new_keys_settings.h"

namespace wiretune {
namespace {

// A whole number of at most `digits` digits at the start of `text`; the
// digits read are counted in `length`.
bool leadingNumber(const std::string& text, std::size_t digits,
                   std::uint64_t* number, std::size_t* length) {
  std::size_t at = 0;
  std::uint64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // One digit too many refuses the whole text rather than cutting it short; leading zeros count
    // too.
    if (at == digits) return false;
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    ++at;
  }
  *number = value;
  *length = at;
  return at > 0;
}

}  // namespace

bool parseForgetTime(const std::string& text, std::int64_t* micros,
                     std::string* error) {
  constexpr std::uint64_t kSecond = 1000000;
  constexpr std::uint64_t kMostSeconds = 3650ULL * 86400;
  std::uint64_t number = 0;
  std::size_t length = 0;
  std::uint64_t unit = 0;
  if (leadingNumber(text, 9, &number, &length)) {
    const std::string rest = text.substr(length);
    unit = rest.empty() || rest == "s" ? 1
           : rest == "m"               ? 60
           : rest == "h"               ? 3600
           : rest == "d"               ? 86400
                                       : 0;
  }
  // Unit 0 means no usable number or an unknown suffix. Nine digits of days stay below 8.7e13
  // seconds, so the product cannot wrap before the comparison: 3650d gives 315,360,000 and passes.
  if (unit == 0 || number * unit > kMostSeconds) {
    *error = "'" + text +
             "' is no time to forget after: 0 (never), or a whole number of "
             "seconds, minutes, hours or days up to ten years ('90s', '30m', "
             "'1h', '7d')";
    return false;
  }
  *micros = static_cast<std::int64_t>(number * unit * kSecond);
  return true;
}

bool parseRemembered(const std::string& text, std::size_t* keys,
                     std::string* error) {
  std::uint64_t number = 0;
  std::size_t length = 0;
  // A count takes no suffix: 64k stops at length 2 of 3 and is refused.
  if (!leadingNumber(text, 8, &number, &length) || length != text.size() ||
      number < 1 || number > kMostRemembered) {
    *error = "'" + text + "' is no number of keys: 1 to " +
             std::to_string(kMostRemembered);
    return false;
  }
  *keys = static_cast<std::size_t>(number);
  return true;
}

}  // namespace wiretune
