// Counting set bits, a machine word at a time.
#pragma once

#include "core/bytes.hpp"
#include "core/cpu.hpp"

namespace bitslab::dense {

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

#ifdef BITSLAB_ASK_POPCNT
// The bits of the whole words of d, eight popcnt instructions a step into
// four independent sums.
__attribute__((target("popcnt"))) inline u32 bitcount_words_popcnt(const u8 *d, u32 nbytes) {
  u64 a = 0, b = 0, c = 0, e = 0;
  const u8 *p = d;
  for (const u8 *end = d + (nbytes & ~u32{63}); p != end; p += 64) {
    a += static_cast<u64>(__builtin_popcountll(load64(p))) + static_cast<u64>(__builtin_popcountll(load64(p + 32)));
    b += static_cast<u64>(__builtin_popcountll(load64(p + 8))) + static_cast<u64>(__builtin_popcountll(load64(p + 40)));
    c +=
        static_cast<u64>(__builtin_popcountll(load64(p + 16))) + static_cast<u64>(__builtin_popcountll(load64(p + 48)));
    e +=
        static_cast<u64>(__builtin_popcountll(load64(p + 24))) + static_cast<u64>(__builtin_popcountll(load64(p + 56)));
  }
  for (const u8 *end = d + (nbytes & ~u32{7}); p != end; p += 8) a += static_cast<u64>(__builtin_popcountll(load64(p)));
  return static_cast<u32>(a + b + c + e);
}

// The bits of one 64-byte block with the popcnt instruction, for callers
// that have checked that the processor has it.  Written as an instruction
// rather than a builtin so that it stays inline in code built for the
// baseline.
__attribute__((always_inline)) inline u32 bitcount_block64_popcnt(const u8 *d) {
#if defined(__x86_64__)
  u64 n = 0;
  for (u32 k = 0; k < 64; k += 8) {
    u64 c;
    __asm__("popcntq %1, %0" : "=r"(c) : "rm"(load64(d + k)));
    n += c;
  }
  return static_cast<u32>(n);
#else
  // One statement for the sixteen words, each count added as it comes: with
  // separate statements the compiler issues all sixteen first and, short of
  // registers on i386, spills their results to the stack.
  u32 n, c;
  __asm__(
      "popcntl (%2), %0\n\t"
      "popcntl 4(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 8(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 12(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 16(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 20(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 24(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 28(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 32(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 36(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 40(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 44(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 48(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 52(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 56(%2), %1\n\taddl %1, %0\n\t"
      "popcntl 60(%2), %1\n\taddl %1, %0"
      : "=&r"(n), "=&r"(c)
      : "r"(d), "m"(*reinterpret_cast<const u8(*)[64]>(d))
      : "cc");
  return n;
#endif
}
#endif

// The bits of one 64-byte block (a sub-bitmap) by byte sums of at most 64,
// folded once: no call and no multiply per word.
__attribute__((always_inline)) inline u32 bitcount_block64(const u8 *d) {
  u64 sums = 0;
  for (u32 k = 0; k < 64; k += 8) sums += byte_bitcounts(load64(d + k));
  return sum_of_bytes(sums);
}

inline u32 bitcount(const u8 *d, u32 nbytes) {
  u32 n = 0, i = 0;
#ifdef BITSLAB_ASK_POPCNT
  if (nbytes >= 8 && cpu::has_popcnt()) {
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

}  // namespace bitslab::dense
