/* The run-time-sized dense bitset.
 *
 * A bitset is one block: a 32-bit byte count (host byte order) followed by
 * that many data bytes.  Bit i is the bit with mask 0x80 >> (i % 8) of data
 * byte i / 8, so bit 0 is the most significant bit of the first byte.  The
 * searches read the data as big-endian 32-bit words and see whole words only.
 *
 * Bit numbers and ranges are not checked: callers keep 0 <= bit < numbits.
 * A bitset from bitset_create is released with free(). */
#ifndef BITSLAB_BITSET_H
#define BITSLAB_BITSET_H

#include <bitslab/common.h>

BITSLAB_BEGIN_DECLS

typedef struct bitset {
  uint32_t nbytes;
  unsigned char data[];
} bitset;

/* Bit reversal of each 4-bit value; swapbits reads it on every call. */
BITSLAB_API extern unsigned int swaparray[16];

/* Life cycle, sizes and bit access. */
BITSLAB_API bitset *bitset_create(int nbits);
BITSLAB_API int bitset_resize(bitset **ref, int nbits);
BITSLAB_API unsigned int bitset_numbits(const bitset *bs);
BITSLAB_API unsigned int bitset_size(const bitset *bs);
BITSLAB_API unsigned int bitset_size_once_serialized(const bitset *bs);
BITSLAB_API void bitset_copy(bitset *dst, const bitset *src);
BITSLAB_API void bitset_fill(bitset *bs);
BITSLAB_API void bitset_clear(bitset *bs);
BITSLAB_API void bitset_set_bit(bitset *bs, int bit);
BITSLAB_API void bitset_clear_bit(bitset *bs, int bit);
BITSLAB_API int bitset_is_bit_set(const bitset *bs, int bit);
BITSLAB_API void bitset_set_range_value(bitset *bs, int start, int count, int value);
BITSLAB_API void bitset_set_range(bitset *bs, int start, int count);
BITSLAB_API void bitset_clear_range(bitset *bs, int start, int count);
BITSLAB_API int bitset_bitcount(const bitset *bs);

/* Searches and runs; -1 means none. */
BITSLAB_API int bitset_find_bit(const bitset *bs, int from);
BITSLAB_API int bitset_find_free_bit(const bitset *bs, int from);
BITSLAB_API int bitset_find_prev_bit(const bitset *bs, int from);
BITSLAB_API int bitset_find_prev_free_bit(const bitset *bs, int from);
BITSLAB_API int bitset_first_bit(const bitset *bs);
BITSLAB_API int bitset_first_free_bit(const bitset *bs);
BITSLAB_API int bitset_next_bit(const bitset *bs, int bit);
BITSLAB_API int bitset_next_free_bit(const bitset *bs, int bit);
BITSLAB_API int bitset_last_free_bit(const bitset *bs);
BITSLAB_API int bitset_nth_bit(const bitset *bs, int n);
BITSLAB_API int bitset_nth_free_bit(const bitset *bs, int n);
BITSLAB_API int bitset_next_range(const bitset *bs, bmp_range *cursor);
BITSLAB_API int bitset_next_free_range(const bitset *bs, bmp_range *cursor);
BITSLAB_API int bitset_is_range_free(const bitset *bs, const bmp_range *query);

/* Set algebra over the first operand's data bytes, masks, ranged algebra. */
BITSLAB_API void bitset_union(bitset *a, const bitset *b);
BITSLAB_API void bitset_intersection(bitset *a, const bitset *b);
BITSLAB_API void bitset_subtract(bitset *a, const bitset *b);
BITSLAB_API void bitset_revert(bitset *a);
BITSLAB_API void bitset_xor(bitset *dst, const bitset *a, const bitset *b);
BITSLAB_API int bitset_equal(const bitset *a, const bitset *b);
BITSLAB_API int bitset_intersects(const bitset *a, const bitset *b);
BITSLAB_API int bitset_subset(const bitset *a, const bitset *b);
BITSLAB_API int bitset_maskequal(const bitset *a, const bitset *b, const bitset *m);
BITSLAB_API void bitset_maskcopy(bitset *a, const bitset *b, const bitset *m);
BITSLAB_API void bitset_maskrevert(bitset *a, const bitset *m);
BITSLAB_API void bitset_maskintersect(bitset *a, const bitset *b, const bitset *m);
BITSLAB_API void bitset_maskunion(bitset *a, const bitset *b, const bitset *m);
BITSLAB_API void bitset_masksubtract(bitset *a, const bitset *b, const bitset *m);
BITSLAB_API void bitset_union_range(bitset *dst, const bitset *src, int start, int count);
BITSLAB_API void bitset_intersection_range(bitset *dst, const bitset *src, int start, int count);
BITSLAB_API void bitset_subtract_range(bitset *dst, const bitset *src, int start, int count);
BITSLAB_API void bitset_revert_range(bitset *dst, int start, int count);

/* Text, bit reversal and byte arrays (least significant bit first). */
BITSLAB_API int bitset_sprintf(char *buf, const bitset *bs);
BITSLAB_API void bitset_printf(const bitset *bs);
BITSLAB_API void bitset_hex_printf(const bitset *bs);
BITSLAB_API int bitset_snprintf(char *buf, unsigned int size, const bitset *bs, char restart, char *done);
BITSLAB_API void bitset_printf_hex(const bitset *bs);
BITSLAB_API int swapbits(unsigned char b);
BITSLAB_API void bitset_to_bitarray(const bitset *bs, unsigned char *out, int len);
BITSLAB_API void bitset_from_bitarray(bitset *bs, const unsigned char *in, int len);

BITSLAB_END_DECLS

#endif
