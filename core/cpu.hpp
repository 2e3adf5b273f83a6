// The instruction sets the library uses beyond the build's baseline.
//
// A build whose baseline lacks an instruction set that some kernel can use
// asks the processor for it on first use (cpuid), rather than when the
// library is loaded: nothing runs at load.  Each set has one macro, defined
// where the question is asked, and one test:
//   BITSLAB_ASK_POPCNT  cpu::has_popcnt()
//   BITSLAB_ASK_AVX2    cpu::has_avx2()
//   BITSLAB_ASK_SSE2    cpu::has_sse2()     (a 32-bit build only: every
//                                            64-bit processor has it)
// Code for a set is compiled with __attribute__((target(...))) and taken
// only after its test; a processor that lacks it keeps the portable code.
// Both targets ask the same way: the i386 build, whose baseline is the
// plain i686, asks for all three.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
#define BITSLAB_ASK_POPCNT 1
#endif
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX2__)
#define BITSLAB_ASK_AVX2 1
#endif
#if defined(__i386__) && !defined(__SSE2__)
#define BITSLAB_ASK_SSE2 1
#endif

#if defined(BITSLAB_ASK_POPCNT) || defined(BITSLAB_ASK_AVX2) || defined(BITSLAB_ASK_SSE2)
namespace bitslab::cpu {

struct Features {
  bool popcnt, avx2, sse2;
};

inline Features ask() {
  Features f{false, false, false};
  unsigned a, b, c, d;
  // On a 32-bit processor __get_cpuid first tests that cpuid exists.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.popcnt = (c & bit_POPCNT) != 0;
  f.sse2 = (d & bit_SSE2) != 0;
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

// Two threads asking first store the same answer.
inline Features features() {
  static int known;  // 0: not asked yet; else 1 + popcnt + 2 * avx2 + 4 * sse2
  int k = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (k == 0) {
    Features f = ask();
    k = 1 + (f.popcnt ? 1 : 0) + (f.avx2 ? 2 : 0) + (f.sse2 ? 4 : 0);
    __atomic_store_n(&known, k, __ATOMIC_RELAXED);
  }
  return Features{((k - 1) & 1) != 0, ((k - 1) & 2) != 0, ((k - 1) & 4) != 0};
}

inline bool has_popcnt() { return features().popcnt; }
inline bool has_avx2() { return features().avx2; }
inline bool has_sse2() { return features().sse2; }

}  // namespace bitslab::cpu
#endif
