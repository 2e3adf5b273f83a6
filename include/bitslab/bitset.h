/* The run-time-sized dense bitset.
 *
 * A bitset is one block: a 32-bit byte count nbytes (host byte order)
 * followed by that many data bytes, bits 0 .. 8 * nbytes - 1.  Bit i is the
 * bit with mask 0x80 >> (i % 8) of data byte i / 8, so bit 0 is the most
 * significant bit of the first byte.  The searches, run iterators and text
 * writers read the data as big-endian 32-bit words and see whole words only;
 * a bitset from bitset_create or bitset_resize is made of whole words.  The
 * stored form of a bitset is its own nbytes + 4 bytes, as they lie.
 *
 * Nothing is checked but what each group below says: pointers must be
 * valid, a single bit lies in 0 .. numbits - 1, and an operand read beside
 * the first holds at least the first operand's data bytes.  A bitset from
 * bitset_create is released with free(); no operation keeps a pointer to a
 * bitset after it returns. */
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

/* Life cycle, sizes and bit access.
 *
 * bitset_create(n) holds n bits rounded up to a multiple of 32: nbytes is
 * 4 * ceil(n / 32) (0 for n = 0), all bits clear.  The bitset keeps no other
 * size: numbits reports the rounded count, and the bits from n up to it are
 * ordinary bits that fill, revert, the masks and the algebra change, the
 * searches find (bitset_first_free_bit of bitset_create(40) after
 * bitset_set_range(bs, 0, 40) is 40, bitset_last_free_bit 63) and the writers
 * list (bitset_revert of bitset_create(40) gives "0-63").  It returns NULL
 * for a negative n, one above INT_MAX - 31, and when memory runs out.
 * bitset_resize(ref, n) rounds n the same way and returns 0: with the same
 * byte count nothing changes; a shrink keeps *ref in place and drops the
 * bits above the new size; a growth moves the bits into a new block whose
 * further bits are clear, frees the old one and stores the new address in
 * *ref.  It returns -1, with *ref and its bits untouched, for an n that
 * bitset_create refuses and when the new block cannot be had.
 * numbits is 8 * nbytes; size and size_once_serialized are nbytes + 4, the
 * bytes of the whole block.  copy copies dst's nbytes data bytes from src
 * (the two may overlap) and changes neither byte count.  fill and clear act
 * on all 8 * nbytes bits, bitcount counts them.  set_bit, clear_bit and
 * is_bit_set (1 or 0) do not check the bit.  set_range_value sets (value not
 * 0) or clears the bits start .. start + count - 1; set_range and clear_range
 * are it with value 1 and 0.  A stretch is cut to the data: a count below 1
 * does nothing, and bits of the stretch below 0 or from numbits on are
 * ignored. */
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

/* Searches and runs, over the whole 32-bit words; -1 means none.
 *
 * find_bit (find_free_bit) gives the lowest set (clear) bit at or above from:
 * -1 for a negative from and one from numbits on.  find_prev_bit
 * (find_prev_free_bit) gives the highest set (clear) bit at or below from: -1
 * for a negative from; a from past the last bit starts at the last bit.
 * first_bit is find_bit from 0, next_bit(bit) find_bit from bit + 1 (so
 * next_bit(-1) is first_bit, and next_bit(INT_MAX) is -1); the free forms
 * likewise.  last_free_bit is the highest clear bit.  nth_bit(n) is the set
 * bit with exactly n set bits below it (n from 0), -1 for a negative n or
 * when fewer than n + 1 bits are set; nth_free_bit the same for clear bits.
 * next_range steps a cursor through the maximal runs of set bits: from a
 * fresh cursor {1, 0} it finds the first run, from any other it searches
 * from cursor->end + 2 (bit end + 1 is taken to be the clear bit that ended
 * the run and is not looked at).  It returns 0 with the run's first and last
 * bit in the cursor, or -1 at the end: unchanged when cursor->end, read as
 * unsigned, is numbits - 2 or more (so a negative end ends it too), else with
 * cursor->start -1.  next_free_range is the same for runs of clear bits.
 * is_range_free(query) is 1 when no bit above query->start (-1: from bit 0)
 * and at or below query->end is set, else 0; query->start is -1 or more. */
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

