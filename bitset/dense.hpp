// Word-at-a-time kernels over a run of dense bitmap data bytes.
//
// Every dense form of the library (the bitset, the fixed-size types, subbmp,
// and the first part of a two-part sparse value) stores bit i under the mask
// 0x80 >> (i % 8) of byte i / 8.  Read as big-endian 32-bit words, bit i is
// then the most significant end of word i / 32 counted downwards, so a
// leading-zero count finds the lowest bit number of a word.
//
// The kernels take a data pointer and a byte count and never look at a header
// word; the callers decide where the data starts and how many bytes it holds.
// Data may lie at any address: every load and store goes through memcpy.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bitslab/common.h>

namespace bitslab::dense {

using u8 = unsigned char;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

inline u32 load_be32(const u8 *p) {
  u32 w;
  std::memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}

inline u64 load64(const u8 *p) {
  u64 w;
  std::memcpy(&w, p, 8);
  return w;
}

inline void store64(u8 *p, u64 w) { std::memcpy(p, &w, 8); }

// Bits [first, last] of one 32-bit word in the library's bit order (bit 0 is the MSB).
constexpr u32 word_mask(unsigned first, unsigned last) {
  return (~0u >> first) & (~0u << (31 - last));
}

// Bits [first, last] of one byte, first and last counted from the MSB.
constexpr u8 byte_mask(unsigned first, unsigned last) {
  return static_cast<u8>((0xFFu >> first) & (0xFFu << (7 - last)));
}

// ---------------------------------------------------------------------------
// Single bits.

inline bool test_bit(const u8 *d, int bit) {
  return (d[static_cast<u32>(bit) >> 3] & (0x80u >> (bit & 7))) != 0;
}
inline void set_bit(u8 *d, int bit) { d[static_cast<u32>(bit) >> 3] |= static_cast<u8>(0x80u >> (bit & 7)); }
inline void clear_bit(u8 *d, int bit) { d[static_cast<u32>(bit) >> 3] &= static_cast<u8>(~(0x80u >> (bit & 7))); }

// Sets or clears count bits from start: masked edge bytes, whole bytes between.
// Unchecked: the caller keeps the stretch inside the data.
inline void set_range_value(u8 *d, int start, int count, bool value) {
  if (count < 1) return;
  u32 first = static_cast<u32>(start);
  u32 last = first + static_cast<u32>(count) - 1;
  u32 fb = first >> 3, lb = last >> 3;
  if (fb == lb) {
    u8 m = byte_mask(first & 7, last & 7);
    d[fb] = value ? (d[fb] | m) : (d[fb] & static_cast<u8>(~m));
    return;
  }
  u8 mf = byte_mask(first & 7, 7), ml = byte_mask(0, last & 7);
  d[fb] = value ? (d[fb] | mf) : (d[fb] & static_cast<u8>(~mf));
  d[lb] = value ? (d[lb] | ml) : (d[lb] & static_cast<u8>(~ml));
  if (lb > fb + 1) std::memset(d + fb + 1, value ? 0xFF : 0x00, lb - fb - 1);
}

// ---------------------------------------------------------------------------
// Counts.

inline unsigned popcount64(u64 x) {
#if defined(__POPCNT__)
  return static_cast<unsigned>(__builtin_popcountll(x));
#elif defined(__x86_64__)
  // Without the popcnt instruction the builtin is a call into libgcc; the
  // 64-bit SWAR form stays inline.
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
#else
  // Without the popcnt instruction a 32-bit build would call into libgcc;
  // the two-word SWAR form stays inline.
  u32 lo = static_cast<u32>(x), hi = static_cast<u32>(x >> 32);
  lo = lo - ((lo >> 1) & 0x55555555u);
  hi = hi - ((hi >> 1) & 0x55555555u);
  lo = (lo & 0x33333333u) + ((lo >> 2) & 0x33333333u);
  hi = (hi & 0x33333333u) + ((hi >> 2) & 0x33333333u);
  u32 s = ((lo + (lo >> 4)) & 0x0F0F0F0Fu) + ((hi + (hi >> 4)) & 0x0F0F0F0Fu);
  return (s * 0x01010101u) >> 24;
#endif
}

inline unsigned popcount32(u32 x) { return popcount64(x); }

// The bit count of each byte of x, in that byte.
inline u64 byte_bitcounts(u64 x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

// The sum of the eight bytes of x, each at most 128.
inline u32 sum_of_bytes(u64 x) {
  x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull);
  return static_cast<u32>((x * 0x0001000100010001ull) >> 48);
}

#if defined(__x86_64__) && !defined(__POPCNT__)
// What the processor offers beyond the build's baseline, asked with cpuid on
// first use rather than when the library is loaded (nothing runs at load).
// Two threads asking first store the same answer.
struct CpuFeatures {
  bool popcnt, avx2;
};

inline CpuFeatures ask_cpu() {
  CpuFeatures f{false, false};
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.popcnt = (c & bit_POPCNT) != 0;
  // AVX2 also needs the operating system to save the 32-byte registers.
  bool os_saves_ymm = false;
  if ((c & bit_OSXSAVE) != 0) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    os_saves_ymm = (lo & 6) == 6;
  }
  if (os_saves_ymm && __get_cpuid_count(7, 0, &a, &b, &c, &d)) f.avx2 = (b & bit_AVX2) != 0;
  return f;
}

