// Runs and stretches of bits, built on the forward searches alone, so every
// shape, state and geometry of a value is walked alike, and one body serves
// all thirty types: each passes its own searches.
//
// A run cursor holds the last run found, both ends inclusive; {1, 0} is a
// fresh cursor.  The bit after a run is of the other kind, so the next run
// of the same kind starts at end + 2 at the earliest.  A null cursor or
// out-pointer is refused with -1 before anything is looked at.
#include "sparse/access.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace {

// The forward searches of one type: the lowest set (clear) bit at or after
// a bit, or -1.
struct Searches {
  u32 N;
  int (*set_from)(void *, int);
  int (*clear_from)(void *, int);
};

// The run of set bits that starts at or after from: its first bit in *lo and
// last in *hi, both -1 when there is none.  The result is the last bit, or
// -1 when there is no run and when the run reaches bit N - 1.
BITSLAB_SPARSE_SHARED int get_range(void *v, int from, int *lo, int *hi, const Searches &f) {
  if (!all_given(lo, hi)) return -1;
  *lo = *hi = -1;
  const int last = static_cast<int>(f.N - 1);
  if (v == nullptr || from > last) return -1;
  const int s = f.set_from(v, from);
  if (s == -1) return -1;
  *lo = s;
  if (s == last) {
    *hi = last;
    return -1;
  }
  const int c = f.clear_from(v, s + 1);
  *hi = c == -1 ? last : c - 1;
  return c == -1 ? -1 : c - 1;
}

// Steps the cursor to the next maximal run of set bits (Clear: clear bits).
template <bool Clear>
BITSLAB_SPARSE_SHARED int next_run(void *v, bmp_range *r, const Searches &f) {
  if (r == nullptr) return -1;
  const int e = r->end;
  if (e > static_cast<int>(f.N) - 3) return -1;
  const bool fresh = r->start == 1 && e == 0;
  // e + 1 ended the previous run; e <= N - 3, so e + 2 does not overflow.
  const int from = fresh ? 0 : e + 2;
  const int s = Clear ? f.clear_from(v, from) : f.set_from(v, from);
  r->start = s;
  if (static_cast<u32>(s) > f.N - 1) return -1;
  const int after = Clear ? f.set_from(v, successor(s)) : f.clear_from(v, successor(s));
  r->end = after == -1 ? static_cast<int>(f.N - 1) : after - 1;
  return 0;
}

// 1 when no bit after query->start (exclusive; -1 for the first bit) and at
// or before query->end is set, else 0; -1 for a null value or query and for
// a start below -1, which names no bit.
BITSLAB_SPARSE_SHARED int is_range_free(void *v, const bmp_range *q, const Searches &f) {
  if (!all_given(v, q) || q->start < -1) return -1;
  const int x = f.set_from(v, successor(q->start));
  return x == -1 || x > q->end ? 1 : 0;
}

}  // namespace

#define BITSLAB_SPARSE_RANGES(T, ...)                                                                      \
  static int T##_set_from(void *v, int b) { return T##_first_bit_from(static_cast<T *>(v), b); }           \
  static int T##_clear_from(void *v, int b) { return T##_first_free_bit_from(static_cast<T *>(v), b); }    \
  static const Searches T##_searches{types::T.N, T##_set_from, T##_clear_from};                            \
  int T##_get_range(T *v, int from, int *lo, int *hi) { return get_range(v, from, lo, hi, T##_searches); } \
  int T##_next_range(T *v, bmp_range *r) { return next_run<false>(v, r, T##_searches); }                   \
  int T##_next_free_range(T *v, bmp_range *r) { return next_run<true>(v, r, T##_searches); }               \
  int T##_is_range_free(T *v, const bmp_range *q) { return is_range_free(v, q, T##_searches); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_RANGES)
}
