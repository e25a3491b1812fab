/*
 * Checks, through gtest's capture of descriptor 2, that output is dropped only during the object's
 * lifetime.
 */
#include "base/quiet_stderr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace wiretune {
namespace {

void writeToFd2(const std::string& text) {
  ASSERT_EQ(::write(STDERR_FILENO, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
}

TEST(QuietStderrTest, SilencesDescriptorTwoOnlyWhileItLives) {
  testing::internal::CaptureStderr();
  writeToFd2("before\n");
  {
    QuietStderr quiet;
    writeToFd2("while quiet\n");
    // Written through stdio rather than straight to the descriptor, since both routes have to be
    // silenced.
    std::fputs("through stdio\n", stderr);
  }
  writeToFd2("after\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "before\nafter\n");
}

}  // namespace
}  // namespace wiretune
