// Fixed-size bitmaps: life cycle, bit access, the bit count, whole-value
// algebra and masks, the hexadecimal dump and the byte arrays.
#include <cstdlib>

#include <bitslab/bitset.h>

#include "bitset/runlist.hpp"
#include "fixed/fixed.hpp"

// An exported word of the callers'; no operation of the library reads or
// writes it.
extern "C" {
int ref_index;
}

namespace bitslab::fixed {
namespace {

using dense::u64;

template <class T>
T *init(T *v) {
  if constexpr (shape<T>::header != 0) {
    u32 nbytes = shape<T>::bytes;
    std::memcpy(v, &nbytes, sizeof nbytes);
  }
  std::memset(data(v), 0, shape<T>::bytes);
  return v;
}

template <class T>
T *make() {
  T *v = static_cast<T *>(std::malloc(shape<T>::value_size));
  return v == nullptr ? nullptr : init(v);
}

template <class T>
int numbits(const T *) {
  return shape<T>::numbits;
}

template <class T>
void fill(T *v) {
  std::memset(data(v), 0xFF, shape<T>::bytes);
}
template <class T>
void clear(T *v) {
  std::memset(data(v), 0, shape<T>::bytes);
}

template <class T>
void set_bit(T *v, int bit) {
  dense::set_bit(data(v), bit);
}
template <class T>
void clear_bit(T *v, int bit) {
  dense::clear_bit(data(v), bit);
}
template <class T>
int is_bit_set(const T *v, int bit) {
  return dense::test_bit(data(v), bit) ? 1 : 0;
}
template <class T>
void set_range_value(T *v, int start, int count, int value) {
  dense::set_range_value(data(v), start, count, value != 0);
}

template <class T>
int bitcount(const T *v) {
  return static_cast<int>(dense::bitcount(data(v), shape<T>::bytes));
}

template <class T>
void unite(T *dst, const T *src) {
  dense::union_into(data(dst), data(src), shape<T>::bytes);
}
template <class T>
void intersect(T *dst, const T *src) {
  dense::intersect_into(data(dst), data(src), shape<T>::bytes);
}
template <class T>
void subtract(T *dst, const T *src) {
  dense::subtract_into(data(dst), data(src), shape<T>::bytes);
}
template <class T>
void revert(T *v) {
  dense::revert(data(v), shape<T>::bytes);
}
template <class T>
void exclusive_or(T *dst, const T *a, const T *b) {
  dense::xor_to(data(dst), data(a), data(b), shape<T>::bytes);
}

template <class T>
int intersects(const T *a, const T *b) {
  return dense::intersects(data(a), data(b), shape<T>::bytes) ? 1 : 0;
}
template <class T>
int equal(const T *a, const T *b) {
  return dense::equal(data(a), data(b), shape<T>::bytes) ? 1 : 0;
}
template <class T>
int subset(const T *a, const T *b) {
  return dense::subset(data(a), data(b), shape<T>::bytes) ? 1 : 0;
}

template <class T>
int maskequal(const T *a, const T *b, const T *m) {
  return dense::maskequal(data(a), data(b), data(m), shape<T>::bytes) ? 1 : 0;
}
template <class T>
void maskcopy(T *a, const T *b, const T *m) {
  dense::maskcopy(data(a), data(b), data(m), shape<T>::bytes);
}
template <class T>
void maskintersect(T *a, const T *b, const T *m) {
  dense::maskintersect(data(a), data(b), data(m), shape<T>::bytes);
}
template <class T>
void maskunion(T *a, const T *b, const T *m) {
  dense::maskunion(data(a), data(b), data(m), shape<T>::bytes);
}
template <class T>
void masksubtract(T *a, const T *b, const T *m) {
  dense::masksubtract(data(a), data(b), data(m), shape<T>::bytes);
}
template <class T>
void maskrevert(T *a, const T *m) {
  dense::maskrevert(data(a), data(m), shape<T>::bytes);
}

template <class T>
void printf_hex(const T *v) {
  runlist::print_hex_dump(data(v), shape<T>::bytes);
}

// Byte arrays are least significant bit first, the reverse of the order
// inside the value, so every byte passes through swapbits.
inline int reverse_byte(unsigned char b) { return swapbits(b); }

template <class T>
void to_bitarray(const T *v, unsigned char *out, int len) {
  dense::to_bitarray(data(v), shape<T>::bytes, out, len, reverse_byte);
}
template <class T>
void from_bitarray(T *v, const unsigned char *in, int len) {
  dense::from_bitarray(data(v), shape<T>::bytes, in, len, reverse_byte);
}

}  // namespace
}  // namespace bitslab::fixed

