/* The thirty specialised sparse bitmap types.
 *
 * A type keeps the bits 0 .. N-1; N and the size F of its dense first part
 * are constants of the type.  A value is one small block:
 *
 *   offset      u32, host order: the type's sentinel F/8 while the value has
 *               no second part, otherwise the way to its sparse_second_part:
 *               the distance in bytes from the value's first byte (modulo
 *               2^32 on a 32-bit target); on a 64-bit target the words
 *               0x80000000 .. 0xBFFFFFFF instead number a second part that
 *               lies beyond a 32-bit distance's reach
 *   first part  F/8 bytes holding bits 0 .. F-1 in bitset bit order (bit i
 *               is the bit 0x80 >> (i % 8) of byte i / 8); absent when F = 0
 *
 * so a two-part value without a second part is, byte for byte, a bitset of
 * F bits.  The second part is created on first need and indexes all N bits
 * in 512-bit sub-bitmaps (64-byte subbmp blocks) through one or two levels
 * of pointer tables; its first F/512 entries point back into the value's
 * first part.  A value that has a second part holds absolute addresses of
 * itself there: it is never moved or copied byte by byte (use <type>_copy).
 *
 * Shapes: plain_sparse (F = 0, the value is the offset word alone),
 * two_part_sparse (0 < F < N) and dense_only (F = N, never a second part).
 *
 * Each type name is also a C type of the value's size, so a caller may keep a
 * value in its own storage, prepare it with <type>_init and end it with
 * <type>_finalize, or get one from <type>_new and give it to <type>_delete.
 * Values may lie at any address.  Bit numbers are signed; bad arguments and
 * out-of-range bits give -1 (or NULL).
 *
 * init registers the value's address; finalize leaves an address that is not
 * registered alone, and otherwise unregisters it and deletes the value:
 * delete releases the second part and then frees the value's own storage
 * with free() unless it lies on the calling thread's stack or in static
 * storage, where the value stays, with the sentinel.  So a value inside a
 * larger heap block, such as a member of a malloc'd struct, must be neither
 * finalized nor deleted: free() would be given an interior pointer.  Release
 * such a value with <type>_delete_second_part, which frees the second part
 * alone and leaves the sentinel (a null value ends the process), and end its
 * registration with sbmp_hash_remove((uintptr_t)value).  The readers that
 * fill a value in place (ctxt_deserialize and the record readers of
 * <bitslab/ctxt.h>, <type>_deserialize_to) do not register it, so unless
 * init prepared that storage before, finalize leaves such a value and its
 * second part alone: release it with <type>_delete_second_part.
 *
 * Process-wide state, not locked: the registry of values set up by
 * <type>_init (bucket_sbmp, <bitslab/sbmp.h>), the key-value table
 * bucket__sbmp and the text writers' cursor printf_curr_idx.  Threads that
 * each init values of their own race in the registry: a program that
 * calls the library from several threads serialises those calls. */
#ifndef BITSLAB_SPARSE_H
#define BITSLAB_SPARSE_H

#include <bitslab/common.h>
#include <bitslab/fixed.h>

/* The family: type, N, F, shape, and the index its own second parts get:
 * levels (0: none), log2 of the top table's entries, log2 of a second-level
 * table's entries.  Every declaration below, and every definition inside the
 * library, is generated from this one list. */
