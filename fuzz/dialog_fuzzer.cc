// Feeds arbitrary bytes to the console dialog as its standard input and
// checks every answer against a small model of how replies are read, written
// here independently of dialog.cc: white space skipped, a sign and digits
// taken, the rest of the line left over; anything else costs the rest of its
// line and one hint; numbers saturate at 32 bits; the end of input ends the
// dialog.
//
// Input layout: byte 0 chooses which settings arrive preset and how many
// adapters there are, byte 1 chooses the preset values, the rest is what the
// user types. The whole input, those two bytes included, is also read reply
// by reply and handed to parseWholeNumber.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>

#include "control/dialog.h"
#include "fuzz/check.h"

namespace wiretune {
namespace {

constexpr char kHint[] = "wiretune: please type a whole number, such as 1\n";

// Discards the prompts and the instrument list, counting the characters so
// a test can tell how often a one-character prompt was asked.
class NullStreamBuf : public std::streambuf {
 public:
  std::size_t written = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    written += static_cast<std::size_t>(count);
    return count;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++written;
    return traits_type::not_eof(c);
  }
};

// The C locale's white space, spelled out so the model does not share
// <cctype> with the code under test.
bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The model's reading of one reply starting at `pos`; advances `pos` past
// what the dialog consumes and counts the hints it prints on the way.
std::optional<std::int32_t> modelReply(const std::string& text,
                                       std::size_t& pos, int& hints) {
  for (;;) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    if (pos == text.size()) return std::nullopt;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
      negative = text[pos] == '-';
      ++pos;
    }
    if (pos < text.size() && isDigit(text[pos])) {
      // Past 2^31 both signs saturate, so the magnitude stops growing there.
      std::int64_t magnitude = 0;
      while (pos < text.size() && isDigit(text[pos])) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > (std::int64_t{1} << 31)) {
          magnitude = std::int64_t{1} << 31;
        }
        ++pos;
      }
      const std::int64_t value = negative ? -magnitude : magnitude;
      if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
      }
      return static_cast<std::int32_t>(value);
    }
    const std::size_t newline = text.find('\n', pos);
    pos = newline == std::string::npos ? text.size() : newline + 1;
    ++hints;
  }
}

// The model of parseWholeNumber: one number and nothing else after it.
std::optional<std::int32_t> modelWhole(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  const std::size_t digits = pos;
  while (pos < text.size() && isDigit(text[pos])) ++pos;
  if (pos == digits || pos != text.size()) return std::nullopt;
  std::size_t start = 0;
  int hints = 0;
  return modelReply(text, start, hints);
}