namespace fx = bitslab::fixed;

#define BITSLAB_FIXED_CORE(T, N, B, H, SIZE)                                                               \
  T *T##_init(T *v) { return fx::init(v); }                                                              \
  T *T##_new(void) { return fx::make<T>(); }                                                             \
  void T##_delete(T *v) { std::free(v); }                                                                \
  int T##_numbits(const T *v) { return fx::numbits(v); }                                                \
  void T##_fill(T *v) { fx::fill(v); }                                                                   \
  void T##_clear(T *v) { fx::clear(v); }                                                                 \
  void T##_set_bit(T *v, int bit) { fx::set_bit(v, bit); }                                               \
  void T##_clear_bit(T *v, int bit) { fx::clear_bit(v, bit); }                                           \
  int T##_is_bit_set(const T *v, int bit) { return fx::is_bit_set(v, bit); }                             \
  void T##_set_range_value(T *v, int start, int count, int value) {                                      \
    fx::set_range_value(v, start, count, value);                                                         \
  }                                                                                                      \
  void T##_set_range(T *v, int start, int count) { fx::set_range_value(v, start, count, 1); }            \
  void T##_clear_range(T *v, int start, int count) { fx::set_range_value(v, start, count, 0); }          \
  int T##_bitcount(const T *v) { return fx::bitcount(v); }                                               \
  void T##_union(T *dst, const T *src) { fx::unite(dst, src); }                                          \
  void T##_intersection(T *dst, const T *src) { fx::intersect(dst, src); }                               \
  void T##_subtract(T *dst, const T *src) { fx::subtract(dst, src); }                                    \
  void T##_revert(T *v) { fx::revert(v); }                                                               \
  void T##_xor(T *dst, const T *a, const T *b) { fx::exclusive_or(dst, a, b); }                          \
  int T##_intersects(const T *a, const T *b) { return fx::intersects(a, b); }                            \
  int T##_equal(const T *a, const T *b) { return fx::equal(a, b); }                                      \
  int T##_subset(const T *a, const T *b) { return fx::subset(a, b); }                                    \
  int T##_maskequal(const T *a, const T *b, const T *m) { return fx::maskequal(a, b, m); }               \
  void T##_maskcopy(T *a, const T *b, const T *m) { fx::maskcopy(a, b, m); }                             \
  void T##_maskintersect(T *a, const T *b, const T *m) { fx::maskintersect(a, b, m); }                   \
  void T##_maskunion(T *a, const T *b, const T *m) { fx::maskunion(a, b, m); }                           \
  void T##_masksubtract(T *a, const T *b, const T *m) { fx::masksubtract(a, b, m); }                     \
  void T##_maskrevert(T *a, const T *m) { fx::maskrevert(a, m); }                                        \
  void T##_printf_hex(const T *v) { fx::printf_hex(v); }                                                 \
  void T##_to_bitarray(const T *v, unsigned char *out, int len) { fx::to_bitarray(v, out, len); }        \
  void T##_from_bitarray(T *v, const unsigned char *in, int len) { fx::from_bitarray(v, in, len); }

extern "C" {
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_CORE)
}