#define BITSLAB_SPARSE_TYPES(X)                                      \
  X(vni_sbmp, 16777216, 8192, two_part_sparse, 2, 10, 5)             \
  X(sparse512k3, 16777216, 131072, two_part_sparse, 2, 10, 5)        \
  X(sparse512k2, 1048576, 32768, two_part_sparse, 2, 8, 3)           \
  X(sparse1048576t262144, 1048576, 262144, two_part_sparse, 2, 8, 3) \
  X(sparse1048576t32768, 1048576, 32768, two_part_sparse, 2, 8, 3)   \
  X(sparse1048576t512, 1048576, 512, two_part_sparse, 2, 8, 3)       \
  X(sparse1048576, 1048576, 0, plain_sparse, 2, 8, 3)                \
  X(sparse524288t262144, 524288, 262144, two_part_sparse, 2, 7, 3)   \
  X(sparse524288t32768, 524288, 32768, two_part_sparse, 2, 7, 3)     \
  X(sparse524288t512, 524288, 512, two_part_sparse, 2, 7, 3)         \
  X(sparse524288, 524288, 0, plain_sparse, 2, 7, 3)                  \
  X(sparse262144t262144, 262144, 262144, dense_only, 0, 0, 0)        \
  X(sparse262144t32768, 262144, 32768, two_part_sparse, 1, 9, 0)     \
  X(sparse262144t512, 262144, 512, two_part_sparse, 1, 9, 0)         \
  X(sparse262144, 262144, 0, plain_sparse, 1, 9, 0)                  \
  X(sparse64k_bitset, 65536, 0, plain_sparse, 1, 7, 0)               \
  X(sparse4096t2048, 4096, 2048, two_part_sparse, 1, 3, 0)           \
  X(sparse4096t1536, 4096, 1536, two_part_sparse, 1, 3, 0)           \
  X(sparse4096t1024, 4096, 1024, two_part_sparse, 1, 3, 0)           \
  X(sparse4096t512, 4096, 512, two_part_sparse, 1, 3, 0)             \
  X(sparse4096, 4096, 0, plain_sparse, 1, 3, 0)                      \
  X(sparse2048t2048, 2048, 2048, dense_only, 0, 0, 0)                \
  X(sparse2048t1536, 2048, 1536, two_part_sparse, 1, 2, 0)           \
  X(sparse2048t1024, 2048, 1024, two_part_sparse, 1, 2, 0)           \
  X(sparse2048t512, 2048, 512, two_part_sparse, 1, 2, 0)             \
  X(sparse2048, 2048, 0, plain_sparse, 1, 2, 0)                      \
  X(sparse1024t1024, 1024, 1024, dense_only, 0, 0, 0)                \
  X(sparse1024t512, 1024, 512, two_part_sparse, 1, 1, 0)             \
  X(sparse1024, 1024, 0, plain_sparse, 1, 1, 0)                      \
  X(dummy_bd_bitset, 4096, 4096, dense_only, 0, 0, 0)

#define BITSLAB_SPARSE_VALUE_plain_sparse(F) uint32_t offset;
#define BITSLAB_SPARSE_VALUE_two_part_sparse(F) \
  uint32_t offset;                              \
  unsigned char first_part[(F) / 8];
#define BITSLAB_SPARSE_VALUE_dense_only(F) BITSLAB_SPARSE_VALUE_two_part_sparse(F)

#define BITSLAB_SPARSE_TYPEDEF(T, N, F, SHAPE, LEVELS, L1, L2) \
  typedef struct T {                                           \
    BITSLAB_SPARSE_VALUE_##SHAPE(F)                            \
  } T;

/* The second part of a value: one block, host byte order.  table has
 * 1 << l1_bits entries; with levels 1 each is a sub-bitmap, with levels 2 a
 * second-level table of 1 << l2_bits sub-bitmap pointers.  A null entry is an
 * absent sub-bitmap (512 clear bits), a null top entry 1 << l2_bits of them.
 * Sub-bitmap number s (bit b lies in s = b >> 9) is table[s] with one level
 * and entry s & ((1 << l2_bits) - 1) of table[s >> l2_bits] with two.  The
 * operations read levels and the widths from here, never from the type: a
 * value rebuilt from a byte image has one flat level whatever its type. */
typedef struct sparse_second_part {
  uint32_t subbmp_bits;     /* 512 */
  uint32_t first_part_bits; /* F */
  uint32_t numbits;         /* N */
  uint8_t levels;           /* 1 or 2 */
  uint8_t reserved;         /* 0 */
  int8_t l1_bits;
  int8_t l2_bits; /* 0 with one level */
  void *table[];
} sparse_second_part;

/* A pair of the process-wide key-value table that every specialised type
 * reaches through its <type>__sbmp_* functions.  Keys are below -1, values
 * never 0; a key lives in the list bucket__sbmp[(uint32_t)key % 37]. */