inline CpuFeatures cpu_features() {
  static int known;  // 0: not asked yet; else 1 + popcnt + 2 * avx2
  int k = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (k == 0) {
    CpuFeatures f = ask_cpu();
    k = 1 + (f.popcnt ? 1 : 0) + (f.avx2 ? 2 : 0);
    __atomic_store_n(&known, k, __ATOMIC_RELAXED);
  }
  return CpuFeatures{((k - 1) & 1) != 0, ((k - 1) & 2) != 0};
}

inline bool cpu_has_popcnt() { return cpu_features().popcnt; }
inline bool cpu_has_avx2() { return cpu_features().avx2; }

// The bits of the whole words of d, four popcnt instructions a step.
__attribute__((target("popcnt"))) inline u32 bitcount_words_popcnt(const u8 *d, u32 nbytes) {
  u64 a = 0, b = 0, c = 0, e = 0;
  u32 i = 0;
  for (; i + 32 <= nbytes; i += 32) {
    a += static_cast<u64>(__builtin_popcountll(load64(d + i)));
    b += static_cast<u64>(__builtin_popcountll(load64(d + i + 8)));
    c += static_cast<u64>(__builtin_popcountll(load64(d + i + 16)));
    e += static_cast<u64>(__builtin_popcountll(load64(d + i + 24)));
  }
  for (; i + 8 <= nbytes; i += 8) a += static_cast<u64>(__builtin_popcountll(load64(d + i)));
  return static_cast<u32>(a + b + c + e);
}
#endif

// The bits of one 64-byte block (a sub-bitmap) by byte sums of at most 64,
// folded once: no call and no multiply per word.
__attribute__((always_inline)) inline u32 bitcount_block64(const u8 *d) {
  u64 sums = 0;
  for (u32 k = 0; k < 64; k += 8) sums += byte_bitcounts(load64(d + k));
  return sum_of_bytes(sums);
}

#if defined(__x86_64__) && !defined(__POPCNT__)
// The same with the popcnt instruction, for callers that have checked that
// the processor has it.  Written as an instruction rather than a builtin so
// that it stays inline in code built for the baseline.
__attribute__((always_inline)) inline u32 bitcount_block64_popcnt(const u8 *d) {
  u64 n = 0;
  for (u32 k = 0; k < 64; k += 8) {
    u64 c;
    __asm__("popcntq %1, %0" : "=r"(c) : "r"(load64(d + k)));
    n += c;
  }
  return static_cast<u32>(n);
}
#endif

