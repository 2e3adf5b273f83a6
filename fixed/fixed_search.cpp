// Fixed-size bitmaps: searches, run iteration and the clear-stretch test,
// over the value's whole big-endian words.
#include "fixed/fixed.hpp"

namespace bitslab::fixed {
namespace {

template <bool Clear, class T>
int find(const T *v, int from) {
  return dense::find_from<Clear>(data(v), shape<T>::words, from);
}

template <class T>
int find_prev_bit(const T *v, int from) {
  return dense::find_prev_from<false>(data(v), shape<T>::words, from);
}

template <bool Clear, class T>
int nth(const T *v, int n) {
  return dense::nth_from<Clear>(data(v), shape<T>::words, n);
}

// Runs are bounded by the size the type reports, while the searches inside
// them see every storage bit: a bmp16 run may end past bit 15, but none
// starts there.  The cursor's end is compared as a signed number.
template <bool Clear, class T>
int next_run(const T *v, bmp_range *cursor) {
  return dense::next_run<Clear, true>(data(v), shape<T>::words, shape<T>::numbits, cursor);
}

template <class T>
int is_range_free(const T *v, const bmp_range *query) {
  return dense::is_range_free(data(v), shape<T>::words, query);
}

}  // namespace
}  // namespace bitslab::fixed

namespace fx = bitslab::fixed;

#define BITSLAB_FIXED_SEARCH(T, N, B, H, SIZE)                                                      \
  int T##_find_bit(const T *v, int from) { return fx::find<false>(v, from); }                     \
  int T##_find_free_bit(const T *v, int from) { return fx::find<true>(v, from); }                 \
  int T##_find_prev_bit(const T *v, int from) { return fx::find_prev_bit(v, from); }              \
  int T##_first_bit(const T *v) { return fx::find<false>(v, 0); }                                 \
  int T##_first_free_bit(const T *v) { return fx::find<true>(v, 0); }                             \
  int T##_next_bit(const T *v, int bit) { return fx::find<false>(v, fx::after(bit)); }            \
  int T##_next_free_bit(const T *v, int bit) { return fx::find<true>(v, fx::after(bit)); }        \
  int T##_nth_bit(const T *v, int n) { return fx::nth<false>(v, n); }                             \
  int T##_nth_free_bit(const T *v, int n) { return fx::nth<true>(v, n); }                         \
  int T##_next_range(const T *v, bmp_range *cursor) { return fx::next_run<false>(v, cursor); }    \
  int T##_next_free_range(const T *v, bmp_range *cursor) { return fx::next_run<true>(v, cursor); } \
  int T##_is_range_free(const T *v, const bmp_range *query) { return fx::is_range_free(v, query); }

extern "C" {
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_SEARCH)
}
