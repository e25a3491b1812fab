// Reads arbitrary requests' Host, Origin and query text as the page's
// server reads them before it serves anything (output/web_request.h), and
// arbitrary text as a page's stream carries it in a JSON string (a packet's
// line, a voice's name: output/web_stream.h), and checks both against their
// contracts. Each part is an exactly sized heap copy, so AddressSanitizer
// reports any read past its end.
//
// Input layout: four parts separated by a 0 byte: the Host header, the
// Origin header, the query, and the text of a JSON string.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "output/web_request.h"
#include "output/web_stream.h"

namespace wiretune {
namespace {

// The parts, each in a heap block of its own size.
struct Part {
  explicit Part(std::string_view text)
      : bytes(std::make_unique<char[]>(text.size() + 1)), size(text.size()) {
    text.copy(bytes.get(), text.size());
  }
  std::string_view view() const { return std::string_view(bytes.get(), size); }
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

// What a JSON reader asks of a string: quoted, no raw control character,
// every backslash starting a known escape, no unescaped quote inside.
void checkJsonString(const std::string& text) {
  WIRETUNE_FUZZ_CHECK(text.size() >= 2 && text.front() == '"' &&
                      text.back() == '"');
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    WIRETUNE_FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '"');
    if (c == '\\') {
      ++i;
      WIRETUNE_FUZZ_CHECK(i + 1 < text.size());
      const char next = text[i];
      WIRETUNE_FUZZ_CHECK(next == '"' || next == '\\' || next == 'u');
      if (next == 'u') {
        WIRETUNE_FUZZ_CHECK(i + 4 < text.size());
        i += 4;
      }
    }
  }
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace wiretune;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<Part> parts;
  std::size_t start = 0;
  while (parts.size() < 3) {
    const std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) break;
    parts.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  parts.emplace_back(input.substr(std::min(start, input.size())));
  while (parts.size() < 4) parts.emplace_back(std::string_view());
  const std::string_view host = parts[0].view();
  const std::string_view origin = parts[1].view();
  const std::string_view query = parts[2].view();

  const std::string name = hostOf(host);
  for (const char c : name) WIRETUNE_FUZZ_CHECK(c < 'A' || c > 'Z');
  const std::vector<std::string> names = {"wiretune.test"};
  for (const char* bound : {"127.0.0.1", "0.0.0.0", "::1", "::"}) {
    // A host that is no name given and no address is never allowed.
    if (hostAllowed(host, bound, names) && name != "localhost" &&
        name != "wiretune.test") {
      WIRETUNE_FUZZ_CHECK(name.find_first_not_of("0123456789abcdef.:") ==
                          std::string::npos);
    }
  }
  if (originAllowed(origin, host)) WIRETUNE_FUZZ_CHECK(!host.empty());

  const std::string_view token = queryValue(query, "token");
  if (!token.empty()) {
    WIRETUNE_FUZZ_CHECK(token.data() >= query.data() &&
                        token.data() + token.size() <=
                            query.data() + query.size());
  }
  WIRETUNE_FUZZ_CHECK(sameSecret(query, query));

  std::string json;
  appendJsonString(&json, parts[3].view());
  checkJsonString(json);
  return 0;
}
