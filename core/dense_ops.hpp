// The operations every dense form offers (the bitset and each fixed-size
// type), forwarded to the kernels once.  Each macro defines one group of
// exported functions for the C type V under the name prefix P; DATA(v) gives
// a value's data bytes and BYTES(v) their count.  The first operand sets the
// count; searches see the whole 32-bit words.  Nothing is checked: the dense
// types' callers keep bits and pointers valid, and ranges are cut to the data.
#pragma once

#include <bitslab/bitset.h>

#include "core/combine.hpp"
#include "core/runlist.hpp"

namespace bitslab::dense {

// Byte arrays are least significant bit first, the reverse of the order
// inside the data.
inline int reverse_byte(unsigned char b) { return swapbits(b); }

}  // namespace bitslab::dense

// Expands at namespace scope into ordinary, non-inline function definitions, so a given prefix P
// may be expanded in just one source file of a program. P is pasted as written: foo gives
// foo_fill, foo_clear and so on. The leading :: on the library's names lets the expansion stand
// inside any namespace. Copy takes its length from dst, so src must hold at least that many bytes;
// memmove lets the two overlap. The single-bit functions cast bit to unsigned, so a negative one
// turns into a huge index instead of being refused. In set_range_value any nonzero value sets the
// range, and 2 acts like 1.
#define BITSLAB_DENSE_BITS(P, V, DATA, BYTES)                                                            \
  void P##_fill(V *v) { std::memset(DATA(v), 0xFF, BYTES(v)); }                                          \
  void P##_clear(V *v) { std::memset(DATA(v), 0, BYTES(v)); }                                            \
  void P##_copy(V *dst, const V *src) { std::memmove(DATA(dst), DATA(src), BYTES(dst)); }                \
  void P##_set_bit(V *v, int bit) { ::bitslab::set_bit(DATA(v), static_cast<::bitslab::u32>(bit)); }     \
  void P##_clear_bit(V *v, int bit) { ::bitslab::clear_bit(DATA(v), static_cast<::bitslab::u32>(bit)); } \
  int P##_is_bit_set(const V *v, int bit) {                                                              \
    return ::bitslab::test_bit(DATA(v), static_cast<::bitslab::u32>(bit)) ? 1 : 0;                       \
  }                                                                                                      \
  void P##_set_range_value(V *v, int start, int count, int value) {                                      \
    ::bitslab::dense::set_range_value(DATA(v), BYTES(v), start, count, value != 0);                      \
  }                                                                                                      \
  void P##_set_range(V *v, int start, int count) {                                                       \
    ::bitslab::dense::set_range_value(DATA(v), BYTES(v), start, count, true);                            \
  }                                                                                                      \
  void P##_clear_range(V *v, int start, int count) {                                                     \
    ::bitslab::dense::set_range_value(DATA(v), BYTES(v), start, count, false);                           \
  }                                                                                                      \
  int P##_bitcount(const V *v) { return static_cast<int>(::bitslab::dense::bitcount(DATA(v), BYTES(v))); }

// The kernels get one byte count, that of the first parameter, so every other operand, masks
// included, must have at least as many data bytes: with a 64-byte a, 64 bytes of b and m may be
// read. In xor the first parameter is the destination, whose size therefore governs how much of
// both sources is used. The whole-value forms each have a kernel of their own, while the four
// range forms share combine_range and differ in the bit operation they hand it. That kernel takes
// a destination and a source, so revert_range, which has a single operand, passes dst as both.
#define BITSLAB_DENSE_ALGEBRA(P, V, DATA, BYTES)                                                                       \
  void P##_union(V *a, const V *b) { ::bitslab::dense::union_into(DATA(a), DATA(b), BYTES(a)); }                       \
  void P##_intersection(V *a, const V *b) { ::bitslab::dense::intersect_into(DATA(a), DATA(b), BYTES(a)); }            \
  void P##_subtract(V *a, const V *b) { ::bitslab::dense::subtract_into(DATA(a), DATA(b), BYTES(a)); }                 \
  void P##_revert(V *a) { ::bitslab::dense::revert(DATA(a), BYTES(a)); }                                               \
  void P##_xor(V *dst, const V *a, const V *b) { ::bitslab::dense::xor_to(DATA(dst), DATA(a), DATA(b), BYTES(dst)); }  \
  int P##_equal(const V *a, const V *b) { return ::bitslab::dense::equal(DATA(a), DATA(b), BYTES(a)); }                \
  int P##_intersects(const V *a, const V *b) { return ::bitslab::dense::intersects(DATA(a), DATA(b), BYTES(a)); }      \
  int P##_subset(const V *a, const V *b) { return ::bitslab::dense::subset(DATA(a), DATA(b), BYTES(a)); }              \
  int P##_maskequal(const V *a, const V *b, const V *m) {                                                              \
    return ::bitslab::dense::maskequal(DATA(a), DATA(b), DATA(m), BYTES(a));                                           \
  }                                                                                                                    \
  void P##_maskcopy(V *a, const V *b, const V *m) { ::bitslab::dense::maskcopy(DATA(a), DATA(b), DATA(m), BYTES(a)); } \
  void P##_maskrevert(V *a, const V *m) { ::bitslab::dense::maskrevert(DATA(a), DATA(m), BYTES(a)); }                  \
  void P##_maskintersect(V *a, const V *b, const V *m) {                                                               \
    ::bitslab::dense::maskintersect(DATA(a), DATA(b), DATA(m), BYTES(a));                                              \
  }                                                                                                                    \
  void P##_maskunion(V *a, const V *b, const V *m) {                                                                   \
    ::bitslab::dense::maskunion(DATA(a), DATA(b), DATA(m), BYTES(a));                                                  \
  }                                                                                                                    \
  void P##_masksubtract(V *a, const V *b, const V *m) {                                                                \
    ::bitslab::dense::masksubtract(DATA(a), DATA(b), DATA(m), BYTES(a));                                               \
  }                                                                                                                    \
  void P##_union_range(V *dst, const V *src, int start, int count) {                                                   \
    ::bitslab::dense::combine_range(DATA(dst), DATA(src), BYTES(dst), start, count, ::bitslab::unite);                 \
  }                                                                                                                    \
  void P##_intersection_range(V *dst, const V *src, int start, int count) {                                            \
    ::bitslab::dense::combine_range(DATA(dst), DATA(src), BYTES(dst), start, count, ::bitslab::intersect);             \
  }                                                                                                                    \
  void P##_subtract_range(V *dst, const V *src, int start, int count) {                                                \
    ::bitslab::dense::combine_range(DATA(dst), DATA(src), BYTES(dst), start, count, ::bitslab::subtract);              \
  }                                                                                                                    \
  void P##_revert_range(V *dst, int start, int count) {                                                                \
    ::bitslab::dense::combine_range(DATA(dst), DATA(dst), BYTES(dst), start, count, ::bitslab::toggle);                \
  }

