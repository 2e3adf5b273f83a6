// Searches over dense data read as big-endian 32-bit words: bit i is then
// the most significant end of word i / 32 counted downwards, so a
// leading-zero count finds the lowest bit number of a word.  The searches
// see the nwords whole words of the data and nothing after them.
//
// Clear = true looks for clear bits: each word is complemented as it is
// fetched, so one walk serves both.
#pragma once

#include <bitslab/common.h>

#include "core/count.hpp"

namespace bitslab::dense {

template <bool Clear>
inline u32 fetch(const u8 *d, u32 w) {
  u32 v = load_be32(d + 4 * w);
  return Clear ? ~v : v;
}

#ifdef BITSLAB_ASK_AVX2
// The first block of 64 words (256 bytes) at or after w, below nwords, that
// is not all empty for the search, on 32-byte registers.
template <bool Clear>
__attribute__((target("avx2"))) inline u32 skip_empty_blocks_avx2(const u8 *d, u32 w, u32 nwords) {
  const __m256i flip = _mm256_set1_epi32(Clear ? -1 : 0);
  while (w + 64 <= nwords) {
    const u8 *p = d + 4 * w;
    __m256i any = _mm256_setzero_si256();
    for (u32 k = 0; k < 256; k += 32)
      any = _mm256_or_si256(any, _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k)), flip));
    if (!_mm256_testz_si256(any, any)) break;
    w += 64;
  }
  return w;
}
#endif

#if defined(__SSE2__) || defined(BITSLAB_ASK_SSE2)
// The first block of 64 words (256 bytes) at or after w, below nwords, that
// is not all empty for the search, on 16-byte registers.
template <bool Clear>
#ifdef BITSLAB_ASK_SSE2
__attribute__((target("sse2")))
#endif
inline u32
skip_empty_blocks_sse2(const u8 *d, u32 w, u32 nwords) {
  const __m128i flip = _mm_set1_epi32(Clear ? -1 : 0);
  while (w + 64 <= nwords) {
    const u8 *p = d + 4 * w;
    __m128i any = _mm_setzero_si128();
    for (u32 k = 0; k < 256; k += 16)
      any = _mm_or_si128(any, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)), flip));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) break;
    w += 64;
  }
  return w;
}
#endif

// First word at or after w, below nwords, that holds a bit for the search.
template <bool Clear>
inline u32 skip_empty_forward(const u8 *d, u32 w, u32 nwords) {
  const u64 empty = Clear ? ~u64{0} : u64{0};
#ifdef BITSLAB_ASK_AVX2
  if (w + 72 <= nwords && cpu::has_avx2()) {
    // The words before the first 32-byte boundary one at a time, so that no
    // block load straddles two cache lines.
    for (u32 lead = static_cast<u32>(-reinterpret_cast<std::uintptr_t>(d + 4 * w) & 31) / 4; lead > 0; --lead, ++w)
      if (fetch<Clear>(d, w) != 0) return w;
    w = skip_empty_blocks_avx2<Clear>(d, w, nwords);
  }
#endif
#if defined(__SSE2__)
  w = skip_empty_blocks_sse2<Clear>(d, w, nwords);
#else
#ifdef BITSLAB_ASK_SSE2
  if (cpu::has_sse2()) w = skip_empty_blocks_sse2<Clear>(d, w, nwords);
#endif
  // 32 words (128 bytes) at one test while they last, then 8 at a time.
  while (w + 32 <= nwords) {
    const u8 *p = d + 4 * w;
    u64 any = 0;
    for (u32 k = 0; k < 128; k += 8) any |= load64(p + k) ^ empty;
    if (any != 0) break;
    w += 32;
  }
#endif
  while (w + 8 <= nwords) {
    const u8 *p = d + 4 * w;
    if (((load64(p) ^ empty) | (load64(p + 8) ^ empty) | (load64(p + 16) ^ empty) | (load64(p + 24) ^ empty)) != 0)
      break;
    w += 8;
  }
  while (w + 2 <= nwords && load64(d + 4 * w) == empty) w += 2;
  while (w < nwords && fetch<Clear>(d, w) == 0) ++w;
  return w;
}