typedef struct sbmp_kv_node {
  struct sbmp_kv_node *prev;
  struct sbmp_kv_node *next;
  int32_t key;
  uint32_t value;
} sbmp_kv_node;

/* Layout and life cycle of one type.  Sub-bitmap numbers come back through
 * idx, -1 when there is none or the call is refused. */
#define BITSLAB_SPARSE_DECLARE_LAYOUT(T, N, F, SHAPE, LEVELS, L1, L2)                             \
  BITSLAB_API unsigned int T##_numbits(void);                                                     \
  BITSLAB_API int T##_round_up_two_third(int x);                                                  \
  BITSLAB_API int T##_round_down_one_third(int x);                                                \
  BITSLAB_API sparse_second_part *T##_set_offset(T *value);                                       \
  BITSLAB_API sparse_second_part *T##_expand(T *value);                                           \
  BITSLAB_API T *T##_new(void);                                                                   \
  BITSLAB_API void T##_init(T *value);                                                            \
  BITSLAB_API subbmp *T##_get_this_subbmp(T *value, int bit, int *idx);                           \
  BITSLAB_API subbmp *T##_get_first_subbmp(T *value, int bit, int *idx);                          \
  BITSLAB_API subbmp *T##_get_next_subbmp(T *value, int bit, int *idx);                           \
  BITSLAB_API subbmp *T##_get_first_non_null_subbmp(T *value, int *bit, int *idx);                \
  BITSLAB_API subbmp *T##_get_next_non_null_subbmp(T *value, int *bit, int *idx);                 \
  BITSLAB_API int T##_append_subbmp(T *value, int bit, subbmp *block);                            \
  BITSLAB_API int T##_is_subbmp_empty(T *value, int top, int second);                             \
  BITSLAB_API int T##_is_first_part_equal(const T *a, const T *b);                                \
  BITSLAB_API int T##_is_second_part_empty(const T *value);                                       \
  BITSLAB_API int T##_is_second_part_equal(T *a, T *b);                                           \
  BITSLAB_API int T##_equal(const T *a, const T *b);                                              \
  BITSLAB_API int T##_bitcount(const T *value);                                                   \
  BITSLAB_API void T##_copy(T *dst, const T *src);                                                \
  BITSLAB_API void T##_delete_second_part(T *value);                                              \
  BITSLAB_API void T##_to_bitarray(T *value, unsigned char *out, int len);                        \
  BITSLAB_API void T##_from_bitarray(T *value, const unsigned char *in, int len);                 \
  BITSLAB_API int T##_count_non_empty_subbmps(T *value);                                          \
  BITSLAB_API void T##_delete(T *value);                                                          \
  BITSLAB_API void T##_finalize(T *value);                                                        \
  BITSLAB_API int T##_clear(T *value);                                                            \
  BITSLAB_API sbmp_kv_node *T##__sbmp_list_find(sbmp_kv_node **head, int32_t key);                \
  BITSLAB_API sbmp_kv_node *T##__sbmp_list_add(sbmp_kv_node **head, int32_t key, uint32_t value); \
  BITSLAB_API uint32_t T##__sbmp_list_remove(sbmp_kv_node **head, uint32_t value);                \
  BITSLAB_API sbmp_kv_node *T##__sbmp_hash_add(int32_t key, uint32_t value);                      \
  BITSLAB_API uint32_t T##__sbmp_hash_remove(int32_t key, uint32_t value);

