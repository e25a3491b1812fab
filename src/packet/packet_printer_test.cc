#include "packet/packet_printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "packet/hex_text.h"

namespace wiretune {
namespace {

std::string printfDump(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char piece[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(piece, sizeof piece, "%.2x ", byte);
    text += piece;
  }
  return text;
}

TEST(PacketPrinterTest, MatchesPrintfForEveryByteAcrossManyBufferFills) {
  // Over a megabyte, written in odd-sized pieces, so the buffer fills and
  // drains mid-piece many times.
  std::vector<std::uint8_t> bytes(1 << 20 | 77);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
  }
  std::ostringstream out;
  PacketPrinter printer(out);
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 9973);
    printer.hex(bytes.data() + done, piece);
    done += piece;
  }
  printer.flush();
  EXPECT_EQ(out.str(), printfDump(bytes));
}

TEST(PacketPrinterTest, NothingReachesTheStreamBeforeFlush) {
  std::ostringstream out;
  PacketPrinter printer(out);
  const std::uint8_t bytes[] = {0x00, 0xab, 0x0f};
  printer.hex(bytes, 3);
  EXPECT_EQ(out.str(), "");
  printer.flush();
  EXPECT_EQ(out.str(), "00 ab 0f ");
}

// Printed bytes leave the line open: the next line must start on its own;
// a line ends it; printing no bytes changes nothing.
TEST(PacketPrinterTest, KnowsWhetherTheNextLineMustStartAnew) {
  struct Case {
    const char* steps;  // h: three bytes, 0: none, l: a line
    bool midLine;
  };
  const Case cases[] = {{"", false},   {"h", true},    {"0", false},
                        {"hl", false}, {"hl0", false}, {"lh", true},
                        {"h0", true}};
  const std::uint8_t bytes[] = {0x00, 0xab, 0x0f};
  for (const Case& c : cases) {
    std::ostringstream out;
    PacketPrinter printer(out);
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'l') printer.line("x\n", 2);
      if (*step == 'h' || *step == '0')
        printer.hex(bytes, *step == 'h' ? 3 : 0);
    }
    EXPECT_EQ(printer.midLine(), c.midLine) << c.steps;
  }
}

// Every byte value at every position of a 16-, 32- and 64-byte block, every
// length up to three 64-byte blocks and a tail, from every alignment: and
// never more than the one spare byte written past the text.
void expectEncoderMatchesPrintf(hex_text::Encoder encode) {
  std::vector<std::uint8_t> all(256 + 128);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  }
  for (std::size_t offset = 0; offset < 64; ++offset) {
    std::vector<std::uint8_t> bytes(all.begin() + offset, all.end());
    std::vector<std::size_t> counts = {bytes.size()};
    for (std::size_t count = 0; count <= 200; ++count) counts.push_back(count);
    for (std::size_t count : counts) {
      std::vector<std::uint8_t> piece(bytes.begin(), bytes.begin() + count);
      std::string text(3 * count + 8, '#');
      encode(piece.data(), count, text.data() + 1);
      EXPECT_EQ(text.substr(0, 1), "#");
      EXPECT_EQ(text.substr(1, 3 * count), printfDump(piece))
          << "offset " << offset << ", " << count << " bytes";
      EXPECT_EQ(text.substr(3 * count + 2), "######");
    }
  }
}

TEST(HexTextTest, ScalarPathMatchesPrintf) {
  expectEncoderMatchesPrintf(hex_text::encodeScalar);
}

TEST(HexTextTest, Ssse3PathMatchesPrintf) {
  if (!hex_text::ssse3Available()) {
    GTEST_SKIP() << "this processor has no SSSE3";
  }
  expectEncoderMatchesPrintf(hex_text::encodeSsse3);
}

TEST(HexTextTest, Avx2PathMatchesPrintf) {
  if (!hex_text::avx2Available()) {
    GTEST_SKIP() << "this processor has no AVX2";
  }
  expectEncoderMatchesPrintf(hex_text::encodeAvx2);
}

TEST(HexTextTest, Avx512PathMatchesPrintf) {
  if (!hex_text::avx512Available()) {
    GTEST_SKIP() << "this processor has no AVX-512 VBMI";
  }
  expectEncoderMatchesPrintf(hex_text::encodeAvx512);
}

}  // namespace
}  // namespace wiretune