inline u32 bitcount(const u8 *d, u32 nbytes) {
  u32 n = 0, i = 0;
#if defined(__x86_64__) && !defined(__POPCNT__)
  if (nbytes >= 8 && cpu_has_popcnt()) {
    n = bitcount_words_popcnt(d, nbytes);
    i = nbytes & ~u32{7};
  }
  // Without the popcnt instruction, a block of 16 words is counted into byte
  // sums (at most 128 a byte) that are folded once: no call and no multiply
  // per word, and the compiler runs the block on vector registers.
  for (; i + 128 <= nbytes; i += 128) {
    u64 sums = 0;
    for (u32 k = 0; k < 128; k += 8) sums += byte_bitcounts(load64(d + i + k));
    n += sum_of_bytes(sums);
  }
  // One block of 8 words (a sub-bitmap): byte sums of at most 64.
  if (i + 64 <= nbytes) {
    n += bitcount_block64(d + i);
    i += 64;
  }
#endif
  for (; i + 32 <= nbytes; i += 32)
    n += popcount64(load64(d + i)) + popcount64(load64(d + i + 8)) + popcount64(load64(d + i + 16)) +
         popcount64(load64(d + i + 24));
  for (; i + 8 <= nbytes; i += 8) n += popcount64(load64(d + i));
  for (; i < nbytes; ++i) n += popcount32(d[i]);
  return n;
}

// ---------------------------------------------------------------------------
// Searches.  Clear = true looks for clear bits: each word is complemented as
// it is fetched, so one walk serves both.

template <bool Clear>
inline u32 fetch(const u8 *d, u32 w) {
  u32 v = load_be32(d + 4 * w);
  return Clear ? ~v : v;
}

#if defined(__x86_64__) && !defined(__AVX2__)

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

// First word at or after w, below nwords, that holds a bit for the search.
template <bool Clear>
inline u32 skip_empty_forward(const u8 *d, u32 w, u32 nwords) {
  const u64 empty = Clear ? ~u64{0} : u64{0};
#if defined(__x86_64__) && !defined(__AVX2__)
  if (w + 72 <= nwords && cpu_has_avx2()) {
    // The words before the first 32-byte boundary one at a time, so that no
    // block load straddles two cache lines.
    for (u32 lead = static_cast<u32>(-reinterpret_cast<std::uintptr_t>(d + 4 * w) & 31) / 4; lead > 0; --lead, ++w)
      if (fetch<Clear>(d, w) != 0) return w;
    w = skip_empty_blocks_avx2<Clear>(d, w, nwords);
  }
#endif
#if defined(__SSE2__)
  // 64 words (256 bytes) at one test while they last, on 16-byte registers,
  // then 8 at a time.
  const __m128i flip = _mm_set1_epi32(Clear ? -1 : 0);
  while (w + 64 <= nwords) {
    const u8 *p = d + 4 * w;
    __m128i any = _mm_setzero_si128();
    for (u32 k = 0; k < 256; k += 16)
      any = _mm_or_si128(any, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)), flip));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) break;
    w += 64;
  }
#else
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