std::string repeated(const char* line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// Where the dialog has got to in its input, whatever the stream's state.
std::size_t consumed(std::istringstream& in) {
  return static_cast<std::size_t>(
      in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
}

struct Session {
  explicit Session(const std::string& text) : in(text) {}
  std::istringstream in;
  NullStreamBuf nullBuf;
  std::ostream out{&nullBuf};
  std::ostringstream err;
  Console console{in, out, err};
};

// Reply after reply until the input ends: each reply matches the model,
// consumes what the model consumes, and the end comes when the model's does.
void checkReplies(const std::string& text) {
  Session session(text);
  std::size_t pos = 0;
  int hints = 0;
  // Every reply but the last consumes at least one byte.
  for (std::size_t asked = 0; asked <= text.size() + 1; ++asked) {
    const std::optional<std::int32_t> expected = modelReply(text, pos, hints);
    const std::optional<std::int32_t> reply = readReply(session.console, "?");
    WIRETUNE_FUZZ_CHECK(reply == expected);
    WIRETUNE_FUZZ_CHECK(consumed(session.in) == pos);
    // The prompt again after every hint, and only then.
    WIRETUNE_FUZZ_CHECK(session.nullBuf.written ==
                        asked + 1 + static_cast<std::size_t>(hints));
    // The length only: comparing all the hints after every reply would take
    // time quadratic in the input.
    WIRETUNE_FUZZ_CHECK(static_cast<std::size_t>(session.err.tellp()) ==
                        hints * (sizeof kHint - 1));
    if (!reply) {
      WIRETUNE_FUZZ_CHECK(session.err.str() == repeated(kHint, hints));
      return;
    }
  }
  WIRETUNE_FUZZ_CHECK(!"more replies than the input has bytes");
}

int modelProgram(std::int32_t reply) {
  const std::int64_t program = std::int64_t{reply} - 1;
  return static_cast<int>(program < 0 ? 0 : program > 127 ? 127 : program);
}

// The model of the instrument prompt; leaves `pos` after its replies.
std::optional<int> modelInstrument(const std::string& text, std::size_t& pos,
                                   int& hints) {
  std::optional<std::int32_t> reply = modelReply(text, pos, hints);
  if (reply && *reply == 0) reply = modelReply(text, pos, hints);
  if (!reply) return std::nullopt;
  return modelProgram(*reply);
}

// Presets and adapter counts worth telling apart: the edges of every clamp.
constexpr std::int32_t kPresetValues[] = {
    std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 2, 127, 128,
    std::numeric_limits<std::int32_t>::max()};
// An adapter count comes from a list of interfaces, so it never reaches 2^31,
// past which a negative reply's bit pattern would be in range.
constexpr std::uint32_t kAdapterCounts[] = {0, 1, 2, 3, 9, 255, 1000, 65535};

// The instrument prompt and then the settings prompts on the same input, as
// a run without options asks them.
void checkDialog(std::uint8_t shape, std::uint8_t values,
                 const std::string& text) {
  SettingOverrides given;
  std::optional<std::int32_t>* slots[] = {
      &given.delayMs, &given.velocity, &given.skip, &given.hex, &given.scale};
  for (int i = 0; i < 5; ++i) {
    if (shape & (1u << i)) {
      *slots[i] = kPresetValues[(values + 3 * i) % 8];
    }
  }
  const std::uint32_t adapterCount = kAdapterCounts[shape >> 5];

  Session session(text);
  std::size_t pos = 0;
  int hints = 0;
  const std::optional<int> expectedProgram = modelInstrument(text, pos, hints);
  const std::optional<int> program = promptInstrument(session.console);
  WIRETUNE_FUZZ_CHECK(program == expectedProgram);
  WIRETUNE_FUZZ_CHECK(consumed(session.in) == pos);
  if (!program) return;
  WIRETUNE_FUZZ_CHECK(*program >= 0 && *program <= 127);

  std::int32_t replies[6];
  bool ended = false;
  for (int i = 0; i < 6 && !ended; ++i) {
    if (i > 0 && *slots[i - 1]) {
      replies[i] = **slots[i - 1];
      continue;
    }
    const std::optional<std::int32_t> reply = modelReply(text, pos, hints);
    if (!reply) ended = true;
    replies[i] = reply.value_or(0);
  }

  std::uint32_t inum = 0;
  PlaybackSettings settings;
  const SettingsReply result =
      promptSettings(session.console, adapterCount, given, &inum, &settings);
  WIRETUNE_FUZZ_CHECK(consumed(session.in) == pos);
  WIRETUNE_FUZZ_CHECK(session.err.str() == repeated(kHint, hints));
  if (ended) {
    WIRETUNE_FUZZ_CHECK(result == SettingsReply::kEndOfInput);
    return;
  }
  // Whatever came in, the clamps hold.
  WIRETUNE_FUZZ_CHECK(settings.vol >= 0 && settings.vol <= 127);
  WIRETUNE_FUZZ_CHECK(settings.mod >= 0);
  WIRETUNE_FUZZ_CHECK(settings.speed ==
                      static_cast<std::uint32_t>(std::max(replies[1], 0)));
  WIRETUNE_FUZZ_CHECK(settings.vol == std::min(std::max(replies[2], 0), 127));
  WIRETUNE_FUZZ_CHECK(settings.mod == std::max(replies[3], 0));
  WIRETUNE_FUZZ_CHECK(settings.print == replies[4]);
  WIRETUNE_FUZZ_CHECK(settings.style == replies[5]);
  const bool inRange =
      replies[0] >= 1 && static_cast<std::uint32_t>(replies[0]) <= adapterCount;
  WIRETUNE_FUZZ_CHECK(result == (inRange ? SettingsReply::kAccepted
                                         : SettingsReply::kOutOfRange));
  WIRETUNE_FUZZ_CHECK(inum == static_cast<std::uint32_t>(replies[0]));
}

// parseWholeNumber on the whole text and on its first lines, which are far
// likelier than the whole to be numbers. Lines further down are no different
// and would only slow the fuzzer.
void checkWholeNumbers(const std::string& text) {
  WIRETUNE_FUZZ_CHECK(parseWholeNumber(text) == modelWhole(text));
  std::size_t start = 0;
  for (int lines = 0; lines < 16 && start <= text.size(); ++lines) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    WIRETUNE_FUZZ_CHECK(parseWholeNumber(line) == modelWhole(line));
    start = end + 1;
  }
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string all(bytes, size);
  wiretune::checkReplies(all);
  wiretune::checkWholeNumbers(all);
  if (size >= 2) {
    wiretune::checkDialog(data[0], data[1], std::string(bytes + 2, size - 2));
  }
  return 0;
}