// Lowest bit >= from that is set (or clear), among the nwords whole words; -1 if none.
template <bool Clear>
inline int find_from(const u8 *d, u32 nwords, int from) {
  if (from < 0) return -1;
  u32 w = static_cast<u32>(from) >> 5;
  if (w >= nwords) return -1;
  u32 v = fetch<Clear>(d, w) & (~0u >> (from & 31));
  if (v == 0) {
    w = skip_empty_forward<Clear>(d, w + 1, nwords);
    if (w >= nwords) return -1;
    v = fetch<Clear>(d, w);
  }
  return static_cast<int>(32 * w + static_cast<u32>(__builtin_clz(v)));
}

// Highest bit <= from that is set (or clear); -1 if none.  A start beyond the
// whole words is taken from the last whole word, so nothing past them is read.
template <bool Clear>
inline int find_prev_from(const u8 *d, u32 nwords, int from) {
  if (from < 0 || nwords == 0) return -1;
  u32 top = 32 * nwords - 1;
  u32 f = static_cast<u32>(from) > top ? top : static_cast<u32>(from);
  int w = static_cast<int>(f >> 5);
  u32 v = fetch<Clear>(d, static_cast<u32>(w)) & (~0u << (31 - (f & 31)));
  while (v == 0) {
    if (--w < 0) return -1;
    if (w >= 1 && load64(d + 4 * (w - 1)) == (Clear ? ~u64{0} : u64{0})) {
      --w;
      continue;
    }
    v = fetch<Clear>(d, static_cast<u32>(w));
  }
  return static_cast<int>(32 * static_cast<u32>(w) + 31 - static_cast<u32>(__builtin_ctz(v)));
}

// The set (or clear) bit with exactly n such bits below it; -1 if none.
template <bool Clear>
inline int nth_from(const u8 *d, u32 nwords, int n) {
  if (n < 0) return -1;
  u32 left = static_cast<u32>(n);
  for (u32 w = 0; w < nwords; ++w) {
    u32 v = fetch<Clear>(d, w);
    u32 c = popcount32(v);
    if (left >= c) {
      left -= c;
      continue;
    }
    // The lowest bit number is the word's most significant bit: drop the
    // `left` highest set bits, then the next one is the answer.
    while (left--) v &= ~(0x80000000u >> __builtin_clz(v));
    return static_cast<int>(32 * w + static_cast<u32>(__builtin_clz(v)));
  }
  return -1;
}

// Calls emit(first_bit, last_bit) for each maximal run of set bits at or
// after from, in order, while emit returns true.  Returns false when emit
// stopped the walk.
template <class Emit>
inline bool for_each_run(const u8 *d, u32 nwords, int from, Emit emit) {
  int s = find_from<false>(d, nwords, from);
  while (s != -1) {
    int e = find_from<true>(d, nwords, s + 1);
    int last = e == -1 ? static_cast<int>(32 * nwords - 1) : e - 1;
    if (!emit(s, last)) return false;
    if (e == -1) break;
    s = find_from<false>(d, nwords, e + 1);
  }
  return true;
}

// Run iteration through a caller-held cursor.  S is the bitmap's size in bits
// for the iterator's bounds; the searches see the nwords whole words.  Clear
// = true iterates runs of clear bits.  The cursor's end is read unsigned, so
// that a negative end ends the iteration, unless SignedEnd, where a negative
// end is taken as it stands and the search starts at end + 2.
template <bool Clear, bool SignedEnd = false>
inline int next_run(const u8 *d, u32 nwords, u32 S, bmp_range *cursor) {
  // A run that reached the last bit, or ended one before it, leaves no run:
  // the bit after a run is of the other kind.
  if (SignedEnd ? static_cast<i64>(cursor->end) >= static_cast<i64>(S) - 2 : static_cast<u32>(cursor->end) >= S - 2)
    return -1;
  int s;
  if (cursor->start == 1 && cursor->end == 0)
    s = find_from<Clear>(d, nwords, 0);
  else
    s = find_from<Clear>(d, nwords, cursor->end + 2);  // end + 1 ended the previous run
  cursor->start = s;
  if (s < 0 || static_cast<u32>(s) > S - 1) return -1;
  int e = find_from<!Clear>(d, nwords, s + 1);
  cursor->end = e == -1 ? static_cast<int>(S - 1) : e - 1;
  return 0;
}

// 1 when no bit above query->start and at or below query->end is set.
inline int is_range_free(const u8 *d, u32 nwords, const bmp_range *query) {
  int from = static_cast<int>(static_cast<u32>(query->start) + 1);
  int b = find_from<false>(d, nwords, from);
  return (b == -1 || b > query->end) ? 1 : 0;
}

}  // namespace bitslab::dense
