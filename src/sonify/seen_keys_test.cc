// The table of what a voice has seen, on a clock of the test's own (the
// packets' times, in microseconds, as the test sets them): what is new and
// when it is new again, which key makes room when the table is full and
// whether it was forgotten early; and, against a plain model of the same
// rules, long runs of random keys in tables small enough to fill many times
// over, so that every path of moving keys back in the table is taken.
#include "sonify/seen_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace wiretune {
namespace {

constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kStart = 1700000000 * kSecond;

// A host's key, of IPv4 address 10.0.0.`host`.
PacketKey host(int host) {
  PacketKey key;
  key.kind = KeyKind::kSource;
  key.size = 5;
  key.bytes[0] = static_cast<std::uint8_t>(KeyAddress::kIpv4);
  key.bytes[1] = 10;
  key.bytes[4] = static_cast<std::uint8_t>(host);
  return key;
}

struct Step {
  int host;
  std::int64_t seconds;  // after kStart
  bool isNew;
};

void play(SeenKeys& seen, const std::vector<Step>& steps,
          const std::string& name) {
  int index = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(seen.see(host(step.host), kStart + step.seconds * kSecond),
              step.isNew)
        << name << ", step " << index << ": host " << step.host << " at "
        << step.seconds << " s";
    ++index;
  }
}

TEST(SeenKeysTest, AKeyIsNewUntilSeenAndAgainAfterTheForgetTime) {
  const struct {
    const char* name;
    std::int64_t forgetSeconds;
    std::vector<Step> steps;
  } cases[] = {
      {"never forgotten",
       0,
       {{1, 0, true}, {1, 1, false}, {2, 1, true}, {1, 86400 * 365, false}}},
      {"an hour",
       3600,
       {{1, 0, true},
        {1, 3600, false},    // within the hour, to the microsecond
        {1, 7201, true},     // silent longer than the hour
        {1, 7202, false}}},  // and seen again now
      // Seen every 50 minutes, it is never silent for an hour.
      {"kept by being heard",
       3600,
       {{1, 0, true}, {1, 3000, false}, {1, 6000, false}, {1, 9000, false}}},
      // A time before the latest (captures whose clocks disagree) is no
      // time passed, and does not set the key's time back.
      {"the clock going back",
       60,
       {{1, 100, true}, {1, 0, false}, {1, 160, false}, {1, 221, true}}},
  };
  for (const auto& c : cases) {
    SeenKeys seen(16, c.forgetSeconds * kSecond);
    play(seen, c.steps, c.name);
  }
}

TEST(SeenKeysTest, AFullTableForgetsTheLeastRecentlySeenKey) {
  SeenKeys seen(3, 3600 * kSecond);
  play(seen,
       {{1, 0, true},
        {2, 1, true},
        {3, 2, true},
        {1, 3, false},  // 1 is now more recent than 2 and 3
        {4, 4, true},   // makes room: 2 goes
        {1, 5, false},
        {3, 6, false},
        {2, 7, true},  // new again; 4 goes
        {3, 8, false},
        {4, 9, true}},  // 1 goes
       "capacity 3");
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.capacity(), 3u);
  EXPECT_EQ(seen.madeRoom(), 3u);
  EXPECT_EQ(seen.forgottenEarly(), 3u);
}

// A key that makes room after the forget time would have been forgotten
// anyway: it made room, but was not forgotten early.
TEST(SeenKeysTest, OnlyKeysStillWithinTheForgetTimeAreForgottenEarly) {
  SeenKeys seen(2, 10 * kSecond);
  play(seen,
       {{1, 0, true},
        {2, 5, true},
        {3, 11, true},   // 1, last seen 11 s ago, makes room: not early
        {4, 12, true}},  // 2, seen 7 s ago: early
       "forget 10 s");
  EXPECT_EQ(seen.madeRoom(), 2u);
  EXPECT_EQ(seen.forgottenEarly(), 1u);

  SeenKeys never(1, 0);
  play(never, {{1, 0, true}, {2, 86400, true}}, "never forgotten");
  EXPECT_EQ(never.forgottenEarly(), 1u);
}