/* Bit access, searches and text of one type; a free bit is a clear bit.
 * Bad arguments give -1: a null value, a bit or start outside 0 .. N-1.
 * set_bit and clear_bit return the bit's sub-bitmap number, bit >> 9;
 * set_bit gives -1 too when a block it needs cannot be allocated.  Tests,
 * clears, searches and the run-list writers never give a two-part value its
 * second part; a plain value set up by init gets its empty index from the
 * first test, set, search, hex_printf or snprintf.
 * next_bit (b) searches from b + 1; nth_bit (n) is the set bit with n set
 * bits below it.  get_range finds the run of set bits at or after from, its
 * ends in *lo and *hi (both -1 without one), and returns its last bit, or -1
 * when there is none and when it reaches bit N-1.  next_range and
 * next_free_range step a cursor (fresh: {1, 0}) to the next maximal run and
 * give 0, or -1 at the end.  is_range_free is 1 when no bit after
 * query->start (-1: from bit 0) up to query->end is set, else 0, and -1 for
 * a null value or a start below -1.
 * The writers give the run list of the set bits, "a" or "a-b" joined by ",":
 * sprintf unbounded, returning its length; printf to standard output;
 * hex_printf in the "%#x" forms, returning the length of the last item or -1
 * when there is none; snprintf in chunks of whole items that fit size bytes,
 * resuming after printf_curr_idx unless restart is set, with *done set once
 * the last item is written.  printf_hex prints all N bits as N/4 hexadecimal
 * digits, two a byte in the value's bit order, and gives a two-part value
 * its second part. */
#define BITSLAB_SPARSE_DECLARE_ACCESS(T, N, F, SHAPE, LEVELS, L1, L2)                    \
  BITSLAB_API int T##_set_bit(T *value, int bit);                                        \
  BITSLAB_API int T##_clear_bit(T *value, int bit);                                      \
  BITSLAB_API int T##_is_bit_set(T *value, int bit);                                     \
  BITSLAB_API int T##_first_bit_from(T *value, int from);                                \
  BITSLAB_API int T##_find_bit(T *value, int from);                                      \
  BITSLAB_API int T##_first_bit(T *value);                                               \
  BITSLAB_API int T##_next_bit(T *value, int bit);                                       \
  BITSLAB_API int T##_nth_bit(T *value, int n);                                          \
  BITSLAB_API int T##_first_free_bit_from(T *value, int from);                           \
  BITSLAB_API int T##_find_free_bit(T *value, int from);                                 \
  BITSLAB_API int T##_first_free_bit(T *value);                                          \
  BITSLAB_API int T##_next_free_bit(T *value, int bit);                                  \
  BITSLAB_API int T##_nth_free_bit(T *value, int n);                                     \
  BITSLAB_API int T##_find_prev_bit(T *value, int bit);                                  \
  BITSLAB_API int T##_get_range(T *value, int from, int *lo, int *hi);                   \
  BITSLAB_API int T##_next_range(T *value, bmp_range *cursor);                           \
  BITSLAB_API int T##_next_free_range(T *value, bmp_range *cursor);                      \
  BITSLAB_API int T##_is_range_free(T *value, const bmp_range *query);                   \
  BITSLAB_API int T##_sprintf(char *buf, const T *value);                                \
  BITSLAB_API void T##_printf(const T *value);                                           \
  BITSLAB_API int T##_hex_printf(T *value);                                              \
  BITSLAB_API int T##_snprintf(char *buf, int size, T *value, char restart, char *done); \
  BITSLAB_API void T##_printf_hex(T *value);

/* Set and range algebra of one type, over bits start .. start + count - 1
 * (count >= 1, start + count <= N) or, without a range, all N bits.  Each
 * returns the number of the sub-bitmap holding the range's last bit,
 * (start + count - 1) >> 9 (N / 512 - 1 for a whole value), or -1 for bad
 * arguments and failures; a failure keeps what was done before it.  The two
 * values of union, intersection, subtraction and subset are of the same type
 * and may be the same value; the source is not const, since looking into it
 * may give it an (empty) second part.  Setting, inverting, union and
 * subtraction allocate the sub-bitmaps they need; nothing here frees one.
 * <type>_subset gives 1 when every bit set in a is set in b, else 0, or -1.
 * <type>_clear is declared with the layout above. */
