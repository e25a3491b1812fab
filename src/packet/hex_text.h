// Bytes as hexadecimal text, "%.2x " per byte: two lower-case digits and a
// blank, with no terminator.
//
// The SSSE3 path turns 16 bytes at a time into 48 characters with
// byte shuffles (PSHUFB):
//   1. Each half-byte indexes a 16-entry table of digit characters held in a
//      register: one shuffle gives the 16 high digits, one the 16 low ones.
//   2. Interleaving the two gives digit pairs: bytes 0-7 in one register,
//      bytes 8-15 in another, and bytes 4-11 in a third (PALIGNR of the two).
//   3. Each 16-character piece of the output needs only bytes from one of
//      those registers, so one shuffle per piece puts every digit where its
//      text goes and leaves a zero at every third position, which an OR
//      turns into the blank.
// With AVX2 the same steps run on 32 bytes at a time. AVX-512 VBMI shuffles
// bytes across a whole 64-byte register and from two registers at once, so
// there each 64-byte piece of the text of 64 bytes is one shuffle of their
// high and low digits, with the blanks masked in. Processors with none of
// these take the scalar path, which copies one four-byte table entry per
// byte. All paths give exactly the same text.
#ifndef WIRETUNE_PACKET_HEX_TEXT_H_
#define WIRETUNE_PACKET_HEX_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WIRETUNE_HEX_TEXT_X86 1
#endif

namespace wiretune {
namespace hex_text {

// Every function below writes 3 * count characters to `out` and may write
// one byte more: `out` needs room for 3 * count + 1.

// Each entry holds the text of one byte, two digits and a blank, in its
// first three bytes, so a byte becomes text with one load and one store.
struct Table {
  std::array<std::array<char, 4>, 256> text;
  constexpr Table() : text() {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int byte = 0; byte < 256; ++byte) {
      text[byte] = {kDigits[byte >> 4], kDigits[byte & 15], ' ', '\0'};
    }
  }
};

inline constexpr Table kTable;

inline void encodeScalar(const std::uint8_t* bytes, std::size_t count,
                         char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out, kTable.text[bytes[i]].data(), 4);
    out += 3;
  }
}

#ifdef WIRETUNE_HEX_TEXT_X86

// For each of the three 16-character pieces of 16 bytes' text: where each
// character comes from in that piece's register of digit pairs (negative:
// nowhere, a zero), and the blanks that fill those zeros.
struct SpreadMasks {
  alignas(16) std::int8_t source[3][16];
  alignas(16) std::int8_t blanks[3][16];
  constexpr SpreadMasks() : source(), blanks() {
    // The first byte whose pair each piece's register starts with.
    constexpr int kFirstByte[3] = {0, 4, 8};
    for (int piece = 0; piece < 3; ++piece) {
      for (int i = 0; i < 16; ++i) {
        const int position = piece * 16 + i;
        const int byte = position / 3;
        const int digit = position % 3;  // 0 high, 1 low, 2 the blank
        const bool blank = digit == 2;
        source[piece][i] = static_cast<std::int8_t>(
            blank ? -1 : 2 * (byte - kFirstByte[piece]) + digit);
        blanks[piece][i] = blank ? ' ' : 0;
      }
    }
  }
};

inline constexpr SpreadMasks kSpreadMasks;

__attribute__((target("ssse3"))) inline void encodeSsse3(
    const std::uint8_t* bytes, std::size_t count, char* out) {
  const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  const __m128i lowHalf = _mm_set1_epi8(0x0f);
  __m128i source[3];
  __m128i blanks[3];
  for (int piece = 0; piece < 3; ++piece) {
    source[piece] = _mm_load_si128(
        reinterpret_cast<const __m128i*>(kSpreadMasks.source[piece]));
    blanks[piece] = _mm_load_si128(
        reinterpret_cast<const __m128i*>(kSpreadMasks.blanks[piece]));
  }
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    const __m128i in =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
    const __m128i high =
        _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(in, 4), lowHalf));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(in, lowHalf));
    const __m128i pairs0 = _mm_unpacklo_epi8(high, low);        // bytes 0-7
    const __m128i pairs2 = _mm_unpackhi_epi8(high, low);        // bytes 8-15
    const __m128i pairs1 = _mm_alignr_epi8(pairs2, pairs0, 8);  // bytes 4-11
    __m128i* target = reinterpret_cast<__m128i*>(out + 3 * done);
    _mm_storeu_si128(
        target, _mm_or_si128(_mm_shuffle_epi8(pairs0, source[0]), blanks[0]));
    _mm_storeu_si128(
        target + 1,
        _mm_or_si128(_mm_shuffle_epi8(pairs1, source[1]), blanks[1]));
    _mm_storeu_si128(
        target + 2,
        _mm_or_si128(_mm_shuffle_epi8(pairs2, source[2]), blanks[2]));
  }
  encodeScalar(bytes + done, count - done, out + 3 * done);
}

