// Reads arbitrary text as a voices file and checks what comes back against
// the voices' contract (voices.h): either a refusal that names a line of the
// file, or voices each with a line free of NUL bytes, a name, a sound in
// range and the filter as it stood after the line's first colon outside
// quotes; names each a voice's own; and channels that keep the default
// voice's 1 free, put drums on 10 and nothing else there.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "control/voices.h"
#include "fuzz/check.h"

namespace wiretune {
namespace {

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  while (end > begin &&
         std::isspace(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  return text.substr(begin, end - begin);
}

void readInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<VoiceDefinition> voices;
  std::string problem;
  if (!parseVoicesFile(text, "fuzz.voices", &voices, &problem)) {
    WIRETUNE_FUZZ_CHECK(problem.rfind("fuzz.voices:", 0) == 0);
    return;
  }
  for (const VoiceDefinition& voice : voices) {
    WIRETUNE_FUZZ_CHECK(voice.origin.rfind("fuzz.voices:", 0) == 0);
    WIRETUNE_FUZZ_CHECK(voice.program >= 0 && voice.program <= 127);
    // The filter is what followed the line's first colon outside double
    // quotes, trimmed: the line named by the origin holds it.
    const std::size_t line = std::stoul(voice.origin.substr(12));
    std::size_t start = 0;
    for (std::size_t i = 1; i < line; ++i) start = text.find('\n', start) + 1;
    std::string content = text.substr(start, text.find('\n', start) - start);
    // A NUL would cut the filter where libpcap reads it.
    WIRETUNE_FUZZ_CHECK(content.find('\0') == std::string::npos);
    // A comment starts at a '#' that starts the line or follows white
    // space (key=F# is a key).
    std::size_t comment = 0;
    while (comment < content.size() &&
           !(content[comment] == '#' &&
             (comment == 0 || std::isspace(static_cast<unsigned char>(
                                  content[comment - 1]))))) {
      ++comment;
    }
    content = content.substr(0, comment);
    std::size_t colon = 0;
    for (bool quoted = false; colon < content.size(); ++colon) {
      if (content[colon] == '"') quoted = !quoted;
      if (content[colon] == ':' && !quoted) break;
    }
    WIRETUNE_FUZZ_CHECK(colon < content.size());
    WIRETUNE_FUZZ_CHECK(voice.filter == trimmed(content.substr(colon + 1)));
    WIRETUNE_FUZZ_CHECK(!voice.name.empty() || voice.filter.empty());
  }
  // Names: each a voice's own, or the voice that takes one is named.
  if (!checkNames(voices, &problem)) {
    WIRETUNE_FUZZ_CHECK(problem.rfind("fuzz.voices:", 0) == 0);
    return;
  }
  std::set<std::string> names = {kDefaultVoiceName};
  for (const VoiceDefinition& voice : voices) {
    WIRETUNE_FUZZ_CHECK(names.insert(voice.name).second);
  }
  if (!assignChannels(&voices, &problem)) {
    WIRETUNE_FUZZ_CHECK(!problem.empty());
    return;
  }
  std::vector<bool> taken(16);
  for (const VoiceDefinition& voice : voices) {
    WIRETUNE_FUZZ_CHECK(voice.channel > 0 && voice.channel < 16);
    WIRETUNE_FUZZ_CHECK(voice.drums == (voice.channel == 9));
    WIRETUNE_FUZZ_CHECK(voice.drums || !taken[voice.channel]);
    taken[voice.channel] = true;
  }
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::readInput(data, size);
  return 0;
}
