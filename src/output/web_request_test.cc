/*
 * Runs the request checks on plain strings, with no socket or server. The host and origin tests
 * are tables of inputs with the expected verdict, and a failing row prints its own input. The
 * token test covers finding the value in a query and comparing it, the two steps a token goes
 * through before a request is accepted.
 */
#include "output/web_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wiretune {
namespace {

TEST(WebRequestTest, HostsThatMayBeAnswered) {
  // Listed in lower case because hostAllowed lowers only the header: "MUSIC.example" matches this
  // entry, while an entry with capitals would never match.
  const std::vector<std::string> names = {"music.example"};
  struct Case {
    const char* host;
    const char* bound;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8637", "127.0.0.1", true},
      {"localhost:8637", "127.0.0.1", true},
      {"LocalHost", "127.0.0.1", true},
      // A tunnel's local port may differ: the name decides, not the port.
      {"localhost:9000", "127.0.0.1", true},
      {"music.example:8637", "127.0.0.1", true},
      {"MUSIC.example", "127.0.0.1", true},
      // A name a hostile name server points here (DNS rebinding).
      {"attacker.example:8637", "127.0.0.1", false},
      {"127.0.0.1.nip.example:8637", "127.0.0.1", false},
      // Another address than the one bound.
      {"127.0.0.2:8637", "127.0.0.1", false},
      {"[::1]:8637", "127.0.0.1", false},
      {"[::1]:8637", "::1", true},
      // Bound to all addresses, any address reaches it, no other name.
      {"192.0.2.7:8637", "0.0.0.0", true},
      {"[2001:db8::7]:8637", "::", true},
      {"192.0.2.7:8637", "::", true},
      {"attacker.example", "0.0.0.0", false},
      // Malformed.
      {"", "127.0.0.1", false},
      {"[::1", "::1", false},
      {"[::1]x", "::1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostAllowed(c.host, c.bound, names), c.allowed)
        << c.host << " bound to " << c.bound;
  }
}

TEST(WebRequestTest, OnlyThePagesOwnOriginOpensTheStream) {
  struct Case {
    const char* origin;
    const char* host;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8637", "127.0.0.1:8637", true},
      {"http://LOCALHOST:8637", "localhost:8637", true},
      {"http://[::1]:8637", "[::1]:8637", true},
      {"http://attacker.example", "127.0.0.1:8637", false},
      {"http://127.0.0.1:9999", "127.0.0.1:8637", false},
      {"https://127.0.0.1:8637", "127.0.0.1:8637", false},
      {"null", "127.0.0.1:8637", false},
      {"", "127.0.0.1:8637", false},
      {"http://", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(originAllowed(c.origin, c.host), c.allowed)
        << c.origin << " for " << c.host;
  }
}

TEST(WebRequestTest, TokensAreFoundInQueriesAndComparedWhole) {
  EXPECT_EQ(queryValue("token=abc", "token"), "abc");
  EXPECT_EQ(queryValue("a=1&token=abc&b=2", "token"), "abc");
  // The whole name is compared, so a longer one ending in "token" is no match.
  EXPECT_EQ(queryValue("xtoken=abc", "token"), "");
  EXPECT_EQ(queryValue("token", "token"), "");
  EXPECT_EQ(queryValue("", "token"), "");
  // The search stops at the first "token", so the later "abc" is not reached.
  EXPECT_EQ(queryValue("token=&token=abc", "token"), "");

  EXPECT_TRUE(sameSecret("WqU8cCc8CgQMG8nlhFpZWi", "WqU8cCc8CgQMG8nlhFpZWi"));
  // Differs in the last letter only, so a comparison that stopped early would miss it.
  EXPECT_FALSE(sameSecret("WqO7eTf2PiZMC9dboWjDOg", "WqU8cCc8CgQMG8nlhFpZWi"));
  // A correct beginning that is one letter short fails on its length.
  EXPECT_FALSE(sameSecret("WqT7hDx9GhWMB1ddlVjWP", "WqU8cCc8CgQMG8nlhFpZWi"));
  EXPECT_FALSE(sameSecret("", "WqU8cCc8CgQMG8nlhFpZWi"));
}

}  // namespace
}  // namespace wiretune
