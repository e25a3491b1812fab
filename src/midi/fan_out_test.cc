#include "midi/fan_out.h"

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
// made to fail a send or its close.
class FakeOutput : public MidiSink {
 public:
  FakeOutput(std::string name, std::vector<std::string>& log,
             const char* closeFailure = nullptr)
      : name_(std::move(name)), log_(log), closeFailure_(closeFailure) {}

  bool failSend = false;

  void send(const MidiMessage& message) override {
    log_.push_back(name_ + " send " + std::to_string(message.size()));
    if (failSend) throw OutputError(name_ + " failed");
  }
  bool close(std::string* error) override {
    log_.push_back(name_ + " close");
    if (!closeFailure_) return true;
    *error = closeFailure_;
    return false;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  const char* closeFailure_;
};

FanOut fanOut(std::vector<std::string>& log,
              std::vector<std::pair<std::string, const char*>> fakes) {
  FanOut output;
  for (auto& [name, closeFailure] : fakes) {
    output.add(std::make_unique<FakeOutput>(name, log, closeFailure));
  }
  return output;
}

TEST(FanOutTest, ForwardsEveryCallToEachOutputInOrder) {
  std::vector<std::string> log;
  FanOut output = fanOut(log, {{"port", nullptr}, {"file", nullptr}});
  output.send({0x90, 0x40, 0x7F});
  output.send({0xC0, 0x05});
  std::string error;
  EXPECT_TRUE(output.close(&error));
  EXPECT_THAT(log, ElementsAre("port send 3", "file send 3", "port send 2",
                               "file send 2", "port close", "file close"));
}

// After an output fails, the others can still be told to stop what sounds;
// the one that failed hears nothing more, but is closed with the rest.
TEST(FanOutTest, AnOutputThatFailedIsLeftOut) {
  std::vector<std::string> log;
  FanOut output;
  auto failing = std::make_unique<FakeOutput>("port", log);
  FakeOutput& port = *failing;
  output.add(std::make_unique<FakeOutput>("file", log));
  output.add(std::move(failing));
  output.add(std::make_unique<FakeOutput>("picture", log));
  port.failSend = true;
  EXPECT_THROW(output.send({0x90, 0x40, 0x7F}), OutputError);
  output.send({0x80, 0x40, 0x28});
  std::string error;
  EXPECT_TRUE(output.close(&error));
  EXPECT_THAT(log, ElementsAre("file send 3", "port send 3", "file send 3",
                               "picture send 3", "file close", "port close",
                               "picture close"));
}

TEST(FanOutTest, ClosesEveryOutputAndReportsEachFailure) {
  std::vector<std::string> log;
  FanOut output =
      fanOut(log, {{"a", "a failed"}, {"b", nullptr}, {"c", "c failed"}});
  std::string error;
  EXPECT_FALSE(output.close(&error));
  EXPECT_EQ(error, "a failed; c failed");
  EXPECT_THAT(log, ElementsAre("a close", "b close", "c close"));
}

}  // namespace
}  // namespace wiretune