/* Set algebra, masks and ranged algebra, over the data bytes of the first
 * operand (for xor, dst); the other operands' byte counts are not read and
 * they hold at least that many bytes.  Operands may be the same bitset.
 *
 * union, intersection and subtract make a = a OR b, a AND b, a AND NOT b;
 * revert inverts every bit of a, the bits above a size rounded up by
 * bitset_create included; xor makes dst = a XOR b.  equal is 1 when the data
 * bytes agree, intersects when a and b have a set bit in common, subset when
 * every bit set in a is also set in b (a is the subset of b), maskequal when
 * a and b agree on every bit set in m; else 0.  With no data bytes, equal,
 * subset and maskequal give 1 and intersects 0.
 * The masks change a only where m is set and keep every other bit of a:
 * there maskcopy gives a b's bit, maskintersect a AND b, maskunion a OR b,
 * masksubtract a AND NOT b, and maskrevert inverts a's bit.
 * union_range, intersection_range and subtract_range combine dst with src,
 * and revert_range inverts dst, on the bits start .. start + count - 1 alone;
 * every other bit of dst keeps its value and nothing is allocated.  The
 * stretch is cut to the data as for bitset_set_range. */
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

/* Text, bit reversal and byte arrays.
 *
 * The run list is the set bits in ascending order, each maximal run a .. b
 * one item, "%d" when a = b and "%d-%d" otherwise, the items joined by ","
 * with no spaces and no newline: "0-2,5,7-8"; no set bit gives "".
 * bitset_sprintf writes it with its zero byte into buf, unbounded, and
 * returns its length; (d + 1) * numbits + 1 bytes always hold it, d being
 * the number of decimal digits of numbits - 1.  bitset_printf prints the
 * same text to standard output (nothing when memory for it runs out).
 * bitset_hex_printf prints the run list with hexadecimal items, "%#x" and
 * "%#x-%#x" ("0-0x2,0x10": bit 0 prints as 0); bitset_printf_hex prints the
 * data bytes instead, each as two lower-case hexadecimal digits in byte
 * order ("80000000" for bit 0 alone of 32).  None of the three ends the line.
 *
 * bitset_snprintf writes the run list in chunks into buf, at most size bytes
 * with the zero byte, and returns the chunk's length.  A chunk holds whole
 * items; its first item has no leading ",", so the chunks of one listing
 * joined with "," give the bitset_sprintf text.  A cursor of its own, which
 * no other writer shares, keeps the last bit of the last item written:
 * restart not 0 starts at the first set bit, restart 0 resumes at the first
 * set bit above the cursor (so without a listing under way bit 0 is
 * skipped).  Each call sets *done: 1, and the cursor back to 0, when it
 * writes the last item or finds none left; else 0.  An item is written when
 * it, its "," and the zero byte fit in what is left of size; one that does
 * not fit ends the chunk and keeps the cursor.  So a call whose first item
 * is size characters or longer returns 0 with *done 0 and the cursor
 * unchanged, and so does every further call with that size: the listing
 * never ends.  An item has at most 2 * d + 1 characters, d as above, so a
 * size of 2 * d + 2 or more always makes progress, while below it a run
 * between two d-digit bits never fits ("10-31" needs a size of 6).  A size
 * of 0 writes nothing, not even the zero byte, sets *done to 0 and leaves
 * the cursor as it was, restart or not.  One listing runs to its end, or is
 * restarted, before another begins.
 *
 * swapbits(b) is b with its 8 bits in reverse order.  The byte arrays hold
 * the bits least significant bit first: bit i is the bit 1 << (i % 8) of
 * byte i / 8, so each array byte is the swapbits of the data byte.
 * bitset_to_bitarray clears out[0 .. len - 1] and then fills out[i] for i
 * below both len and nbytes; bitset_from_bitarray clears the bitset and then
 * fills data byte i from in[i] for i below both.  A len of 0 or less writes
 * nothing into out (and from_bitarray only clears). */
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