// ---------------------------------------------------------------------------
// Run iteration through a caller-held cursor.  S is the bitmap's size in bits
// for the iterator's bounds; the searches see the nwords whole words.  Clear
// = true iterates runs of clear bits.  The cursor's end is read unsigned, so
// that a negative end ends the iteration, unless SignedEnd, where a negative
// end is taken as it stands and the search starts at end + 2.
template <bool Clear, bool SignedEnd = false>
inline int next_run(const u8 *d, u32 nwords, u32 S, bmp_range *cursor) {
  // A run that reached the last bit, or ended one before it, leaves no run:
  // the bit after a run is of the other kind.
  if (SignedEnd ? static_cast<std::int64_t>(cursor->end) >= static_cast<std::int64_t>(S) - 2
                : static_cast<u32>(cursor->end) >= S - 2)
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

// ---------------------------------------------------------------------------
// Whole-bitmap algebra.  Operands may be the same block: each chunk is read
// before it is written.

template <class Op>
inline void combine2(u8 *a, const u8 *b, u32 nbytes, Op op) {
  u32 i = 0;
  for (; i + 8 <= nbytes; i += 8) store64(a + i, op(load64(a + i), load64(b + i)));
  for (; i < nbytes; ++i) a[i] = static_cast<u8>(op(u64{a[i]}, u64{b[i]}));
}

template <class Op>
inline void combine3(u8 *a, const u8 *b, const u8 *m, u32 nbytes, Op op) {
  u32 i = 0;
  for (; i + 8 <= nbytes; i += 8) store64(a + i, op(load64(a + i), load64(b + i), load64(m + i)));
  for (; i < nbytes; ++i) a[i] = static_cast<u8>(op(u64{a[i]}, u64{b[i]}, u64{m[i]}));
}

// True when pred holds for every chunk of the operands.
template <class Pred>
inline bool all_chunks(const u8 *a, const u8 *b, const u8 *m, u32 nbytes, Pred pred) {
  u32 i = 0;
  for (; i + 8 <= nbytes; i += 8)
    if (!pred(load64(a + i), load64(b + i), m ? load64(m + i) : 0)) return false;
  for (; i < nbytes; ++i)
    if (!pred(u64{a[i]}, u64{b[i]}, m ? u64{m[i]} : 0)) return false;
  return true;
}

#if defined(__x86_64__) && !defined(__AVX2__)
// Large operands on 32-byte registers, 128 bytes a step; the caller finishes
// the tail.  a and b may be the same block: each step reads before it writes.
template <bool And>
__attribute__((target("avx2"))) inline u32 combine_avx2(u8 *a, const u8 *b, u32 n) {
  u32 i = 0;
  for (; i + 128 <= n; i += 128) {
    __m256i r[4];
    for (int k = 0; k < 4; ++k) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i + 32 * k));
      __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i + 32 * k));
      r[k] = And ? _mm256_and_si256(x, y) : _mm256_or_si256(x, y);
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i *>(a + i + 32 * k), r[k]);
  }
  return i;
}
#endif

template <bool And>
inline void combine_or_and_words(u8 *a, const u8 *b, u32 n) {
  if (And)
    combine2(a, b, n, [](u64 x, u64 y) { return x & y; });
  else
    combine2(a, b, n, [](u64 x, u64 y) { return x | y; });
}

// Union and intersection in place, the hot pair of the large dense types.
template <bool And>
inline void combine_or_and(u8 *a, const u8 *b, u32 n) {
  u32 done = 0;
#if defined(__x86_64__) && !defined(__AVX2__)
  if (n >= 1024 && cpu_has_avx2()) {
    // The bytes before a's first 32-byte boundary go word by word, so that
    // no 32-byte access to the destination straddles two cache lines.
    done = static_cast<u32>(-reinterpret_cast<std::uintptr_t>(a) & 31);
    combine_or_and_words<And>(a, b, done);
    done += combine_avx2<And>(a + done, b + done, n - done);
  }
#endif
  combine_or_and_words<And>(a + done, b + done, n - done);
}

inline void union_into(u8 *a, const u8 *b, u32 n) { combine_or_and<false>(a, b, n); }
inline void intersect_into(u8 *a, const u8 *b, u32 n) { combine_or_and<true>(a, b, n); }
inline void subtract_into(u8 *a, const u8 *b, u32 n) { combine2(a, b, n, [](u64 x, u64 y) { return x & ~y; }); }
inline void revert(u8 *a, u32 n) { combine2(a, a, n, [](u64 x, u64) { return ~x; }); }
inline void xor_to(u8 *dst, const u8 *a, const u8 *b, u32 n) {
  u32 i = 0;
  for (; i + 8 <= n; i += 8) store64(dst + i, load64(a + i) ^ load64(b + i));
  for (; i < n; ++i) dst[i] = static_cast<u8>(a[i] ^ b[i]);
}
inline bool equal(const u8 *a, const u8 *b, u32 n) { return n == 0 || std::memcmp(a, b, n) == 0; }
inline bool intersects(const u8 *a, const u8 *b, u32 n) {
  return !all_chunks(a, b, nullptr, n, [](u64 x, u64 y, u64) { return (x & y) == 0; });
}
inline bool subset(const u8 *a, const u8 *b, u32 n) {
  return all_chunks(a, b, nullptr, n, [](u64 x, u64 y, u64) { return (x & ~y) == 0; });
}
inline bool maskequal(const u8 *a, const u8 *b, const u8 *m, u32 n) {
  return all_chunks(a, b, m, n, [](u64 x, u64 y, u64 k) { return ((x ^ y) & k) == 0; });
}
inline void maskcopy(u8 *a, const u8 *b, const u8 *m, u32 n) {
  combine3(a, b, m, n, [](u64 x, u64 y, u64 k) { return (x & ~k) | (y & k); });
}
inline void maskrevert(u8 *a, const u8 *m, u32 n) { combine2(a, m, n, [](u64 x, u64 k) { return x ^ k; }); }
inline void maskintersect(u8 *a, const u8 *b, const u8 *m, u32 n) {
  combine3(a, b, m, n, [](u64 x, u64 y, u64 k) { return (x & y & k) | (x & ~k); });
}
inline void maskunion(u8 *a, const u8 *b, const u8 *m, u32 n) {
  combine3(a, b, m, n, [](u64 x, u64 y, u64 k) { return ((x | y) & k) | (x & ~k); });
}
inline void masksubtract(u8 *a, const u8 *b, const u8 *m, u32 n) {
  combine3(a, b, m, n, [](u64 x, u64 y, u64 k) { return (x & ~y & k) | (x & ~k); });
}

