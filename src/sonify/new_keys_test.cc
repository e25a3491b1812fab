// The gate of a voice that plays only what is new, on real frames with
// times of the test's own: hosts that appear one by one are taken once
// each, a host silent longer than the forget time is new again, IPv4, IPv6
// and hardware addresses are hosts apart, a host's either end counts; and
// behind the chooser, a packet it declines goes on to the next voice. The
// readers of forget= and remember=.
#include "sonify/new_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packet/packet_text.h"
#include "sonify/voice_chooser.h"
#include "testing/frames.h"

namespace wiretune {
namespace {

using namespace frames;  // NOLINT(build/namespaces): the builders

constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kStart = 1700000000 * kSecond;

// A UDP datagram between two IPv4 hosts, on Ethernet.
Bytes datagram(const char* source, const char* destination) {
  return ethernet(0x0800,
                  ipv4(17, ip4(source, destination), udp(40000, 53, 10)));
}

// Whether the gate takes `frame` (of link type `linkType`) at `seconds`.
bool takes(NewKeys& gate, const Bytes& frame, double seconds,
           int linkType = 1) {
  Packet packet{frame.data(), static_cast<std::uint32_t>(frame.size()),
                static_cast<std::uint32_t>(frame.size()),
                kStart + static_cast<std::int64_t>(seconds * kSecond)};
  packet.linkType = linkType;
  return gate.takes(packet);
}

std::string text(const PacketKey& key) {
  char line[kPacketKeyTextSize];
  return std::string(line, describePacketKey(key, line, sizeof line));
}

TEST(NewKeysTest, FiveHostsAppearingOneByOneAreTakenOnceEach) {
  NewKeys gate({KeyKind::kSource, 3600 * kSecond, 64});
  std::vector<std::string> taken;
  double seconds = 0;
  // Host n first speaks at n seconds, before the hosts heard before it
  // speak again.
  for (int newest = 1; newest <= 5; ++newest) {
    for (int host = newest; host >= 1; --host) {
      const std::string source = "192.0.2." + std::to_string(host);
      if (takes(gate, datagram(source.c_str(), "192.0.2.100"), seconds)) {
        taken.push_back(text(gate.lastNew()));
      }
      seconds += 0.2;
    }
  }
  EXPECT_EQ(taken,
            (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3",
                                      "192.0.2.4", "192.0.2.5"}));
  EXPECT_EQ(gate.newKeys(), 5u);
  EXPECT_EQ(gate.newAgain(), 0u);
  // The first of them, with the times they were first heard.
  ASSERT_EQ(gate.firstCount(), NewKeys::kFirstKept);
  EXPECT_EQ(text(gate.first(0).key), "192.0.2.1");
  EXPECT_EQ(gate.first(0).timeMicros, kStart);
  EXPECT_EQ(gate.first(1).timeMicros, kStart + kSecond / 5);
  EXPECT_EQ(text(gate.first(4).key), "192.0.2.5");
}

TEST(NewKeysTest, AHostSilentLongerThanTheForgetTimeIsNewAgain) {
  NewKeys gate({KeyKind::kSource, 60 * kSecond, 64});
  const Bytes quiet = datagram("192.0.2.1", "192.0.2.100");
  const Bytes chatty = datagram("192.0.2.2", "192.0.2.100");
  EXPECT_TRUE(takes(gate, quiet, 0));
  EXPECT_TRUE(takes(gate, chatty, 0));
  for (int second = 30; second <= 150; second += 30) {
    EXPECT_FALSE(takes(gate, chatty, second)) << second;
  }
  EXPECT_TRUE(takes(gate, quiet, 60.5));  // silent 60.5 s, forget= 60 s
  EXPECT_FALSE(takes(gate, quiet, 61));
  EXPECT_EQ(gate.newKeys(), 3u);
  EXPECT_EQ(gate.newAgain(), 1u);

  // forget=0: never within the run.
  NewKeys never({KeyKind::kSource, 0, 64});
  EXPECT_TRUE(takes(never, quiet, 0));
  EXPECT_FALSE(takes(never, quiet, 86400 * 365));
}

// 10.0.0.1, ::ffff:10.0.0.1 and a link's own frame from a hardware address
// of the same first bytes: three hosts, and each heard again is known.
TEST(NewKeysTest, Ipv4Ipv6AndHardwareHostsAreToldApart) {
  NewKeys gate({KeyKind::kSource, 0, 64});
  const Bytes v4 = datagram("10.0.0.1", "10.0.0.2");
  const Bytes v6 = ethernet(
      0x86dd,
      ipv6(17, ip6("::ffff:10.0.0.1", "::ffff:10.0.0.2"), udp(40000, 53, 0)));
  const Bytes hardware = padded(join({{0x01, 0x80, 0xc2, 0, 0, 0x0e},
                                      {0x0a, 0x00, 0x00, 0x01, 0x00, 0x00},
                                      be16(0x88cc)}));
  const Bytes raw = ipv4(17, ip4("10.0.0.1", "10.0.0.2"), udp(1, 2, 0));
  EXPECT_TRUE(takes(gate, v4, 0));
  EXPECT_TRUE(takes(gate, v6, 1));
  EXPECT_TRUE(takes(gate, hardware, 2));
  // The same IPv4 host captured on a raw IP link.
  EXPECT_FALSE(takes(gate, raw, 3, 12));
  EXPECT_FALSE(takes(gate, v4, 4));
  EXPECT_FALSE(takes(gate, v6, 5));
  EXPECT_FALSE(takes(gate, hardware, 6));
  EXPECT_EQ(gate.newKeys(), 3u);
}

// new=host: a packet is new when either end is; both are known after it.
TEST(NewKeysTest, AHostIsNewByEitherEnd) {
  NewKeys gate({KeyKind::kHost, 0, 64});
  EXPECT_TRUE(takes(gate, datagram("10.0.0.1", "10.0.0.2"), 0));
  EXPECT_EQ(text(gate.lastNew()), "10.0.0.1");
  EXPECT_FALSE(takes(gate, datagram("10.0.0.2", "10.0.0.1"), 1));
  EXPECT_TRUE(takes(gate, datagram("10.0.0.2", "10.0.0.3"), 2));
  EXPECT_EQ(text(gate.lastNew()), "10.0.0.3");
  EXPECT_EQ(gate.newKeys(), 3u);
  // A packet with no key of the kind is never new.
  NewKeys services({KeyKind::kService, 0, 64});
  EXPECT_FALSE(takes(services,
                     ethernet(0x0800, ipv4(1, ip4("10.0.0.1", "10.0.0.2"),
                                           icmp(8, 0, {0, 1, 0, 1}))),
                     0));
  EXPECT_EQ(services.newKeys(), 0u);
}

// Behind a voice's filter: a packet the gate declines goes on to the next
// voice, as if the first voice's filter had not matched it.
TEST(NewKeysTest, ADeclinedPacketGoesOnToTheNextVoice) {
  struct Every : PacketFilter {
    bool matches(const Packet&) const override { return true; }
  };
  VoiceChooser chooser;
  auto owned = std::make_unique<NewKeys>(
      NewKeysSettings{KeyKind::kSource, 3600 * kSecond, 64});
  NewKeys& gate = *owned;
  chooser.add(std::make_unique<Every>(), std::move(owned));
  chooser.add(std::make_unique<Every>());
  std::vector<int> voices;
  for (const char* source : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.1",
                             "10.0.0.2", "10.0.0.3"}) {
    const Bytes frame = datagram(source, "10.0.0.9");
    Packet packet{frame.data(), static_cast<std::uint32_t>(frame.size()),
                  static_cast<std::uint32_t>(frame.size()), kStart};
    voices.push_back(chooser.choose(packet));
  }
  EXPECT_EQ(voices, (std::vector<int>{0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(gate.newKeys(), 3u);
}

// A flood of sources never heard before fills the table and then makes it
// forget its least recently heard, every packet new; the table holds its
// capacity and no more.
TEST(NewKeysTest, AFloodFillsTheTableAndForgetsEarly) {
  NewKeys gate({KeyKind::kSource, 3600 * kSecond, 100});
  Bytes frame = datagram("10.0.0.1", "10.0.0.9");
  for (int i = 0; i < 1000; ++i) {
    frame[14 + 14] = static_cast<std::uint8_t>(i >> 8);
    frame[14 + 15] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(takes(gate, frame, i * 0.001)) << i;
  }
  EXPECT_EQ(gate.table().size(), 100u);
  EXPECT_EQ(gate.table().madeRoom(), 900u);
  EXPECT_EQ(gate.table().forgottenEarly(), 900u);
}

TEST(NewKeysTest, ForgetTimesAndKeyCountsAreReadAsWritten) {
  const struct {
    const char* text;
    std::int64_t seconds;  // -1: refused
  } times[] = {
      {"0", 0},     {"90", 90},     {"90s", 90},          {"30m", 1800},
      {"1h", 3600}, {"7d", 604800}, {"3650d", 315360000}, {"3651d", -1},
      {"", -1},     {"h", -1},      {"1.5h", -1},         {"-1h", -1},
      {"1w", -1},   {"1 h", -1},    {"1H", -1},           {"9999999999", -1}};
  for (const auto& c : times) {
    std::int64_t micros = -7;
    std::string error;
    EXPECT_EQ(parseForgetTime(c.text, &micros, &error), c.seconds >= 0)
        << c.text;
    if (c.seconds >= 0) {
      EXPECT_EQ(micros, c.seconds * kSecond) << c.text;
    } else {
      EXPECT_EQ(error.rfind("'" + std::string(c.text) + "' is no time", 0), 0u)
          << error;
    }
  }
  const struct {
    const char* text;
    std::size_t keys;  // 0: refused
  } counts[] = {{"1", 1},       {"65536", 65536}, {"4194304", 4194304},
                {"4194305", 0}, {"0", 0},         {"", 0},
                {"64k", 0},     {"-5", 0},        {"123456789", 0}};
  for (const auto& c : counts) {
    std::size_t keys = 7;
    std::string error;
    EXPECT_EQ(parseRemembered(c.text, &keys, &error), c.keys > 0) << c.text;
    if (c.keys > 0) {
      EXPECT_EQ(keys, c.keys) << c.text;
    }
  }
}

}  // namespace
}  // namespace wiretune
