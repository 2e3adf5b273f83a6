// Runs and stretches of bits, built on the forward searches alone, so every
// shape, state and geometry of a value is walked alike.
//
// A run cursor holds the last run found, both ends inclusive; {1, 0} is a
// fresh cursor.  The bit after a run is of the other kind, so the next run
// of the same kind starts at end + 2 at the earliest.
#include "sparse/access.hpp"

using namespace bitslab::sparse;

namespace {

// The run of set bits that starts at or after from: its first bit in *lo and
// last in *hi, both -1 when there is none.  The result is the last bit, or
// -1 when there is no run and when the run reaches bit N - 1.
int get_range(void *v, int from, int *lo, int *hi, const TypeInfo &t) {
  *lo = *hi = -1;
  if (v == nullptr || from > static_cast<int>(t.N - 1)) return -1;
  const int s = first_bit_from(v, from, t);
  if (s == -1) return -1;
  *lo = s;
  const int last = static_cast<int>(t.N - 1);
  if (s == last) {
    *hi = last;
    return -1;
  }
  const int f = first_free_bit_from(v, s + 1, t);
  *hi = f == -1 ? last : f - 1;
  return f == -1 ? -1 : f - 1;
}

// Steps the cursor to the next maximal run of set bits (Clear: clear bits).
template <bool Clear>
int next_run(void *v, bmp_range *r, const TypeInfo &t) {
  const int e = r->end;
  if (e > static_cast<int>(t.N) - 3) return -1;
  const bool fresh = r->start == 1 && e == 0;
  // e + 1 ended the previous run; e <= N - 3, so e + 2 does not overflow.
  const int from = fresh ? 0 : e + 2;
  const int s = Clear ? first_free_bit_from(v, from, t) : first_bit_from(v, from, t);
  r->start = s;
  if (static_cast<u32>(s) > t.N - 1) return -1;
  const int f = Clear ? next_bit(v, s, t) : next_free_bit(v, s, t);
  r->end = f == -1 ? static_cast<int>(t.N - 1) : f - 1;
  return 0;
}

// 1 when no bit after query->start (exclusive; -1 for the first bit) and at
// or before query->end is set, else 0; -1 for a null value and for a start
// below -1, which names no bit.
int is_range_free(void *v, const bmp_range *q, const TypeInfo &t) {
  if (v == nullptr || q->start < -1) return -1;
  const int x = next_bit(v, q->start, t);
  return x == -1 || x > q->end ? 1 : 0;
}

}  // namespace

#define BITSLAB_SPARSE_RANGES(T, ...)                                                             \
  BITSLAB_SPARSE_FLAT int T##_get_range(T *v, int from, int *lo, int *hi) {                        \
    return get_range(v, from, lo, hi, types::T);                                                   \
  }                                                                                                \
  BITSLAB_SPARSE_FLAT int T##_next_range(T *v, bmp_range *r) { return next_run<false>(v, r, types::T); } \
  BITSLAB_SPARSE_FLAT int T##_next_free_range(T *v, bmp_range *r) { return next_run<true>(v, r, types::T); } \
  BITSLAB_SPARSE_FLAT int T##_is_range_free(T *v, const bmp_range *q) { return is_range_free(v, q, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_RANGES)
}
