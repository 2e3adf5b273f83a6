/* The generic sparse bitmap, the registry of initialised values and the
 * stack-or-heap test.
 *
 * An sbmp keeps its geometry in its own header.  The `size` word gives its
 * form:
 *   size > 0  the whole object is a bitset of `size` data bytes (the words
 *             after `size` are that bitset's data, not the fields below);
 *   size < 0  a sparse bitmap of -size bits, held in 512-bit sub-bitmaps
 *             (64-byte blocks in bitset bit order) reached through one or two
 *             levels of pointer tables; a null entry reads as all clear;
 *   size = 0  an object without bits.
 *
 * With one level `table` holds 1 << l1_bits sub-bitmap pointers; with two it
 * holds 1 << l1_bits pointers to second-level tables of 1 << l2_bits
 * sub-bitmap pointers each.  The index addresses 1 << (l1_bits + l2_bits + 9)
 * bits.
 *
 * There is no constructor: the caller lays out the header and the top table
 * (every entry null) in any storage.  The library allocates the sub-bitmaps
 * and second-level tables and releases them in sbmp_clear and sbmp_delete;
 * sbmp_delete also frees the header when it is a heap block.  The top table
 * is never freed by the library.  A one-level sbmp whose header is on the
 * stack takes no new sub-bitmaps, keeps its empty ones, and clearing it
 * zero-fills them.
 *
 * Bit numbers and sub-bitmap numbers are unsigned 32-bit; (uint32_t)-1 marks
 * a missing bit, a refused argument or a failed allocation. */
#ifndef BITSLAB_SBMP_H
#define BITSLAB_SBMP_H

#include <bitslab/bitset.h>
#include <bitslab/common.h>

BITSLAB_BEGIN_DECLS

typedef struct sbmp {
  int32_t size;        /* > 0 dense byte count, < 0 minus the number of bits */
  uint32_t aux;        /* not interpreted; carried into the stored form */
  uint32_t dense_bits; /* stored densely when every set bit lies below it */
  int32_t count;       /* sub-bitmaps in the stored form; live code ignores it */
  uint8_t levels;      /* 1 or 2 */
  uint8_t reserved;
  int8_t l1_bits; /* log2 of the entries of `table` */
  int8_t l2_bits; /* log2 of the entries of a second-level table; 0 with one level */
  void **table;
} sbmp;

/* The sparse stored form: this 20-byte header, then `count` ascending u32
 * sub-bitmap numbers, then `count` 64-byte sub-bitmaps in the same order, all
 * in host byte order.  The dense stored form is a bitset instead; word 0 tells
 * them apart (positive: dense, negative: sparse). */
typedef struct sbmp_serialized {
  int32_t size;
  uint32_t aux;
  uint32_t unused;
  int32_t count;
  uint8_t levels; /* the object's levels negated: 0xFF for one, 0xFE for two */
  uint8_t reserved;
  int8_t l1_bits;
  int8_t l2_bits;
  uint32_t index[];
} sbmp_serialized;

/* A node of the registry of initialised values.  Keys are addresses. */
typedef struct sbmp_list_node {
  struct sbmp_list_node *prev;
  struct sbmp_list_node *next;
  uintptr_t key;
} sbmp_list_node;

/* The registry: 37 lists, a key living in bucket key % 37.  It is
 * process-wide and not locked, as are the text writers' cursors
 * (printf_curr_idx and the bitset writer's): every specialised sparse
 * value set up by <type>_init enters it, so threads that each init values
 * of their own race in it.  A program that calls the library from several
 * threads serialises those calls. */
BITSLAB_API extern sbmp_list_node *bucket_sbmp[37];

/* Bits needed to index |x| items: 0 for 0 and 1, else the bit length of |x| - 1. */
BITSLAB_API int sbmp_count_bits(int x);

/* Sub-bitmap navigation.  None of these allocates but sbmp_append_subbmp. */
BITSLAB_API void *sbmp_get_this_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx);
BITSLAB_API void *sbmp_get_first_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx);
BITSLAB_API void *sbmp_get_next_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx);
BITSLAB_API void *sbmp_get_first_non_null_subbmp(const sbmp *o, uint32_t *bit, uint32_t *idx);
BITSLAB_API void *sbmp_get_next_non_null_subbmp(const sbmp *o, uint32_t *bit, uint32_t *idx);
BITSLAB_API uint32_t sbmp_append_subbmp(sbmp *o, uint32_t bit, void *block);
/* Placeholders: they read nothing and return 0. */
BITSLAB_API int sbmp_copy(sbmp *dst, const sbmp *src);
BITSLAB_API int sbmp_is_range_free(const sbmp *o, const bmp_range *query);

/* Bit access, counts, searches and runs. */
BITSLAB_API int sbmp_is_bit_set(const sbmp *o, uint32_t bit);
BITSLAB_API uint32_t sbmp_set_bit(sbmp *o, uint32_t bit);
BITSLAB_API uint32_t sbmp_clear_bit(sbmp *o, uint32_t bit);
BITSLAB_API uint32_t sbmp_set_bit_to_value(sbmp *o, uint32_t bit, char value);
BITSLAB_API int sbmp_bitcount(const sbmp *o);
BITSLAB_API uint32_t sbmp_first_bit(const sbmp *o, uint32_t from);
BITSLAB_API uint32_t sbmp_next_bit(const sbmp *o, uint32_t bit);
BITSLAB_API uint32_t sbmp_first_free_bit(const sbmp *o, uint32_t from);
BITSLAB_API uint32_t sbmp_next_free_bit(const sbmp *o, uint32_t bit);
BITSLAB_API uint32_t sbmp_find_prev_bit(const sbmp *o, uint32_t bit);
BITSLAB_API uint32_t sbmp_get_range(const sbmp *o, uint32_t from, uint32_t *start, uint32_t *end);

