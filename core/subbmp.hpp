// The 512-bit sub-bitmap of which every sparse bitmap is built: a 64-byte
// block in the dense bit order, numbered by its slot (bit >> 9).  One scan
// kernel serves every family that walks sub-bitmaps.
//
// A sub-bitmap is scanned a machine word at a time, read big-endian, so a
// leading-zero count gives the lowest bit number of a word and a
// trailing-zero count the highest.
#pragma once

#include "core/count.hpp"
#include "core/search.hpp"

namespace bitslab {

inline constexpr u32 subbmp_bits = 512;
inline constexpr u32 subbmp_bytes = 64;

constexpr u32 slot_of(u32 bit) { return bit >> 9; }
constexpr u32 pos_in_slot(u32 bit) { return bit & 511; }
constexpr u32 first_bit_of(u32 slot) { return slot << 9; }

#if UINTPTR_MAX > 0xFFFFFFFFu
using scan_word = u64;
inline scan_word load_scan_word(const u8 *p) { return load_be64(p); }
inline u32 leading_zeros(u64 w) { return static_cast<u32>(__builtin_clzll(w)); }
inline u32 trailing_zeros(u64 w) { return static_cast<u32>(__builtin_ctzll(w)); }
#else
// A 32-bit target has no 64-bit counts in one instruction.
using scan_word = u32;
inline scan_word load_scan_word(const u8 *p) { return load_be32(p); }
inline u32 leading_zeros(u32 w) { return static_cast<u32>(__builtin_clz(w)); }
inline u32 trailing_zeros(u32 w) { return static_cast<u32>(__builtin_ctz(w)); }
#endif

inline constexpr u32 scan_word_bits = 8 * sizeof(scan_word);
inline constexpr u32 subbmp_words = subbmp_bits / scan_word_bits;

// Word k of a sub-bitmap; Clear = true complements it, so that the clear
// bits are the hits.
template <bool Clear>
__attribute__((always_inline)) inline scan_word subbmp_word(const u8 *sub, u32 k) {
  const scan_word w = load_scan_word(sub + sizeof(scan_word) * k);
  return Clear ? ~w : w;
}

// The lowest hit at or after position p (0 .. 511) of a sub-bitmap, or
// subbmp_bits when there is none.
template <bool Clear>
__attribute__((always_inline)) inline u32 scan_up(const u8 *sub, u32 p) {
  u32 k = p / scan_word_bits;
  scan_word w = subbmp_word<Clear>(sub, k) & (~scan_word{0} >> (p % scan_word_bits));
  while (w == 0) {
    if (++k == subbmp_words) return subbmp_bits;
    w = subbmp_word<Clear>(sub, k);
  }
  return k * scan_word_bits + leading_zeros(w);
}

// The highest set bit at or below position p of a sub-bitmap, or
// subbmp_bits when there is none.
__attribute__((always_inline)) inline u32 scan_down(const u8 *sub, u32 p) {
  u32 k = p / scan_word_bits;
  scan_word w = subbmp_word<false>(sub, k) & (~scan_word{0} << (scan_word_bits - 1 - p % scan_word_bits));
  while (w == 0) {
    if (k-- == 0) return subbmp_bits;
    w = subbmp_word<false>(sub, k);
  }
  return k * scan_word_bits + scan_word_bits - 1 - trailing_zeros(w);
}

// The set (or clear) bit with exactly n such bits below it, n below their count.
template <bool Clear>
inline u32 nth_in_subbmp(const u8 *sub, u32 n) {
  return static_cast<u32>(dense::nth_from<Clear>(sub, subbmp_bits / 32, static_cast<int>(n)));
}

inline u32 subbmp_bitcount(const u8 *sub) { return dense::bitcount(sub, subbmp_bytes); }

inline bool subbmp_is_zero(const u8 *s) {
  u64 any = 0;
  for (u32 i = 0; i < subbmp_bytes; i += 8) any |= load64(s + i);
  return any == 0;
}

}  // namespace bitslab
