// Fixed-size bitmaps: copy and the ranged algebra.
//
// A ranged operation combines the bits start .. start + count - 1 of the
// destination in place, with masked edge bytes and whole words between, and
// leaves every other storage bit as it was.  No working storage is needed,
// so there is no allocation that could fail halfway.
#include "fixed/fixed.hpp"

namespace bitslab::fixed {
namespace {

using dense::u64;

template <class T>
void copy(T *dst, const T *src) {
  std::memmove(data(dst), data(src), shape<T>::bytes);
}

template <class T, class Op>
void combine_range(T *dst, const T *src, int start, int count, Op op) {
  dense::combine_range(data(dst), data(src), shape<T>::bytes, start, count, op);
}

constexpr auto unite = [](u64 d, u64 s) { return d | s; };
constexpr auto intersect = [](u64 d, u64 s) { return d & s; };
constexpr auto subtract = [](u64 d, u64 s) { return d & ~s; };
constexpr auto invert = [](u64 d, u64) { return ~d; };

}  // namespace
}  // namespace bitslab::fixed

namespace fx = bitslab::fixed;

#define BITSLAB_FIXED_RANGE(T, N, B, H, SIZE)                                   \
  void T##_copy(T *dst, const T *src) { fx::copy(dst, src); }                   \
  void T##_union_range(T *dst, const T *src, int start, int count) {            \
    fx::combine_range(dst, src, start, count, fx::unite);                       \
  }                                                                             \
  void T##_intersection_range(T *dst, const T *src, int start, int count) {     \
    fx::combine_range(dst, src, start, count, fx::intersect);                   \
  }                                                                             \
  void T##_subtract_range(T *dst, const T *src, int start, int count) {         \
    fx::combine_range(dst, src, start, count, fx::subtract);                    \
  }                                                                             \
  void T##_revert_range(T *dst, int start, int count) {                         \
    fx::combine_range(dst, dst, start, count, fx::invert);                      \
  }

extern "C" {
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_RANGE)
}