/* Range algebra over the bits start .. start + count - 1, subset, purge and
 * release. */
BITSLAB_API uint32_t sbmp_union_range(sbmp *d, const sbmp *s, uint32_t start, int count);
BITSLAB_API uint32_t sbmp_subtract_range(sbmp *d, const sbmp *s, uint32_t start, int count);
BITSLAB_API uint32_t sbmp_intersection_range(sbmp *d, const sbmp *s, uint32_t start, int count);
BITSLAB_API uint32_t sbmp_set_range(sbmp *o, uint32_t start, int count);
BITSLAB_API uint32_t sbmp_clear_range(sbmp *o, uint32_t start, int count);
BITSLAB_API uint32_t sbmp_revert_range(sbmp *o, uint32_t start, int count);
BITSLAB_API uint32_t sbmp_set_range_to_value(sbmp *o, uint32_t start, int count, char value);
BITSLAB_API uint32_t sbmp_fill(sbmp *o);
BITSLAB_API int sbmp_subset(const sbmp *a, const sbmp *b);
BITSLAB_API int sbmp_count_non_empty_subbmp(sbmp *o);
BITSLAB_API int sbmp_purge(sbmp *o);
BITSLAB_API void sbmp_clear(sbmp *o);
BITSLAB_API void sbmp_delete(sbmp *o);

/* The stored form. */
BITSLAB_API int sbmp_size_once_serialized(sbmp *o);
BITSLAB_API void *sbmp_serialize(sbmp *o, void *dst);
BITSLAB_API bitset *sbmp_copy_to_bitset(const sbmp *o, bitset *dst);
BITSLAB_API const void *sbmp_get_this_subbmp_serialized(const void *ser, uint32_t bit, int32_t *idx);
BITSLAB_API int sbmp_is_bit_set_serialized(const void *ser, uint32_t bit);
BITSLAB_API int sbmp_bitcount_serialized(const void *ser);
BITSLAB_API uint32_t sbmp_first_bit_serialized(const void *ser, uint32_t from);
BITSLAB_API uint32_t sbmp_next_bit_serialized(const void *ser, uint32_t bit);
BITSLAB_API uint32_t sbmp_first_free_bit_serialized(const void *ser, uint32_t from);
BITSLAB_API uint32_t sbmp_next_free_bit_serialized(const void *ser, uint32_t bit);
BITSLAB_API uint32_t sbmp_find_prev_bit_serialized(const void *ser, uint32_t bit);
BITSLAB_API void *sbmp_copy_ser_to_ser(const void *src, void *dst);
BITSLAB_API sbmp *sbmp_copy_ser_to_deser(const void *ser, sbmp *deser);

/* Text: "%u" and "%u-%u" items joined by ","; the printed forms close the
 * list with "." and show "<empty>" when there is no set bit. */
BITSLAB_API int sbmp_sprintf(char *buf, const sbmp *o);
BITSLAB_API int sbmp_snprintf(char *buf, int size, const sbmp *o);
BITSLAB_API void sbmp_to_string_format(const sbmp *o, uint32_t from, char range_sep, char item_sep, char end_char,
                                       char newline);
BITSLAB_API void sbmp_printf(const sbmp *o);
BITSLAB_API void sbmp_to_string(const sbmp *o, char newline);

/* Stack-or-heap test.  object_is_not_on_stack is 1 for an address outside the
 * calling thread's stack (heap and static storage), 0 for one inside it and
 * for null; object_is_on_stack is its negation. */
BITSLAB_API int object_is_stack_going_down(uintptr_t addr);
BITSLAB_API int object_is_not_on_stack(const void *p);
BITSLAB_API int object_is_on_stack(const void *p);
/* Releases p when it is a heap block; stack and static storage are kept. */
BITSLAB_API void sbmp_free_const(void *p);

/* Registry lists and the registry itself.  Key 0 is never stored. */
BITSLAB_API sbmp_list_node *sbmp_list_find(sbmp_list_node **head, uintptr_t key);
BITSLAB_API sbmp_list_node *sbmp_list_add(sbmp_list_node **head, uintptr_t key);
BITSLAB_API uintptr_t sbmp_list_remove(sbmp_list_node **head, uintptr_t key);
BITSLAB_API sbmp_list_node *sbmp_hash_add(uintptr_t key);
BITSLAB_API uintptr_t sbmp_hash_remove(uintptr_t key);

/* Diagnostics: death_match checks a sparse object against a reference bitset
 * and prints every difference; sbmp_test_is_on_heap prints five stack-test
 * answers and ends the process with status 0. */
BITSLAB_API int death_match(const sbmp *o, const bitset *ref);
BITSLAB_API void sbmp_test_is_on_heap(void);

BITSLAB_END_DECLS

#endif
