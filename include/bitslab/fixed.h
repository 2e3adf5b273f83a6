/* The fixed-size dense bitmaps: bmp16 ... bmp524288, rilo_bmp,
 * shared_mesk_bmp, sw_bd, and the 512-bit block subbmp.
 *
 * Each type name is a C type of the value's size, so a caller may keep a
 * value in its own storage and prepare it with <type>_init, or get one from
 * <type>_new and give it back to <type>_delete.  A value is a 32-bit header
 * word followed by the type's data bytes (subbmp has the data bytes alone);
 * init stores the data byte count in the header word, so an initialised value
 * is also a bitset, but no other operation reads or writes it: the size
 * always comes from the type.  Bit i is the bit with mask 0x80 >> (i % 8) of
 * data byte i / 8, as in a bitset.  rilo_bmp, shared_mesk_bmp and sw_bd
 * behave as bmp1024, bmp32 and bmp4096.
 *
 * bmp16 reports 16 from bmp16_numbits but holds 32 storage bits: the
 * whole-value operations, searches, text writers and ranged operations act on
 * all 32, while its run iterators report no run that starts at bit 16 or
 * later; a run that starts below may end above it, except that one reaching
 * bit 31 is reported as ending at 15.
 *
 * Nothing is checked: callers keep single bit numbers inside the storage bits
 * and pass valid pointers.  Searches that find nothing return -1. */
#ifndef BITSLAB_FIXED_H
#define BITSLAB_FIXED_H

#include <bitslab/common.h>

/* The family: type, bits reported by numbits, data bytes, header word
 * (word or none), value size in bytes.  Every declaration below, and every
 * definition inside the library, is generated from this one list. */
#define BITSLAB_FIXED_TYPES(X)             \
  X(bmp16, 16, 4, word, 8)                 \
  X(bmp32, 32, 4, word, 8)                 \
  X(bmp64, 64, 8, word, 12)                \
  X(bmp128, 128, 16, word, 20)             \
  X(bmp256, 256, 32, word, 36)             \
  X(bmp512, 512, 64, word, 68)             \
  X(bmp1024, 1024, 128, word, 132)         \
  X(bmp1536, 1536, 192, word, 196)         \
  X(bmp2048, 2048, 256, word, 260)         \
  X(bmp4096, 4096, 512, word, 516)         \
  X(bmp8192, 8192, 1024, word, 1028)       \
  X(rilo_bmp, 1024, 128, word, 132)        \
  X(shared_mesk_bmp, 32, 4, word, 8)       \
  X(sw_bd, 4096, 512, word, 516)           \
  X(bmp32768, 32768, 4096, word, 4100)     \
  X(bmp262144, 262144, 32768, word, 32772) \
  X(bmp524288, 524288, 65536, word, 65540) \
  X(subbmp, 512, 64, none, 64)

#define BITSLAB_FIXED_HEADER_word uint32_t nbytes;
#define BITSLAB_FIXED_HEADER_none

/* The header word and the data are two members. */
/* clang-format off */
#define BITSLAB_FIXED_TYPEDEF(T, N, B, H, SIZE) \
  typedef struct T {                            \
    BITSLAB_FIXED_HEADER_##H                    \
    unsigned char data[B];                      \
  } T;
/* clang-format on */

/* The operations of one type.  Each one not named below does what the bitset
 * operation of the same name does (<bitslab/bitset.h>), with the data byte
 * count fixed at the type's B instead of read from nbytes, and numbits in
 * those contracts read as the 8 * B storage bits (32 for bmp16; only the run
 * iterators below are bounded by N).  So no value is without data bits, and
 * the header word is never needed: a value whose data bytes hold its bits
 * works whatever that word holds.  Stretches are cut to the storage bits,
 * the text forms are the bitset's, and the byte arrays cover B bytes.
 *
 * init stores B in the header word (subbmp has none), clears every bit and
 * returns v; the storage may lie at any address and stays the caller's.  new
 * gives a malloc'd value set up by init, NULL when memory runs out; delete
 * frees a value from new.  numbits is the type's N, whatever v holds.
 * Unlike a bitset, a fixed-size type has no resize, size,
 * size_once_serialized, find_prev_free_bit or last_free_bit.
 *
 * next_range and next_free_range step their cursor as bitset_next_range,
 * bounded by N instead of the storage bits, and read cursor->end as a signed
 * number: the iteration ends once it is N - 2 or more, while a negative end
 * is not refused but starts the search at end + 2 (from 0 or 1 for -2 and
 * -1; an end below -2 finds nothing).
 * snprintf writes chunks as bitset_snprintf does, with d the number of
 * digits of 8 * B - 1, but continues from the one process-wide cursor
 * printf_curr_idx below, which the writers of every fixed-size and
 * specialised sparse type share; a size of 0 or less writes nothing. */
