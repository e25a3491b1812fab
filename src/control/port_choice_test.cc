/*
 * Checks the choice of a port against a fixed list of three names, then the printed list, the
 * pass-through test and an empty port list. The names overlap on purpose: "synth" fits two of
 * them, "ab" one.
 */
#include "control/port_choice.h"

#include <gtest/gtest.h>

namespace wiretune {
namespace {

TEST(PortChoiceTest, NumbersExactNamesAndUniqueParts) {
  const std::vector<std::string> ports = {
      "Midi Through:Midi Through Port-0 14:0", "synth-a:in", "synth-ab:in"};
  struct Case {
    const char* wanted;
    std::optional<unsigned int> port;
    const char* problemStart;
  };
  const Case cases[] = {
      {"0", 0u, ""},
      {"2", 2u, ""},
      {"3", std::nullopt, "there is no MIDI output port 3;"},
      {"99999999999999999999999", std::nullopt, "there is no MIDI output"},
      {"synth-a:in", 1u, ""},  // exact wins over the longer name it is in
      {"ab", 2u, ""},
      {"Through", 0u, ""},
      {"synth", std::nullopt, "several MIDI output ports are named like"},
      {"piano", std::nullopt, "no MIDI output port is named like 'piano'"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(choosePort(c.wanted, ports, &error), c.port) << c.wanted;
    // Searching backwards from position 0 can match only at the start. An empty problemStart
    // matches there too, so rows that find a port pass this check.
    EXPECT_EQ(error.rfind(c.problemStart, 0), 0u) << error;
    if (!c.port) {
      // The middle port is looked for because the listing has no newline after its last one.
      EXPECT_NE(error.find("  1: synth-a:in\n"), std::string::npos) << error;
    }
  }
}

TEST(PortChoiceTest, ListsAndPassThroughPorts) {
  EXPECT_EQ(portListText({"a", "b"}), "0: a\n1: b\n");
  EXPECT_TRUE(isPassThroughPort("Midi Through:Midi Through Port-0 14:0"));
  EXPECT_FALSE(isPassThroughPort("FLUID Synth (123):Synth input port"));
  std::string error;
  EXPECT_EQ(choosePort("x", {}, &error), std::nullopt);
  EXPECT_NE(error.find("there are no output ports"), std::string::npos);
}

}  // namespace
}  // namespace wiretune
