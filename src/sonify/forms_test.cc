#include "sonify/forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace wiretune {
namespace {

TEST(FormsTest, FormsAndCeilingsAreReadAsWritten) {
  struct FormCase {
    const char* text;
    bool read;
    Form form;
  };
  const FormCase forms[] = {
      {"event", true, Form::kEvent}, {"bed", true, Form::kBed},
      {"beat", true, Form::kBeat},   {"Bed", false, Form::kEvent},
      {"", false, Form::kEvent},     {"beds", false, Form::kEvent},
  };
  for (const FormCase& c : forms) {
    Form form = Form::kEvent;
    std::string error;
    EXPECT_EQ(parseForm(c.text, &form, &error), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(form, c.form) << c.text;
      EXPECT_EQ(formName(form), std::string(c.text));
    } else {
      EXPECT_NE(error.find("is no form"), std::string::npos) << error;
    }
  }
  struct CeilingCase {
    const char* text;
    bool read;
    double perSecond;
    bool bytes;
  };
  const CeilingCase ceilings[] = {
      {"200", true, 200, false},    {"0.5", true, 0.5, false},
      {"12MB", true, 12e6, true},   {"1.5GB", true, 1.5e9, true},
      {"800kB", true, 800e3, true}, {"800KB", true, 800e3, true},
      {"64B", true, 64, true},      {"0", false, 0, false},
      {"-5", false, 0, false},      {"+5", false, 0, false},
      {"", false, 0, false},        {"MB", false, 0, false},
      {"5 MB", false, 0, false},    {"5mb", false, 0, false},
      {"nan", false, 0, false},     {"inf", false, 0, false},
      {"1e13", false, 0, false},    {"5Mbit", false, 0, false},
  };
  for (const CeilingCase& c : ceilings) {
    Ceiling ceiling;
    std::string error;
    EXPECT_EQ(parseCeiling(c.text, &ceiling, &error), c.read) << c.text;
    if (c.read) {
      EXPECT_DOUBLE_EQ(ceiling.perSecond, c.perSecond) << c.text;
      EXPECT_EQ(ceiling.bytes, c.bytes) << c.text;
    } else {
      EXPECT_NE(error.find("is no ceiling"), std::string::npos) << error;
    }
  }
}

// The rate is what the last second held: it rises with its traffic, falls
// to none within a second of its end, and counts each sample for the
// packets it stands for.
TEST(FormsTest, TheRateIsTheLastSecondsTraffic) {
  TrafficRate rate;
  EXPECT_EQ(rate.packetsPerSecond(0), 0);
  // 100 packets a second of 1,000 bytes, for two seconds.
  for (std::int64_t at = 0; at < 2000000; at += 10000) rate.add(at, 1, 1000);
  EXPECT_NEAR(rate.packetsPerSecond(2000000), 100, 13);
  EXPECT_NEAR(rate.bytesPerSecond(2000000), 100000, 13000);
  // Half a second of silence: the older half of the second is left.
  EXPECT_NEAR(rate.packetsPerSecond(2500000), 50, 13);
  // More than a second after the last: none.
  EXPECT_EQ(rate.packetsPerSecond(3125000), 0);
  EXPECT_EQ(rate.bytesPerSecond(3125000), 0);
  // Hours later, a sample standing for 512 packets.
  rate.add(10800000000, 512, 128);
  EXPECT_NEAR(rate.packetsPerSecond(10800000001), 512, 1e-9);
  // A stamp from before the latest counts at the latest.
  rate.add(5, 8, 0);
  EXPECT_NEAR(rate.packetsPerSecond(10800000001), 520, 1e-9);
  EXPECT_EQ(rate.packetsPerSecond(10801000000), 0);
}

// None is silent, the ceiling full, and a hundredfold more traffic is
// heard as much louder or faster, not flattened.
TEST(FormsTest, TrafficIsPlacedOnALogarithmicScaleUpToTheCeiling) {
  const Ceiling ceiling{1000, false};
  struct Case {
    double rate;
    double share;
    int expression;
    std::int64_t beatMicros;  // at 8 beats a second at most
  };
  const Case cases[] = {
      {0, 0, 0, 2000000},           {-1, 0, 0, 2000000},
      {0.01, 0.00144, 24, 1992030},  // the least traffic is still heard
      {1, 0.10033, 34, 1514336},    {10, 0.34708, 60, 764018},
      {100, 0.66801, 93, 313809},   {1000, 1, 127, 125000},
      {1e6, 1, 127, 125000},  // past the ceiling: full
  };
  double lastShare = -1;
  for (const Case& c : cases) {
    const double share = ceilingShare(c.rate, ceiling);
    EXPECT_NEAR(share, c.share, 1e-5) << c.rate;
    EXPECT_EQ(bedExpression(share), c.expression) << c.rate;
    EXPECT_NEAR(beatMicros(share, 8), c.beatMicros, 1) << c.rate;
    if (c.rate >= 0) {
      EXPECT_GE(share, lastShare) << c.rate;
      lastShare = share;
    }
  }
  EXPECT_GT(bedExpression(ceilingShare(100, ceiling)) -
                bedExpression(ceilingShare(1, ceiling)),
            50);
  // Bytes a second place the same way.
  EXPECT_NEAR(ceilingShare(12e6, Ceiling{12e6, true}), 1, 1e-12);
  // A fastest beat slower than the slowest tick is the slowest tick.
  EXPECT_EQ(beatMicros(1, 0.1), kSlowestBeatMicros);
}

}  // namespace
}  // namespace wiretune
