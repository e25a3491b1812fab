// The hex dump's text conversion, each path on its own and through the
// packet printer into a discarding stream, on buffers the size of a large
// frame (in cache, as a packet read just before is).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "packet/hex_text.h"
#include "packet/packet_printer.h"
#include "testing/null_stage.h"

namespace wiretune {
namespace {

// The odd factor 131 takes each run of 256 bytes through all 256 values, and i / 256 shifts every
// run by one from the last: byte 1 is 131, byte 2 is 6 (262 - 256), byte 256 is 1 where byte 0 is
// 0.
std::vector<std::uint8_t> someBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
  }
  return bytes;
}

template <void (*Encode)(const std::uint8_t*, std::size_t, char*)>
void BM_HexText(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes =
      someBytes(static_cast<std::size_t>(state.range(0)));
  // Three characters a byte and one over: 4543 for 1514 bytes.
  std::vector<char> text(3 * bytes.size() + 1);
  for (auto _ : state) {
    Encode(bytes.data(), bytes.size(), text.data());
    // Nothing reads the text, so this keeps the compiler from treating its writes as dead.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK_TEMPLATE(BM_HexText, hex_text::encodeScalar)->Arg(64)->Arg(1514);

void BM_HexTextSsse3(benchmark::State& state) {
  // Asked before the encoder runs, as an instruction the processor lacks would kill the whole
  // benchmark run. SkipWithError does not leave the function, hence the return.
  if (!hex_text::ssse3Available()) {
    state.SkipWithError("this processor has no SSSE3");
    return;
  }
  // Runs the timing loop on this benchmark's own state, so its Arg sizes reach range(0) there.
  BM_HexText<hex_text::encodeSsse3>(state);
}
BENCHMARK(BM_HexTextSsse3)->Arg(64)->Arg(1514);

void BM_HexTextAvx2(benchmark::State& state) {
  if (!hex_text::avx2Available()) {
    state.SkipWithError("this processor has no AVX2");
    return;
  }
  BM_HexText<hex_text::encodeAvx2>(state);
}
BENCHMARK(BM_HexTextAvx2)->Arg(64)->Arg(1514);

void BM_HexTextAvx512(benchmark::State& state) {
  if (!hex_text::avx512Available()) {
    state.SkipWithError("this processor has no AVX-512 VBMI");
    return;
  }
  BM_HexText<hex_text::encodeAvx512>(state);
}
BENCHMARK(BM_HexTextAvx512)->Arg(64)->Arg(1514);

void BM_HexDumpWrite(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes =
      someBytes(static_cast<std::size_t>(state.range(0)));
  // Declared before the stream, which keeps a pointer to it.
  NullStreamBuf sink;
  std::ostream out(&sink);
  PacketPrinter printer(out);
  for (auto _ : state) {
    printer.hex(bytes.data(), bytes.size());
  }
  // Counts input bytes, not characters printed, so the rate compares directly with BM_HexText's.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_HexDumpWrite)->Arg(64)->Arg(1514);

}  // namespace
}  // namespace wiretune
