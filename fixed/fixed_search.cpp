// Fixed-size bitmaps: searches, run iteration and the clear-stretch test,
// over the value's whole big-endian words.
#include "fixed/fixed.hpp"

namespace fx = bitslab::fixed;
namespace dense = bitslab::dense;

// Runs are bounded by the size the type reports, while the searches inside
// them see every storage bit: a bmp16 run may end past bit 15, but none
// starts there.  The cursor's end is compared as a signed number.
#define BITSLAB_FIXED_SEARCH(T, N, B, H, SIZE)                          \
  BITSLAB_DENSE_SEARCHES(T, T, fx::data, fx::bytes)                     \
  int T##_next_range(const T *v, bmp_range *cursor) {                   \
    return dense::next_run<false, true>(fx::data(v), B / 4, N, cursor); \
  }                                                                     \
  int T##_next_free_range(const T *v, bmp_range *cursor) {              \
    return dense::next_run<true, true>(fx::data(v), B / 4, N, cursor);  \
  }

extern "C" {
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_SEARCH)
}
