// The fixed-size dense family as one template over the type list of
// <bitslab/fixed.h>: each source file of this directory defines its group of
// exported <type>_<operation> functions by expanding the type list once.
//
// The constants of a type: N, the size numbits reports; B, the data bytes;
// the header word (4 bytes, or none for subbmp) in front of them.  Everything
// that acts on storage acts on all 8*B bits, which is more than N only for
// bmp16; the run iterators alone are bounded by N.
#pragma once

#include <bitslab/fixed.h>

#include "core/dense_ops.hpp"

namespace bitslab::fixed {

template <int N, u32 B, u32 Header, u32 ValueSize>
struct constants {
  static constexpr int numbits = N;
  static constexpr u32 bytes = B;
  static constexpr u32 header = Header;
  static constexpr u32 value_size = ValueSize;
  static_assert(B == 4 * ((N + 31) / 32), "whole 32-bit words for N bits");
  static_assert(Header + B == ValueSize, "the value is the header word and the data");
};

template <class T>
struct shape;

#define BITSLAB_FIXED_HEADER_BYTES_word 4
#define BITSLAB_FIXED_HEADER_BYTES_none 0
#define BITSLAB_FIXED_SHAPE(T, N, B, H, SIZE)                                 \
  template <>                                                                 \
  struct shape<::T> : constants<N, B, BITSLAB_FIXED_HEADER_BYTES_##H, SIZE> { \
    static_assert(sizeof(::T) == SIZE, "the C type has the value's size");    \
  };
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_SHAPE)
#undef BITSLAB_FIXED_SHAPE

// The data bytes of a value and their count.  Values are reached by byte
// offset rather than through the struct's members, so one at any address
// may be passed.
template <class T>
inline u8 *data(T *v) {
  return reinterpret_cast<u8 *>(v) + shape<T>::header;
}
template <class T>
inline const u8 *data(const T *v) {
  return reinterpret_cast<const u8 *>(v) + shape<T>::header;
}
template <class T>
constexpr u32 bytes(const T *) {
  return shape<T>::bytes;
}

}  // namespace bitslab::fixed
