/*
 * Checks HexDump against a plain snprintf rendering, and that short output waits for flush.
 */
#include "sonify/hex_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace wiretune {
namespace {

std::string printfDump(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Two digits, a blank and the NUL fill it exactly.
  char piece[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(piece, sizeof piece, "%.2x ", byte);
    text += piece;
  }
  return text;
}

TEST(HexDumpTest, MatchesPrintfForEveryByteAcrossManyBufferFills) {
  // Over a megabyte, written in odd-sized pieces, so the buffer fills and
  // drains mid-piece many times.
  std::vector<std::uint8_t> bytes(1 << 20 | 77);
  // 131 is odd, so each full run of 256 indices yields every byte value once; i / 256 shifts the
  // sequence between runs.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
  }
  std::ostringstream out;
  HexDump dump(out);
  for (std::size_t done = 0; done < bytes.size();) {
    // The last of the 106 pieces is the 1,488 bytes left of 1,048,653.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 9973);
    dump.write(bytes.data() + done, piece);
    done += piece;
  }
  dump.flush();
  EXPECT_EQ(out.str(), printfDump(bytes));
}

TEST(HexDumpTest, NothingReachesTheStreamBeforeFlush) {
  std::ostringstream out;
  HexDump dump(out);
  const std::uint8_t bytes[] = {0x00, 0xab, 0x0f};
  dump.write(bytes, 3);
  EXPECT_EQ(out.str(), "");
  dump.flush();
  EXPECT_EQ(out.str(), "00 ab 0f ");
}

}  // namespace
}  // namespace wiretune
