// Fixed-size bitmaps: life cycle, bit access, stretches, copy and the bit count.
#include <cstdlib>

#include "fixed/fixed.hpp"

// An exported word of the callers'; no operation of the library reads or
// writes it.
extern "C" {
int ref_index;
}

namespace bitslab::fixed {
namespace {

template <class T>
T *init(T *v) {
  if constexpr (shape<T>::header != 0) store32(v, shape<T>::bytes);
  std::memset(data(v), 0, shape<T>::bytes);
  return v;
}

template <class T>
T *make() {
  T *v = static_cast<T *>(std::malloc(shape<T>::value_size));
  return v == nullptr ? nullptr : init(v);
}

}  // namespace
}  // namespace bitslab::fixed

namespace fx = bitslab::fixed;

#define BITSLAB_FIXED_CORE(T, N, B, H, SIZE) \
  T *T##_init(T *v) { return fx::init(v); }  \
  T *T##_new(void) { return fx::make<T>(); } \
  void T##_delete(T *v) { std::free(v); }    \
  int T##_numbits(const T *) { return N; }   \
  BITSLAB_DENSE_BITS(T, T, fx::data, fx::bytes)

extern "C" {
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_CORE)
}