#define BITSLAB_FIXED_DECLARE(T, N, B, H, SIZE)                                            \
  BITSLAB_API T *T##_init(T *v);                                                           \
  BITSLAB_API T *T##_new(void);                                                            \
  BITSLAB_API void T##_delete(T *v);                                                       \
  BITSLAB_API int T##_numbits(const T *v);                                                 \
  BITSLAB_API void T##_fill(T *v);                                                         \
  BITSLAB_API void T##_clear(T *v);                                                        \
  BITSLAB_API void T##_set_bit(T *v, int bit);                                             \
  BITSLAB_API void T##_clear_bit(T *v, int bit);                                           \
  BITSLAB_API int T##_is_bit_set(const T *v, int bit);                                     \
  BITSLAB_API void T##_set_range_value(T *v, int start, int count, int value);             \
  BITSLAB_API void T##_set_range(T *v, int start, int count);                              \
  BITSLAB_API void T##_clear_range(T *v, int start, int count);                            \
  BITSLAB_API int T##_bitcount(const T *v);                                                \
  BITSLAB_API void T##_union(T *dst, const T *src);                                        \
  BITSLAB_API void T##_intersection(T *dst, const T *src);                                 \
  BITSLAB_API void T##_subtract(T *dst, const T *src);                                     \
  BITSLAB_API void T##_revert(T *v);                                                       \
  BITSLAB_API void T##_xor(T *dst, const T *a, const T *b);                                \
  BITSLAB_API int T##_intersects(const T *a, const T *b);                                  \
  BITSLAB_API int T##_equal(const T *a, const T *b);                                       \
  BITSLAB_API int T##_subset(const T *a, const T *b);                                      \
  BITSLAB_API int T##_maskequal(const T *a, const T *b, const T *m);                       \
  BITSLAB_API void T##_maskcopy(T *a, const T *b, const T *m);                             \
  BITSLAB_API void T##_maskintersect(T *a, const T *b, const T *m);                        \
  BITSLAB_API void T##_maskunion(T *a, const T *b, const T *m);                            \
  BITSLAB_API void T##_masksubtract(T *a, const T *b, const T *m);                         \
  BITSLAB_API void T##_maskrevert(T *a, const T *m);                                       \
  BITSLAB_API void T##_printf_hex(const T *v);                                             \
  BITSLAB_API void T##_to_bitarray(const T *v, unsigned char *out, int len);               \
  BITSLAB_API void T##_from_bitarray(T *v, const unsigned char *in, int len);              \
  BITSLAB_API int T##_find_bit(const T *v, int from);                                      \
  BITSLAB_API int T##_find_free_bit(const T *v, int from);                                 \
  BITSLAB_API int T##_find_prev_bit(const T *v, int from);                                 \
  BITSLAB_API int T##_first_bit(const T *v);                                               \
  BITSLAB_API int T##_first_free_bit(const T *v);                                          \
  BITSLAB_API int T##_next_bit(const T *v, int bit);                                       \
  BITSLAB_API int T##_next_free_bit(const T *v, int bit);                                  \
  BITSLAB_API int T##_nth_bit(const T *v, int n);                                          \
  BITSLAB_API int T##_nth_free_bit(const T *v, int n);                                     \
  BITSLAB_API int T##_next_range(const T *v, bmp_range *cursor);                           \
  BITSLAB_API int T##_next_free_range(const T *v, bmp_range *cursor);                      \
  BITSLAB_API int T##_is_range_free(const T *v, const bmp_range *query);                   \
  BITSLAB_API int T##_sprintf(char *buf, const T *v);                                      \
  BITSLAB_API void T##_printf(const T *v);                                                 \
  BITSLAB_API void T##_hex_printf(const T *v);                                             \
  BITSLAB_API int T##_snprintf(char *buf, int size, const T *v, char restart, char *done); \
  BITSLAB_API void T##_copy(T *dst, const T *src);                                         \
  BITSLAB_API void T##_union_range(T *dst, const T *src, int start, int count);            \
  BITSLAB_API void T##_intersection_range(T *dst, const T *src, int start, int count);     \
  BITSLAB_API void T##_subtract_range(T *dst, const T *src, int start, int count);         \
  BITSLAB_API void T##_revert_range(T *dst, int start, int count);

BITSLAB_BEGIN_DECLS

BITSLAB_FIXED_TYPES(BITSLAB_FIXED_TYPEDEF)
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_DECLARE)

/* The continuation cursor of the chunked writers <type>_snprintf of every
 * fixed-size and specialised sparse type: the last bit of the last run
 * written, or 0 after a restart or a finished listing.  One listing runs to
 * its end, or is restarted, before another begins. */
BITSLAB_API extern int printf_curr_idx;

/* A word kept for callers; no operation of the library uses it. */
BITSLAB_API extern int ref_index;

BITSLAB_END_DECLS

#endif
