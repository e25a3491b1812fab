#include "sonify/voice_chooser.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace wiretune {
namespace {

// Matches packets whose first byte is `byte`.
class FirstByte : public PacketFilter {
 public:
  explicit FirstByte(std::uint8_t byte) : byte_(byte) {}
  bool matches(const Packet& packet) const override {
    return packet.caplen > 0 && packet.data[0] == byte_;
  }

 private:
  std::uint8_t byte_;
};

// Declines the packets whose second byte it has been told, and remembers
// the first byte of every packet it was asked about.
class Declines : public VoiceGate {
 public:
  Declines(std::uint8_t byte, std::vector<std::uint8_t>* asked)
      : byte_(byte), asked_(asked) {}
  bool takes(const Packet& packet) override {
    asked_->push_back(packet.data[0]);
    return packet.caplen < 2 || packet.data[1] != byte_;
  }

 private:
  std::uint8_t byte_;
  std::vector<std::uint8_t>* asked_;
};

int chosen(VoiceChooser& chooser, std::vector<std::uint8_t> bytes) {
  Packet packet;
  packet.data = bytes.data();
  packet.caplen = packet.len = static_cast<std::uint32_t>(bytes.size());
  return chooser.choose(packet);
}

TEST(VoiceChooserTest, APacketPlaysAsTheFirstVoiceThatMatchesIt) {
  VoiceChooser chooser;
  for (const std::uint8_t byte : {1, 2, 1}) {
    chooser.add(std::make_unique<FirstByte>(byte));
  }
  struct Case {
    std::uint8_t firstByte;
    int voice;
  };
  VoiceChooser none;
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, -1}}) {
    EXPECT_EQ(chosen(chooser, {c.firstByte}), c.voice) << int{c.firstByte};
    EXPECT_EQ(chosen(none, {c.firstByte}), -1);
  }
}

// A voice's gate is asked only of packets its filter matched; a packet it
// declines goes on to the voices after it, and one that none takes plays
// on the default voice.
TEST(VoiceChooserTest, AVoiceMayDeclineWhatItsFilterMatched) {
  VoiceChooser chooser;
  std::vector<std::uint8_t> asked;
  chooser.add(std::make_unique<FirstByte>(1),
              std::make_unique<Declines>(7, &asked));
  chooser.add(std::make_unique<FirstByte>(1));
  chooser.add(std::make_unique<FirstByte>(2),
              std::make_unique<Declines>(7, &asked));
  EXPECT_EQ(chooser.gate(1), nullptr);
  EXPECT_NE(chooser.gate(2), nullptr);
  struct Case {
    std::vector<std::uint8_t> bytes;
    int voice;
  };
  const Case cases[] = {
      {{1, 0}, 0},  // taken by the first
      {{1, 7}, 1},  // declined by the first, taken by the second
      {{2, 7}, -1}, {{2, 8}, 2},
      {{3, 7}, -1},  // no filter matches: no gate is asked
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chosen(chooser, c.bytes), c.voice) << int{c.bytes[0]};
  }
  EXPECT_EQ(asked, (std::vector<std::uint8_t>{1, 1, 2, 2}));

  // A voice left out takes its gate with it.
  chooser.erase(0);
  EXPECT_EQ(chooser.size(), 2u);
  EXPECT_EQ(chosen(chooser, {1, 7}), 0);
  EXPECT_EQ(chosen(chooser, {2, 8}), 1);
}

}  // namespace
}  // namespace wiretune