// The same steps on 32 bytes at a time. AVX2 shuffles within each 128-bit
// half, so each half turns its 16 bytes into three 16-character pieces just
// as above, and the pieces are put in order as they are stored.
__attribute__((target("avx2"))) inline void encodeAvx2(
    const std::uint8_t* bytes, std::size_t count, char* out) {
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
                    'c', 'd', 'e', 'f'));
  const __m256i lowHalf = _mm256_set1_epi8(0x0f);
  __m256i source[3];
  __m256i blanks[3];
  for (int piece = 0; piece < 3; ++piece) {
    source[piece] = _mm256_broadcastsi128_si256(_mm_load_si128(
        reinterpret_cast<const __m128i*>(kSpreadMasks.source[piece])));
    blanks[piece] = _mm256_broadcastsi128_si256(_mm_load_si128(
        reinterpret_cast<const __m128i*>(kSpreadMasks.blanks[piece])));
  }
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const __m256i in =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + done));
    const __m256i high = _mm256_shuffle_epi8(
        digits, _mm256_and_si256(_mm256_srli_epi16(in, 4), lowHalf));
    const __m256i low =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(in, lowHalf));
    const __m256i pairs0 = _mm256_unpacklo_epi8(high, low);
    const __m256i pairs2 = _mm256_unpackhi_epi8(high, low);
    const __m256i pairs1 = _mm256_alignr_epi8(pairs2, pairs0, 8);
    // Each holds one piece of the first 16 bytes' text in its low half and
    // the same piece of the next 16 bytes' text in its high half.
    const __m256i piece0 =
        _mm256_or_si256(_mm256_shuffle_epi8(pairs0, source[0]), blanks[0]);
    const __m256i piece1 =
        _mm256_or_si256(_mm256_shuffle_epi8(pairs1, source[1]), blanks[1]);
    const __m256i piece2 =
        _mm256_or_si256(_mm256_shuffle_epi8(pairs2, source[2]), blanks[2]);
    __m256i* target = reinterpret_cast<__m256i*>(out + 3 * done);
    _mm256_storeu_si256(target,
                        _mm256_permute2x128_si256(piece0, piece1, 0x20));
    _mm256_storeu_si256(target + 1,
                        _mm256_permute2x128_si256(piece2, piece0, 0x30));
    _mm256_storeu_si256(target + 2,
                        _mm256_permute2x128_si256(piece1, piece2, 0x31));
  }
  encodeSsse3(bytes + done, count - done, out + 3 * done);
}

// For each of the three 64-character pieces of 64 bytes' text: where each
// character comes from (below 64: the high digit of that byte; from 64: the
// low digit of byte - 64), and which characters are blanks.
struct WideSpreadMasks {
  alignas(64) std::uint8_t source[3][64];
  std::uint64_t blanks[3];
  constexpr WideSpreadMasks() : source(), blanks() {
    for (int piece = 0; piece < 3; ++piece) {
      for (int i = 0; i < 64; ++i) {
        const int position = piece * 64 + i;
        const int byte = position / 3;
        const int digit = position % 3;
        source[piece][i] =
            static_cast<std::uint8_t>(digit == 1 ? 64 + byte : byte);
        if (digit == 2) blanks[piece] |= std::uint64_t{1} << i;
      }
    }
  }
};

inline constexpr WideSpreadMasks kWideSpreadMasks;

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void encodeAvx512(
    const std::uint8_t* bytes, std::size_t count, char* out) {
  // The 16 digits four times over: a byte shuffle indexes all 64 entries.
  // (The masked forms of these intrinsics, with every lane selected, spare
  // GCC 12's false warning about the unmasked ones.)
  constexpr __mmask64 kAll = ~__mmask64{0};
  const __m512i digits = _mm512_maskz_broadcast_i32x4(
      0xffff, _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                            'a', 'b', 'c', 'd', 'e', 'f'));
  const __m512i lowHalf = _mm512_set1_epi8(0x0f);
  const __m512i blank = _mm512_set1_epi8(' ');
  __m512i source[3];
  __mmask64 blanks[3];
  for (int piece = 0; piece < 3; ++piece) {
    source[piece] = _mm512_load_si512(kWideSpreadMasks.source[piece]);
    blanks[piece] = kWideSpreadMasks.blanks[piece];
  }
  std::size_t done = 0;
  for (; done + 64 <= count; done += 64) {
    const __m512i in = _mm512_loadu_si512(bytes + done);
    const __m512i high = _mm512_maskz_permutexvar_epi8(
        kAll, _mm512_and_si512(_mm512_srli_epi16(in, 4), lowHalf), digits);
    const __m512i low = _mm512_maskz_permutexvar_epi8(
        kAll, _mm512_and_si512(in, lowHalf), digits);
    char* target = out + 3 * done;
    for (int piece = 0; piece < 3; ++piece) {
      const __m512i text = _mm512_mask_mov_epi8(
          _mm512_permutex2var_epi8(high, source[piece], low), blanks[piece],
          blank);
      _mm512_storeu_si512(target + 64 * piece, text);
    }
  }
  encodeAvx2(bytes + done, count - done, out + 3 * done);
}

inline bool ssse3Available() { return __builtin_cpu_supports("ssse3"); }
inline bool avx2Available() { return __builtin_cpu_supports("avx2"); }
inline bool avx512Available() {
  return __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

#else

inline void encodeSsse3(const std::uint8_t* bytes, std::size_t count,
                        char* out) {
  encodeScalar(bytes, count, out);
}
inline void encodeAvx2(const std::uint8_t* bytes, std::size_t count,
                       char* out) {
  encodeScalar(bytes, count, out);
}

inline void encodeAvx512(const std::uint8_t* bytes, std::size_t count,
                         char* out) {
  encodeScalar(bytes, count, out);
}

inline bool ssse3Available() { return false; }
inline bool avx2Available() { return false; }
inline bool avx512Available() { return false; }

#endif  // WIRETUNE_HEX_TEXT_X86

using Encoder = void (*)(const std::uint8_t*, std::size_t, char*);

// The fastest path this processor runs.
inline Encoder bestEncoder() {
  if (avx512Available()) return encodeAvx512;
  if (avx2Available()) return encodeAvx2;
  if (ssse3Available()) return encodeSsse3;
  return encodeScalar;
}

inline void encode(const std::uint8_t* bytes, std::size_t count, char* out) {
  static const Encoder chosen = bestEncoder();
  chosen(bytes, count, out);
}

}  // namespace hex_text
}  // namespace wiretune

#endif  // WIRETUNE_PACKET_HEX_TEXT_H_