#define BITSLAB_SPARSE_DECLARE_ALGEBRA(T, N, F, SHAPE, LEVELS, L1, L2)                \
  BITSLAB_API int T##_set_range(T *value, int start, int count);                      \
  BITSLAB_API int T##_fill(T *value);                                                 \
  BITSLAB_API int T##_clear_range(T *value, int start, int count);                    \
  BITSLAB_API int T##_set_range_value(T *value, int start, int count, int bit_value); \
  BITSLAB_API int T##_union_range(T *dst, T *src, int start, int count);              \
  BITSLAB_API int T##_union(T *dst, T *src);                                          \
  BITSLAB_API int T##_intersection_range(T *dst, T *src, int start, int count);       \
  BITSLAB_API int T##_intersection(T *dst, T *src);                                   \
  BITSLAB_API int T##_subtract_range(T *dst, T *src, int start, int count);           \
  BITSLAB_API int T##_subtract(T *dst, T *src);                                       \
  BITSLAB_API int T##_revert_range(T *value, int start, int count);                   \
  BITSLAB_API int T##_revert(T *value);                                               \
  BITSLAB_API int T##_subset(T *a, T *b);

/* Byte images of one type.
 *
 * The serialized image travels in a serialization context's buffer (struct
 * ctxt, <bitslab/ctxt.h>), every integer big-endian:
 *
 *   fixed piece  V = 4 + F/8 bytes at the element's place: the offset word,
 *                the sentinel when the value has no set bit from F on, else
 *                the distance from this word to the push-area part; then the
 *                first part unchanged
 *   push-area    behind the record: the header 512, F, N (u32 each), levels
 *   part         1, reserved 0, l1_bits log2(N/512), l2_bits 0 (one byte
 *                each); a table of the S = N/512 sub-bitmaps' buffer offsets
 *                (u32: first-part slices inside the fixed piece, 0 for an
 *                absent or all-zero sub-bitmap, else the place of its copy);
 *                the copies of the E non-empty sub-bitmaps from F on, 64
 *                bytes each, in ascending order
 *
 * so an image takes V bytes, or V + 16 + 4S + 64E.  ctxt_serialize is the
 * element writer; ctxt_deserialize reads an image into the V bytes at key
 * (their old contents are neither read nor released: a live destination's
 * second part is released first with delete_second_part) and gives it a
 * second part of its own.  The peeks register a value (no header, tlv16,
 * tlv32) and return, in serialize mode, the bytes it adds to the buffer
 * (header included); in deserialize mode the size of its image in the
 * buffer.
 *
 * A buffer from outside is read without a length: ctxt_verify_buffer tells
 * whether its images lie inside it.  Whatever the length, the readers refuse
 * an image that no writer produces (a word that is not the sentinel of a
 * type without second part, a header other than the one above): swizzle
 * returns NULL, a deserialize-mode peek gives 0 and marks its context as
 * for a refused count, ctxt_deserialize and deserialize_to leave the
 * destination holding the image's first part and the sentinel and return
 * NULL; so they do when memory runs out while the destination is filled.
 * In a context's buffer ctxt_deserialize also refuses a push-area part
 * that starts before the end of the part read before it in the same walk
 * (before the push area, for the first): the writer pushes each part
 * behind the one before it, so no two values share a part and a read never
 * fills more sub-bitmaps than its buffer holds.  A record's walk refuses
 * all this before it writes anything (<bitslab/ctxt.h>).
 *
 * swizzle builds a read-only value over an image in a buffer: a copy of the
 * fixed piece and, when the image has a push-area part, a one-level header
 * whose table points into the buffer; NULL when it cannot be had.  Release
 * it with free(expand(value)) when its offset is not the sentinel, then
 * free(value); the buffer must outlive it.  On a 64-bit target both blocks
 * are asked for in the larger of their two sizes, so that glibc's allocator
 * and the sanitizers' place the header within a distance's reach of the
 * value; a header that an allocator still places beyond that reach is
 * numbered by a far word, whose directory entry (8 bytes) this release
 * keeps for the life of the process.  expand_ntohl gives the address
 * of an image's push-area part, or NULL when its word is the sentinel.
 * get_this_subbmp_serialized reads nothing and returns NULL.
 * subtract_subbmp_size takes 64 off *size for every sub-bitmap from F on
 * that the second part lacks or holds all zero (with two levels, 64 times a
 * table's entries for an absent second-level table).  It ends the process
 * (abort) for a level count other than 1 or 2, and for a header whose index
 * does not cover the type's S sub-bitmaps: one level whose l1_bits is not
 * log2 S, or two whose l1_bits and l2_bits do not add up to it.
 * get_size_if_serialized is the image size of a value (size is not read);
 * deserialize_to reads a value serialized alone, from byte 0 of buf.
 * The vec peeks register n values at arr, V bytes apart, each an element of
 * its own with the same tag, and return the sum of what the single-value
 * peek gives for each; n below 1 registers nothing and gives 0.
 *
 * The flat image is one malloc block in host order that is itself a value
 * of the type: V bytes when the value has no set bit from F on, else the
 * offset word V, the first part, a one-level header and its table of
 * pointers (sizeof(void *) each) and the copies, V + 16 + S * sizeof(void *)
 * + 64E bytes.  serialize makes it (NULL for a NULL value or when memory
 * runs out); deserialize makes a byte copy whose table still points into
 * the block it was copied from.  The caller frees a flat block with free,
 * never with delete.  Its header lies at B + V, 4 bytes past a multiple of
 * 8: on a 64-bit target <type>_expand of a flat block is not aligned for
 * sparse_second_part, whose table holds pointers, and its fields and table
 * are read through the library or with memcpy.  A flat block and its copies are read, compared with
 * equal and copied from with copy like any value; they are not changed.
 * The flat block of a plain type's value without bits is the word 0, a
 * value without an index: a search gives it an empty one, as it gives any
 * such value, and delete_second_part releases that before the block is
 * freed. */
