/*
 * Checks FanOutOutput with fakes that write their calls into one shared log, so a single
 * comparison shows both which outputs were reached and in what order. fanOut() builds the object
 * under test from pairs of a name and an optional close failure. Port queries and descriptions are
 * not logged; their return values are checked instead.
 */
#include "midi/fanout_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wiretune {
namespace {

using ::testing::ElementsAre;

// Writes every call into a log shared by all fakes of a test, and can be
// made to fail its close.
class FakeOutput : public MidiOutput {
 public:
  FakeOutput(std::string name, std::vector<std::string>& log,
             const char* closeFailure = nullptr)
      : name_(std::move(name)), log_(log), closeFailure_(closeFailure) {}

  void openPort(unsigned int port) override {
    log_.push_back(name_ + " open " + std::to_string(port));
  }
  void openVirtualPort(const std::string& portName) override {
    log_.push_back(name_ + " virtual " + portName);
  }
  // The length of the name serves as the port count, so "jack" reports 4.
  unsigned int portCount() override { return name_.size(); }
  std::string portName(unsigned int port) override {
    return name_ + " port " + std::to_string(port);
  }
  void sendMessage(const MidiMessage& message) override {
    log_.push_back(name_ + " send " + std::to_string(message.size()));
  }
  void close() override {
    log_.push_back(name_ + " close");
    // Thrown after the call is logged, so a failing close still shows in the log.
    if (closeFailure_) throw OutputError(closeFailure_);
  }
  std::string describe() override { return name_; }

 private:
  std::string name_;
  // Held by reference, so each test declares its log before the output, which is then destroyed
  // first.
  std::vector<std::string>& log_;
  // Null makes close() succeed; otherwise this is the text of the error thrown.
  const char* closeFailure_;
};

// The fakes keep the order of the pairs, which decides both the forwarding order and which one
// answers for the ports.
FanOutOutput fanOut(std::vector<std::string>& log,
                    std::vector<std::pair<std::string, const char*>> fakes) {
  std::vector<std::unique_ptr<MidiOutput>> outputs;
  for (auto& [name, closeFailure] : fakes) {
    outputs.push_back(std::make_unique<FakeOutput>(name, log, closeFailure));
  }
  return FanOutOutput(std::move(outputs));
}

TEST(FanOutOutputTest, ForwardsEveryCallToEachOutputInOrder) {
  std::vector<std::string> log;
  FanOutOutput output = fanOut(log, {{"port", nullptr}, {"file", nullptr}});
  output.openPort(2);
  output.openVirtualPort("wiretune");
  output.sendMessage({0x90, 0x40, 0x7F});
  output.sendMessage({0xC0, 0x05});
  output.close();
  EXPECT_THAT(log, ElementsAre("port open 2", "file open 2",
                               "port virtual wiretune", "file virtual wiretune",
                               "port send 3", "file send 3", "port send 2",
                               "file send 2", "port close", "file close"));
}

TEST(FanOutOutputTest, PortsComeFromTheFirstOutput) {
  std::vector<std::string> log;
  FanOutOutput output = fanOut(log, {{"jack", nullptr}, {"file", nullptr}});
  EXPECT_EQ(output.portCount(), 4u);
  // The name in the answer shows which fake gave it.
  EXPECT_EQ(output.portName(1), "jack port 1");
  EXPECT_EQ(output.describe(), "jack and file");

  // With no outputs there is no first one to ask, so the count must be 0 and the description
  // empty.
  FanOutOutput empty = fanOut(log, {});
  EXPECT_EQ(empty.portCount(), 0u);
  EXPECT_EQ(empty.describe(), "");
}

TEST(FanOutOutputTest, ClosesEveryOutputThenRethrowsTheFirstFailure) {
  std::vector<std::string> log;
  FanOutOutput output =
      fanOut(log, {{"a", "a failed"}, {"b", nullptr}, {"c", "c failed"}});
  try {
    output.close();
    FAIL() << "expected OutputError";
  } catch (const OutputError& error) {
    // The third output throws "c failed" as well, but only the first failure may come out.
    EXPECT_STREQ(error.what(), "a failed");
  }
  EXPECT_THAT(log, ElementsAre("a close", "b close", "c close"));
}

}  // namespace
}  // namespace wiretune