// ---------------------------------------------------------------------------
// Ranged algebra, in place: the bits start .. start + count - 1 of dst take
// op(dst, src); every other bit keeps its value.  The stretch is cut to the
// nbytes of data, so nothing outside them is read or written, and no working
// storage is needed.  src may be dst.
template <class Op>
inline void combine_range(u8 *dst, const u8 *src, u32 nbytes, int start, int count, Op op) {
  if (count < 1) return;
  std::int64_t lo = start < 0 ? 0 : start;
  std::int64_t hi = static_cast<std::int64_t>(start) + count;  // one past the last bit
  std::int64_t size = static_cast<std::int64_t>(nbytes) * 8;
  if (hi > size) hi = size;
  if (lo >= hi) return;
  u32 first = static_cast<u32>(lo), last = static_cast<u32>(hi - 1);
  u32 fb = first >> 3, lb = last >> 3;
  auto edge = [&](u32 i, u8 m) {
    u8 v = static_cast<u8>(op(u64{dst[i]}, u64{src[i]}));
    dst[i] = static_cast<u8>((v & m) | (dst[i] & ~m));
  };
  if (fb == lb) {
    edge(fb, byte_mask(first & 7, last & 7));
    return;
  }
  edge(fb, byte_mask(first & 7, 7));
  u8 last_mask = byte_mask(0, last & 7);
  u8 last_src = src[lb];  // read before the middle is written, in case src is dst
  u32 i = fb + 1;
  for (; i + 8 <= lb; i += 8) store64(dst + i, op(load64(dst + i), load64(src + i)));
  for (; i < lb; ++i) dst[i] = static_cast<u8>(op(u64{dst[i]}, u64{src[i]}));
  u8 v = static_cast<u8>(op(u64{dst[lb]}, u64{last_src}));
  dst[lb] = static_cast<u8>((v & last_mask) | (dst[lb] & ~last_mask));
}

// ---------------------------------------------------------------------------
// Bit reversal and byte arrays.

// Byte i of out is the bit reversal of data byte i, for i below both nbytes
// and len; the rest of the len bytes of out are zero.
template <class Reverse>
inline void to_bitarray(const u8 *d, u32 nbytes, u8 *out, int len, Reverse reverse) {
  if (len <= 0) return;
  u32 n = static_cast<u32>(len);
  std::memset(out, 0, n);
  if (n > nbytes) n = nbytes;
  for (u32 i = 0; i < n; ++i) out[i] = static_cast<u8>(reverse(d[i]));
}

// The data is cleared, then byte i takes the bit reversal of in[i], for i
// below both nbytes and len.
template <class Reverse>
inline void from_bitarray(u8 *d, u32 nbytes, const u8 *in, int len, Reverse reverse) {
  std::memset(d, 0, nbytes);
  if (len <= 0) return;
  u32 n = static_cast<u32>(len) < nbytes ? static_cast<u32>(len) : nbytes;
  for (u32 i = 0; i < n; ++i) d[i] = static_cast<u8>(reverse(in[i]));
}

}  // namespace bitslab::dense