struct ctxt;
#define BITSLAB_SPARSE_DECLARE_IMAGES(T, N, F, SHAPE, LEVELS, L1, L2)                               \
  BITSLAB_API struct ctxt *T##_ctxt_serialize(struct ctxt *c, void *key);                           \
  BITSLAB_API struct ctxt *T##_ctxt_deserialize(struct ctxt *c, void *key);                         \
  BITSLAB_API uint32_t T##_ctxt_peek(struct ctxt *c, T *value);                                     \
  BITSLAB_API uint32_t T##_ctxt_peek_tlv16(struct ctxt *c, T *value, uint32_t type);                \
  BITSLAB_API uint32_t T##_ctxt_peek_tlv32(struct ctxt *c, T *value, uint32_t type);                \
  BITSLAB_API T *T##_swizzle(struct ctxt *c, const void *image);                                    \
  BITSLAB_API const void *T##_expand_ntohl(const void *image);                                      \
  BITSLAB_API const void *T##_get_this_subbmp_serialized(const void *image, int bit, int *idx);     \
  BITSLAB_API void T##_subtract_subbmp_size(const sparse_second_part *header, uint32_t *size);      \
  BITSLAB_API uint32_t T##_get_size_if_serialized(uint32_t size, T *value);                         \
  BITSLAB_API T *T##_deserialize_to(const void *buf, T *dst);                                       \
  BITSLAB_API T *T##_serialize(T *value);                                                           \
  BITSLAB_API T *T##_deserialize(const T *image);                                                   \
  BITSLAB_API uint32_t T##_vec_ctxt_peek(struct ctxt *c, T *arr, int32_t n);                          \
  BITSLAB_API uint32_t T##_vec_ctxt_peek_tlv16(struct ctxt *c, T *arr, int32_t n, uint32_t type);     \
  BITSLAB_API uint32_t T##_vec_ctxt_peek_tlv32(struct ctxt *c, T *arr, int32_t n, uint32_t type);

BITSLAB_BEGIN_DECLS

BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_TYPEDEF)
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_DECLARE_LAYOUT)
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_DECLARE_ACCESS)
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_DECLARE_ALGEBRA)
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_DECLARE_IMAGES)

/* The key-value table shared by all thirty types.  Process-wide and not
 * locked: callers that use it from several threads serialise their calls. */
BITSLAB_API extern sbmp_kv_node *bucket__sbmp[37];

BITSLAB_END_DECLS

#endif