// The template flag picks what is looked for: false a set bit, true a free one. The kernels take a
// count of 32-bit words, and the division by 4 drops a remainder: 10 data bytes give 2 words, so
// the last 2 bytes are never searched, although bitcount, which is given bytes, still counts them.
// A loop that runs nth_bit up to the bitcount must therefore allow for a bit that is not found
// when the size is no multiple of 4. The first forms search from 0, and the next forms from the
// successor of bit, so that walking from one result to the next moves on.
#define BITSLAB_DENSE_SEARCHES(P, V, DATA, BYTES)                                                                    \
  int P##_find_bit(const V *v, int from) { return ::bitslab::dense::find_from<false>(DATA(v), BYTES(v) / 4, from); } \
  int P##_find_free_bit(const V *v, int from) {                                                                      \
    return ::bitslab::dense::find_from<true>(DATA(v), BYTES(v) / 4, from);                                           \
  }                                                                                                                  \
  int P##_find_prev_bit(const V *v, int from) {                                                                      \
    return ::bitslab::dense::find_prev_from<false>(DATA(v), BYTES(v) / 4, from);                                     \
  }                                                                                                                  \
  int P##_first_bit(const V *v) { return ::bitslab::dense::find_from<false>(DATA(v), BYTES(v) / 4, 0); }             \
  int P##_first_free_bit(const V *v) { return ::bitslab::dense::find_from<true>(DATA(v), BYTES(v) / 4, 0); }         \
  int P##_next_bit(const V *v, int bit) {                                                                            \
    return ::bitslab::dense::find_from<false>(DATA(v), BYTES(v) / 4, ::bitslab::successor(bit));                     \
  }                                                                                                                  \
  int P##_next_free_bit(const V *v, int bit) {                                                                       \
    return ::bitslab::dense::find_from<true>(DATA(v), BYTES(v) / 4, ::bitslab::successor(bit));                      \
  }                                                                                                                  \
  int P##_nth_bit(const V *v, int n) { return ::bitslab::dense::nth_from<false>(DATA(v), BYTES(v) / 4, n); }         \
  int P##_nth_free_bit(const V *v, int n) { return ::bitslab::dense::nth_from<true>(DATA(v), BYTES(v) / 4, n); }     \
  int P##_is_range_free(const V *v, const bmp_range *query) {                                                        \
    return ::bitslab::dense::is_range_free(DATA(v), BYTES(v) / 4, query);                                            \
  }

// Three of the printing functions turn the data into runs over whole 32-bit words, so bytes past
// the last whole word do not show in them; printf_hex instead dumps the data by its byte count.
// The names hex_printf and printf_hex are easily confused: the first writes the runs with hex
// numbers, the second the raw data. The sprintf form gets no buffer size, so the caller must
// provide room for the whole text. Both bit array functions pass the data size as well as len,
// since the two may differ, and use the same byte reversal, which undoes itself: 0x06 becomes 0x60
// on the way out and 0x06 again on the way in.
#define BITSLAB_DENSE_TEXT(P, V, DATA, BYTES)                                                                        \
  int P##_sprintf(char *buf, const V *v) {                                                                           \
    return ::bitslab::runlist::write_text(buf, ::bitslab::runlist::dense_runs(DATA(v), BYTES(v) / 4),                \
                                          ::bitslab::runlist::decimal);                                              \
  }                                                                                                                  \
  void P##_printf(const V *v) {                                                                                      \
    ::bitslab::runlist::print_text(::bitslab::runlist::dense_runs(DATA(v), BYTES(v) / 4),                            \
                                   ::bitslab::runlist::decimal);                                                     \
  }                                                                                                                  \
  void P##_hex_printf(const V *v) {                                                                                  \
    ::bitslab::runlist::stream_text(::bitslab::runlist::dense_runs(DATA(v), BYTES(v) / 4), ::bitslab::runlist::hex); \
  }                                                                                                                  \
  void P##_printf_hex(const V *v) { ::bitslab::runlist::print_hex_dump(DATA(v), BYTES(v)); }                         \
  void P##_to_bitarray(const V *v, unsigned char *out, int len) {                                                    \
    ::bitslab::dense::to_bitarray(DATA(v), BYTES(v), out, len, ::bitslab::dense::reverse_byte);                      \
  }                                                                                                                  \
  void P##_from_bitarray(V *v, const unsigned char *in, int len) {                                                   \
    ::bitslab::dense::from_bitarray(DATA(v), BYTES(v), in, len, ::bitslab::dense::reverse_byte);                     \
  }
