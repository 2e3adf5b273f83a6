// The instruction sets the library uses beyond the build's baseline.
//
// A build whose baseline lacks an instruction set that some kernel can use
// asks the processor for it on first use (cpuid), rather than when the
// library is loaded: nothing runs at load.  Each set has one macro, defined
// where the question is asked, and one test:
//   BITSLAB_ASK_POPCNT  cpu::has_popcnt()
//   BITSLAB_ASK_AVX2    cpu::has_avx2()
// Code for a set is compiled with __attribute__((target(...))) and taken
// only after its test; a processor that lacks it keeps the portable code.
#pragma once

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && !defined(__POPCNT__)
#define BITSLAB_ASK_POPCNT 1
#endif
#if defined(__x86_64__) && !defined(__AVX2__)
#define BITSLAB_ASK_AVX2 1
#endif

#if defined(BITSLAB_ASK_POPCNT) || defined(BITSLAB_ASK_AVX2)
namespace bitslab::cpu {

struct Features {
  bool popcnt, avx2;
};

inline Features ask() {
  Features f{false, false};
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

// Two threads asking first store the same answer.
inline Features features() {
  static int known;  // 0: not asked yet; else 1 + popcnt + 2 * avx2
  int k = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (k == 0) {
    Features f = ask();
    k = 1 + (f.popcnt ? 1 : 0) + (f.avx2 ? 2 : 0);
    __atomic_store_n(&known, k, __ATOMIC_RELAXED);
  }
  return Features{((k - 1) & 1) != 0, ((k - 1) & 2) != 0};
}

inline bool has_popcnt() { return features().popcnt; }
inline bool has_avx2() { return features().avx2; }

}  // namespace bitslab::cpu
#endif
