/*
 * Exercises the three helpers a web output relies on before it can listen: reading its address,
 * drawing its token and loading the page's files. Each test calls its helper directly, so no
 * server is started and no port is bound. Failures are checked by the reason written to `error` as
 * well as by the result.
 */
#include "output/web_output.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace wiretune {
namespace {

TEST(WebAddressTest, ReadsPortAddressAndPortAndBracketedIpv6) {
  struct Case {
    const char* text;
    const char* address;
    std::uint16_t port;
  } cases[] = {
      {"8637", "127.0.0.1", 8637},
      {"0", "127.0.0.1", 0},
      {"0.0.0.0:8637", "0.0.0.0", 8637},
      {"localhost:80", "127.0.0.1", 80},
      {"[::]:8637", "::", 8637},
      {"[::1]:1", "::1", 1},
      {"192.0.2.1:65535", "192.0.2.1", 65535},
  };
  for (const Case& c : cases) {
    WebAddress address;
    std::string error;
    ASSERT_TRUE(parseWebAddress(c.text, &address, &error)) << c.text;
    EXPECT_EQ(address.address, c.address) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
  // 65536 is one past what the 16-bit port holds, and "::1:8637" without brackets leaves unclear
  // where the address ends.
  for (const char* bad : {"", "x", "65536", "-1", ":8637", "::1:8637", "[::1]",
                          "[::1]8637", "127.0.0.1:", "8637x"}) {
    WebAddress address;
    std::string error;
    EXPECT_FALSE(parseWebAddress(bad, &address, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(WebTokenTest, TokensCarry128BitsInUrlSafeLetters) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string token;
    std::string error;
    ASSERT_TRUE(drawWebToken(&token, &error)) << error;
    // Each base64url letter carries 6 bits: 21 would hold 126, so 128 bits take 22.
    EXPECT_EQ(token.size(), 22u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm"
                                      "nopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
  }
  // The set drops repeats, so 64 entries mean that no two draws matched.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(WebFilesTest, AFolderWithoutThePagesFilesIsSaidByName) {
  std::vector<WebFile> files;
  std::string error;
  EXPECT_FALSE(loadPageFiles("/nonexistent/web", &files, &error));
  EXPECT_NE(error.find("/nonexistent/web/index.html"), std::string::npos)
      << error;
  EXPECT_NE(error.find("scripts/install-deps"), std::string::npos) << error;
}

}  // namespace
}  // namespace wiretune
