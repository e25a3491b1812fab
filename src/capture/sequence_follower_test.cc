// What the sequence follower makes of arrival orders: gaps, wrap-around,
// late and repeated arrivals within and past its window, numbers from
// before its start, and restarts it is told of.
#include "capture/sequence_follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wiretune {
namespace {

// A number as it arrives, and whether the caller saw a restart with it.
struct Number {
  std::uint32_t sequence;
  // Defaults to false, so {5} in the table below is a plain arrival and {1, true} one told as a
  // restart.
  bool restarted = false;
};

// The table fills these by position, so their order matters. The received count is left out
// because it is checked against the length of the case's list.
struct Counted {
  std::uint64_t lost, late, duplicates, resets;
};

// Turns a step into the word the table uses, so that a failed comparison prints readable names.
// The "?" is reached only by a value that is none of the enumerators.
std::string stepName(SequenceStep step) {
  switch (step) {
    case SequenceStep::kFirst:
      return "first";
    case SequenceStep::kNext:
      return "next";
    case SequenceStep::kGap:
      return "gap";
    case SequenceStep::kDuplicate:
      return "duplicate";
    case SequenceStep::kLate:
      return "late";
    case SequenceStep::kEarlier:
      return "earlier";
    case SequenceStep::kReset:
      return "reset";
  }
  return "?";
}

// Runs each arrival order through follow() and add() together, checking both the step told for
// each number and the sums at the end.
TEST(SequenceFollowerTest, TellsEachArrivalAndCountsThem) {
  // The last number before the wrap: from kTop - 1 to 1 is 3 ahead modulo 2^32, so kTop and 0 are
  // the 2 skipped.
  constexpr std::uint32_t kTop = 0xffffffff;
  const std::uint32_t window = SequenceFollower::kWindow;
  struct Case {
    const char* name;
    std::vector<Number> numbers;
    std::vector<const char*> steps;
    Counted expected;
  };
  // The window's edge, worked through: after 1, number 66 is 65 ahead and skips 64; number 2 is
  // then exactly 64 behind, still remembered, so it comes late and 63 stay lost. With 67 instead,
  // 65 are skipped and 2 is 65 behind, which is a reset that leaves all 65 counted.
  const Case cases[] = {
      {"in order", {{1}, {2}, {3}}, {"first", "next", "next"}, {0, 0, 0, 0}},
      {"a gap", {{1}, {2}, {5}}, {"first", "next", "gap"}, {2, 0, 0, 0}},
      {"wrap-around",
       {{kTop - 1}, {kTop}, {0}, {1}},
       {"first", "next", "next", "next"},
       {0, 0, 0, 0}},
      {"a gap across the wrap",
       {{kTop - 1}, {1}},
       {"first", "gap"},
       {2, 0, 0, 0}},
      {"reordered",
       {{1}, {3}, {2}, {4}},
       {"first", "gap", "late", "next"},
       {0, 1, 0, 0}},
      {"a repeat does not hide a loss",
       {{1}, {2}, {3}, {5}, {6}, {3}},
       {"first", "next", "next", "gap", "next", "duplicate"},
       {1, 0, 1, 0}},
      {"late, then repeated",
       {{1}, {3}, {2}, {2}},
       {"first", "gap", "late", "duplicate"},
       {0, 1, 1, 0}},
      {"the furthest repeated",
       {{1}, {2}, {2}},
       {"first", "next", "duplicate"},
       {0, 0, 1, 0}},
      {"the first repeated after a gap",
       {{1}, {9}, {1}},
       {"first", "gap", "duplicate"},
       {7, 0, 1, 0}},
      {"late at the window's far end",
       {{1}, {2 + window}, {2}},
       {"first", "gap", "late"},
       {window - 1, 1, 0, 0}},
      {"behind past the window: renumbered",
       {{1}, {3 + window}, {2}, {3}},
       {"first", "gap", "reset", "next"},
       {window + 1, 0, 0, 1}},
      {"far ahead: renumbered",
       {{10}, {10 + 0x80000000u}},
       {"first", "reset"},
       {0, 0, 0, 1}},
      {"before the first number: neither lost nor seen, once",
       {{5}, {6}, {3}, {3}},
       {"first", "next", "earlier", "duplicate"},
       {0, 0, 1, 0}},
      {"a gap longer than the window, then its near end late",
       {{1}, {1000}, {999 - window + 1}, {999 - window}},
       {"first", "gap", "late", "reset"},
       {998 - 1, 1, 0, 1}},
      {"restart told: nothing lost, whatever the number",
       {{3000000000u}, {3000000001u}, {1, true}, {2}},
       {"first", "next", "reset", "next"},
       {0, 0, 0, 1}},
      {"restart told: the losses before it stay",
       {{500}, {510}, {1, true}, {3}},
       {"first", "gap", "reset", "gap"},
       {10, 0, 0, 1}},
      {"restart told with the same number",
       {{7}, {7, true}, {7}},
       {"first", "reset", "duplicate"},
       {0, 0, 1, 1}},
      {"after a restart, the old numbers are forgotten",
       {{1}, {5}, {1, true}, {3}, {2}},
       {"first", "gap", "reset", "gap", "late"},
       {3 + 1 - 1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    // Both carry state from one number to the next, so each case needs its own pair.
    SequenceFollower follower;
    SequenceTally tally;
    std::vector<std::string> steps;
    for (const Number& number : c.numbers) {
      const SequenceArrival arrival =
          follower.follow(number.sequence, number.restarted);
      tally.add(arrival);
      steps.push_back(stepName(arrival.step));
      EXPECT_EQ(arrival.fresh(), arrival.step != SequenceStep::kDuplicate);
    }
    // The expected words are made into strings so that their text is compared, not their pointers.
    EXPECT_EQ(steps, std::vector<std::string>(c.steps.begin(), c.steps.end()))
        << c.name;
    // Every arrival counts as received, duplicates and resets included.
    EXPECT_EQ(tally.received, c.numbers.size()) << c.name;
    // This is what is still missing at the end: for 1 3 2 4 it rises to 1 at the gap and is back
    // at 0 once 2 arrives.
    EXPECT_EQ(tally.lost, c.expected.lost) << c.name;
    EXPECT_EQ(tally.late, c.expected.late) << c.name;
    EXPECT_EQ(tally.duplicates, c.expected.duplicates) << c.name;
    EXPECT_EQ(tally.resets, c.expected.resets) << c.name;
  }
}

// Every number of a window's worth arrives once, in an order turned about:
// each late or earlier, none a duplicate, and none left lost.
TEST(SequenceFollowerTest, AWholeWindowReorderedLosesNothing) {
  SequenceFollower follower;
  SequenceTally tally;
  tally.add(follower.follow(1000));
  // Skips 63 numbers and leaves 1000 exactly 64 behind, the last place the window still remembers.
  tally.add(follower.follow(1000 + SequenceFollower::kWindow));
  for (std::uint32_t i = 1; i < SequenceFollower::kWindow; ++i) {
    // The furthest stays at 1064 throughout, so these lie 63 down to 1 behind and each clears its
    // own missing bit.
    tally.add(follower.follow(1000 + i));
  }
  EXPECT_EQ(tally.lost, 0u);
  EXPECT_EQ(tally.late, SequenceFollower::kWindow - 1);
  EXPECT_EQ(tally.duplicates, 0u);
  // And then every one of them again: each a duplicate.
  for (std::uint32_t i = 0; i <= SequenceFollower::kWindow; ++i) {
    // Covers both ends: 1000 is found at the window's oldest bit, and 1064 equals the furthest,
    // which no bit stands for. That makes 65 duplicates.
    tally.add(follower.follow(1000 + i));
  }
  EXPECT_EQ(tally.duplicates, SequenceFollower::kWindow + 1);
  EXPECT_EQ(tally.lost, 0u);
  EXPECT_EQ(tally.resets, 0u);
}

TEST(SequenceFollowerTest, TellsWhatLiesBehind) {
  SequenceFollower follower;
  EXPECT_FALSE(follower.behind(5));
  follower.follow(100);
  EXPECT_TRUE(follower.started());
  EXPECT_EQ(follower.furthest(), 100u);
  EXPECT_TRUE(follower.behind(99));
  // The subtraction wraps, giving a number exactly 2^31 away, the first distance that counts as
  // behind.
  EXPECT_TRUE(follower.behind(100 - 0x80000000u));
  EXPECT_FALSE(follower.behind(100));
  EXPECT_FALSE(follower.behind(101));
  // One less than 2^31 is the greatest distance still taken as ahead.
  EXPECT_FALSE(follower.behind(100 + 0x7fffffffu));
}

}  // namespace
}  // namespace wiretune