// A flood of keys never seen before: the table holds its capacity of the
// latest, no more, and knows exactly those.
TEST(SeenKeysTest, AFloodKeepsTheLatestKeysWithinTheCapacity) {
  constexpr std::size_t kCapacity = 1000;
  SeenKeys seen(kCapacity, 0);
  std::mt19937 random(7);
  std::vector<PacketKey> sent;
  for (int i = 0; i < 100000; ++i) {
    PacketKey key;
    key.kind = KeyKind::kSource;
    key.size = 17;
    key.bytes[0] = static_cast<std::uint8_t>(KeyAddress::kIpv6);
    for (int b = 1; b < 17; b += 4) {
      const std::uint32_t word = random();
      for (int k = 0; k < 4; ++k) {
        key.bytes[b + k] = static_cast<std::uint8_t>(word >> 8 * k);
      }
    }
    ASSERT_TRUE(seen.see(key, kStart + i)) << i;
    sent.push_back(key);
    ASSERT_LE(seen.size(), kCapacity);
  }
  EXPECT_EQ(seen.madeRoom(), 100000 - kCapacity);
  // Newest first, so that seeing one does not push out the next asked.
  for (std::size_t i = 0; i < kCapacity; ++i) {
    EXPECT_FALSE(seen.see(sent[sent.size() - 1 - i], kStart + 100000)) << i;
  }
  EXPECT_TRUE(seen.see(sent[sent.size() - 1 - kCapacity], kStart + 100000));
}

// The rules, kept plainly: a map from key to its time and its place in a
// list from the most recently seen to the least.
class Model {
 public:
  Model(std::size_t capacity, std::int64_t forget)
      : capacity_(capacity), forget_(forget) {}

  bool see(const std::string& key, std::int64_t now) {
    const auto found = keys_.find(key);
    if (found != keys_.end()) {
      Known& known = found->second;
      const bool isNew = forget_ != 0 && now - known.time > forget_;
      if (now > known.time) known.time = now;
      order_.erase(known.place);
      order_.push_front(key);
      known.place = order_.begin();
      return isNew;
    }
    if (keys_.size() == capacity_) {
      const std::string oldest = order_.back();
      if (forget_ == 0 || now - keys_[oldest].time <= forget_) ++early;
      order_.pop_back();
      keys_.erase(oldest);
    }
    order_.push_front(key);
    keys_[key] = {now, order_.begin()};
    return true;
  }
  std::size_t size() const { return keys_.size(); }
  std::uint64_t early = 0;

 private:
  struct Known {
    std::int64_t time;
    std::list<std::string>::iterator place;
  };
  std::size_t capacity_;
  std::int64_t forget_;
  std::list<std::string> order_;
  std::map<std::string, Known> keys_;
};

TEST(SeenKeysTest, LongRandomRunsFollowThePlainRules) {
  std::mt19937 random(11);
  for (const std::size_t capacity : {1u, 2u, 7u, 64u, 300u}) {
    for (const std::int64_t forget : {std::int64_t{0}, std::int64_t{40}}) {
      SeenKeys seen(capacity, forget);
      Model model(capacity, forget);
      // Enough kinds of key to overflow the table, few enough to come back
      // while still held; times that mostly advance and sometimes go back.
      const int keySpace = static_cast<int>(capacity) * 3 + 2;
      std::int64_t now = 1000;
      for (int i = 0; i < 20000; ++i) {
        now += static_cast<int>(random() % 7) - 1;
        PacketKey key;
        key.kind = KeyKind::kFlow;
        const int which = static_cast<int>(random() % keySpace);
        // Keys of several sizes, so that one is never another's prefix.
        key.size = static_cast<std::uint8_t>(3 + which % 3);
        key.bytes[0] = static_cast<std::uint8_t>(which);
        key.bytes[1] = static_cast<std::uint8_t>(which >> 8);
        const std::string name(reinterpret_cast<const char*>(key.bytes),
                               key.size);
        ASSERT_EQ(seen.see(key, now), model.see(name, now))
            << "capacity " << capacity << ", forget " << forget << ", step "
            << i << ", key " << which;
        ASSERT_EQ(seen.size(), model.size());
      }
      EXPECT_EQ(seen.forgottenEarly(), model.early)
          << "capacity " << capacity << ", forget " << forget;
    }
  }
}

TEST(SeenKeysTest, TheCapacityIsAtLeastOneKey) {
  SeenKeys seen(0, 0);
  EXPECT_EQ(seen.capacity(), 1u);
  play(seen, {{1, 0, true}, {1, 1, false}, {2, 2, true}, {1, 3, true}},
       "capacity 0");
}

}  // namespace
}  // namespace wiretune
