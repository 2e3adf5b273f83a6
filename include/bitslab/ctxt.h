/* The serialization context: records laid out into flat big-endian buffers
 * and read back.
 *
 * A caller prepares a context in its own storage with ctxt_serialize_init or
 * ctxt_deserialize_init, registers the members of one record by address
 * through the record's peek (each member an element: a key, a type tag, a
 * header size and two callbacks), binds a buffer and walks the elements in
 * ascending key order.  The buffer holds, one after another:
 *
 *   fixed part   every element in key order: its header (none, tlv16:
 *                u16 type and u16 length, or tlv32: u32 type and u32 length)
 *                and its value (a big-endian integer, or the count of a
 *                counted array)
 *   padding      padding_sizeof zero bytes, bringing the record's size to a
 *                multiple of 8, when the record has a counted array
 *   zsa area     the counted arrays' elements in key order, each array
 *                padded with zeros to a multiple of 8 bytes
 *   push area    blocks the element writers append behind the record
 *
 * Every integer in a buffer is big-endian; members in memory may lie at any
 * address.  In memory a counted array's elements lie behind the record, the
 * arrays in key order, back to back.
 *
 * Modes: in serialize mode buf is NULL until the bind and every peek returns
 * the bytes its member adds to the buffer; in deserialize mode buf is the
 * input from the start, counts are read from it, and every peek returns the
 * bytes its member takes in memory, but for a sparse value (alone or in a
 * fixed array), whose peek returns its image's size (<bitslab/sparse.h>):
 * the value takes its V bytes in the record, and its second part is an
 * allocation of its own.  So the deserialized size of a record with sparse
 * members is an upper bound of the memory it needs, not the exact bytes.
 *
 * A record's peek registers its members in ascending address order: in
 * deserialize mode a count, and a sparse value's image, is found from the
 * elements registered before it.  It therefore sequences its calls, one
 * statement each (n = a(c, o); n += b(c, o + 4);): in a(c, o) + b(c, o + 4)
 * the order of the two calls is the compiler's.
 *
 * Diagnostic lines go to standard output, from the padding operations
 * below: every counted-array peek prints its padding lines (the integer
 * arrays' and the sparse arrays' own sequences) in both modes, so the
 * record peeks that hold counted arrays (payld's) print them, and so do the
 * operations that run such a peek: the record writers and readers,
 * ctxt_get_deserialized_size and the records' deserialized sizes.
 * ctxt_verify_buffer keeps them quiet; nothing else prints.
 *
 * States that must not occur end the process through abort: a full element
 * table, a lookup with a NULL context or key or of a key not registered, a
 * bind or walk of a context without elements, a header size other than 0, 4
 * or 8.
 *
 * No record reaches 2^31 bytes, in a buffer or in memory: a buffer's offset
 * words are signed 32-bit distances.  Until the bind, fixed_size holds the
 * total the library's peeks have counted so far: in serialize mode the
 * bytes of the buffer, in deserialize mode the memory the record needs
 * behind its obj_size bytes (its arrays, and what its sparse members'
 * images take beyond their fixed pieces).  A registration that brings the
 * total to 2^31 bytes is refused, in either mode.
 *
 * A buffer from a peer is read without a length.  ctxt_verify_buffer tells
 * beforehand whether reading it keeps inside the buffer and inside the
 * memory its deserialized size asks for.  In deserialize mode a count is read
 * as its count member's type; a negative count is an empty array, and a
 * count whose array, or a record whose total, would reach 2^31 bytes is
 * refused: it registers as an empty array and marks the context
 * (fixed_size reads CTXT_REFUSED until the bind), no further count or image
 * is read, the deserialized sizes are 0 and the record readers return NULL
 * before writing anything.  An image of a sparse value member (a lone value
 * or a value of a fixed array) that no writer produces, or whose push-area
 * part brings the total to 2^31 bytes, is refused the same way by its peek.
 * The images of counted arrays are read by the walk, not by the peek: the
 * deserialized size counts their memory whatever they hold.
 *
 * The element whose registration was refused keeps the refusal past the
 * bind, which sets fixed_size anew: it registers as an empty array (zsa_count
 * 0) with zsa_size CTXT_REFUSED.  A caller that binds and walks a refused
 * deserialize-mode context all the same gets NULL from ctxt_deserialize,
 * which then reads and writes nothing; so does a walk over a context
 * prepared with a NULL buffer, when the library's readers are registered.
 *
 * A failure anywhere inside a record fails the read.  ctxt_deserialize
 * first reads the buffer once without writing anything, through the
 * library's own readers: when they refuse an image (one that no writer
 * produces, or a push-area part out of the writer's order: each value's
 * part lies behind the one read before it) or a count read otherwise than
 * the peek registered it, it returns NULL and nothing is written.  When
 * memory runs out while the values are filled, the walk stops there and
 * returns NULL: the integer members read before stay written, every count
 * member of the library's counted arrays, reached or not, holds the count
 * registered (0 for a negative or refused count), and every sparse value
 * that the library's readers hold is left without a second part (those
 * read give theirs back and keep their image's first part, the others get
 * the type's sentinel), so nothing is kept and nothing needs releasing: a
 * loop over the counts meets exactly those values.  This holds for the
 * library's own readers: a reader of the caller's own that wraps one keeps
 * what it read.  A reader of the caller's own that returns NULL fails the
 * walk the same way.  The whole-record readers return what the walk does.
 *
 * In serialize mode a record whose buffer would reach 2^31 bytes (a counted
 * array, or the total with every member's share), which no reader accepts,
 * is refused the same way: the element that reaches it is marked (a counted
 * array registers as empty), so is the context, and every further counted
 * array is empty.  So is a sparse value or a counted array of sparse values
 * registered a second time (two peeks of one key) when it has a push-area
 * part: it would be written twice at its one place with two parts, and a
 * reader refuses the second.  Registered twice without one, it is written
 * twice at its place and reads back.  The whole-record writers then return NULL and leave c->buf NULL;
 * a caller driving the write itself tests fixed_size after the peek, since
 * a walk all the same writes a buffer its reader refuses.
 *
 * The serialize walk writes every byte of the buffer the peeks sized:
 * besides what the writers write, it zero-fills padding_sizeof, every
 * array's zsa padding and the places of elements that have no writer or
 * whose key has a place before theirs (a key registered twice is written at
 * its first place), so a buffer from malloc sends no stale bytes. */
#ifndef BITSLAB_CTXT_H
#define BITSLAB_CTXT_H

#include <bitslab/common.h>
#include <bitslab/sparse.h>

BITSLAB_BEGIN_DECLS

struct ctxt;

/* An element callback: writes (serialize) or reads (deserialize) the element
 * registered with key; returns the context, or NULL for a NULL context or key. */
typedef struct ctxt *(*ctxt_callback)(struct ctxt *c, void *key);

/* A record peek as ctxt_get_deserialized_size and ctxt_verify_buffer take it. */
typedef uint32_t (*ctxt_record_peek)(struct ctxt *c, void *obj);

/* One registered element. */
typedef struct ctxt_elem {
  struct ctxt_elem *next; /* next in ascending key order; NULL for the last */
  struct ctxt_elem *prev; /* previous in key order */
  ctxt_callback serialize;
  ctxt_callback deserialize;
  uint32_t tlv_size;      /* header bytes: 0, 4 (tlv16) or 8 (tlv32) */
  uint32_t type;          /* the header's type tag */
  void *key;              /* the member's address */
  uint32_t value_size;    /* the value's bytes; a counted array's count width */
  int32_t zsa_count;      /* elements of a counted array, else 0 */
  uint32_t zsa_elem_size; /* bytes of one element of a counted array, else 0 */
  uint32_t zsa_size;      /* zsa_count x zsa_elem_size; CTXT_REFUSED when refused */
  uint32_t zsa_padding;   /* zero bytes after the array's data in the buffer */
} ctxt_elem;

#define CTXT_MAX_ELEMS 2048

/* fixed_size, until the bind, of a context whose peek refused a count or an
 * image of a sparse value (<bitslab/sparse.h>) in deserialize mode, or a
 * record no buffer can hold in serialize mode; and the zsa_size, for good,
 * of the element whose registration was refused. */
#define CTXT_REFUSED 0xFFFFFFFFu

typedef struct ctxt {
  uint32_t obj_size;        /* bytes of the record */
  void *obj;                /* the record */
  unsigned char *zsa_mem;   /* memory cursor of counted integer arrays */
  void *first_zsa;          /* key of the first counted array, 0 until one */
  uint32_t padding_sizeof;  /* zero bytes between the fixed part and the zsa area */
  uint32_t fixed_size;      /* the peeks' total until the bind, which sets it */
  unsigned char *buf;       /* the buffer: NULL in serialize mode until the bind */
  unsigned char *zsa_cursor;  /* buffer cursor of counted integer arrays */
  unsigned char *push_cursor; /* buffer cursor of the push area */
  int32_t nelems;           /* elements registered, 0 to 2048 */
  ctxt_elem *head;          /* first element in key order */
  ctxt_elem elems[CTXT_MAX_ELEMS];
} ctxt;

/* Context, registration and lookups. */
BITSLAB_API void ctxt_serialize_init(ctxt *c, void *obj, uint32_t obj_size);
BITSLAB_API void ctxt_deserialize_init(ctxt *c, void *obj, uint32_t obj_size, const void *buf);
BITSLAB_API void ctxt_append_elem(ctxt *c, void *key, uint32_t value_size, ctxt_callback serialize,
                                  ctxt_callback deserialize);
BITSLAB_API void ctxt_append_elem_tlv16(ctxt *c, void *key, uint32_t value_size, ctxt_callback serialize,
                                        ctxt_callback deserialize, uint32_t type);
BITSLAB_API void ctxt_append_elem_tlv32(ctxt *c, void *key, uint32_t value_size, ctxt_callback serialize,
                                        ctxt_callback deserialize, uint32_t type);
BITSLAB_API void ctxt_order_elem(ctxt *c, void *key);
BITSLAB_API uint32_t ctxt_get_elem_type(ctxt *c, void *key);
BITSLAB_API uint32_t ctxt_get_elem_tlv_size(ctxt *c, void *key);
BITSLAB_API uint32_t ctxt_get_zsa_size(ctxt *c, void *key);
BITSLAB_API void ctxt_set_elem_padding(ctxt *c, void *key, uint32_t padding);

/* Layout, binding, walks, paddings, headers and pushes. */
BITSLAB_API uint32_t ctxt_get_elem_offset(ctxt *c, void *key);
BITSLAB_API void ctxt_compute_fixed_size(ctxt *c);
BITSLAB_API void ctxt_serialize_bind(ctxt *c, void *buf);
BITSLAB_API void ctxt_deserialize_bind(ctxt *c);
BITSLAB_API ctxt *ctxt_serialize(ctxt *c);
BITSLAB_API ctxt *ctxt_deserialize(ctxt *c);
BITSLAB_API uint32_t ctxt_serialize_padding_sizeof(ctxt *c, void *key);
BITSLAB_API uint32_t ctxt_serialize_zsa_padding(ctxt *c, void *key);
BITSLAB_API uint32_t zsa_ctxt_serialize_padding(ctxt *c, void *key);
BITSLAB_API void int_ctxt_set_tlv(ctxt *c, void *key, uint32_t tlv_size, uint32_t offset, uint32_t length);
BITSLAB_API void zsa_ctxt_set_tlv(ctxt *c, void *key, uint32_t tlv_size, uint32_t offset);
BITSLAB_API void _sbmp_ctxt_push(ctxt *c, const sparse_second_part *header);
BITSLAB_API void subbmp_ctxt_push(ctxt *c, const subbmp *block);
BITSLAB_API void ctxt_push(ctxt *c, const void *src, uint32_t n);

/* The bytes a record at obj_size bytes and its arrays take in memory when
 * buf is read into it, by its peek in deserialize mode over a scratch record;
 * 0 for a NULL buffer or peek, when the peek refuses a count or an image,
 * or when memory cannot be had.  Three names, one operation. */
BITSLAB_API uint32_t ctxt_get_deserialized_size(uint32_t obj_size, const void *buf, ctxt_record_peek peek);
BITSLAB_API uint32_t ctxt_get_deserialized_size_tlv16(uint32_t obj_size, const void *buf, ctxt_record_peek peek);
BITSLAB_API uint32_t ctxt_get_deserialized_size_tlv32(uint32_t obj_size, const void *buf, ctxt_record_peek peek);

/* Why ctxt_verify_buffer refuses a buffer. */
enum ctxt_verify_reason {
  CTXT_VERIFY_OK = 0,
  CTXT_VERIFY_BAD_ARGUMENT = 1,      /* a NULL buffer or peek, or a peek that registers nothing */
  CTXT_VERIFY_NO_MEMORY = 2,         /* the check could not allocate its scratch memory */
  CTXT_VERIFY_COUNT_REFUSED = 3,     /* a count that deserialize mode refuses */
  CTXT_VERIFY_READ_PAST_END = 4,     /* a read outside [buf, buf + len) */
  CTXT_VERIFY_WRITE_PAST_SIZE = 5,   /* a write outside the memory the deserialized size asks for */
  CTXT_VERIFY_FOREIGN_CALLBACK = 6,  /* an element whose callback is not the library's own */
  CTXT_VERIFY_IMAGE_REFUSED = 7,     /* an image of a sparse value that no writer produces */
  CTXT_VERIFY_COUNT_CHANGED = 8      /* a count that the walk reads otherwise than the peek registered it */
};

/* 0 when the deserialization of buf that ctxt_get_deserialized_size and then
 * ctxt_deserialize_init, peek, ctxt_deserialize_bind and ctxt_deserialize
 * would carry out for a record of obj_size bytes reads nothing outside
 * [buf, buf + len) and writes nothing outside the memory the deserialized
 * size asks for; otherwise the first reason met.  Bytes after what the
 * record uses are accepted.  buf is never written, nothing is printed (the
 * peeks' diagnostic lines stay quiet), and all it allocates is freed. */
BITSLAB_API int ctxt_verify_buffer(uint32_t obj_size, const void *buf, uint32_t len, ctxt_record_peek peek);

/* Scalar members: type, C type, width in bytes.  For each: three peeks, three
 * fixed-array peeks of n members (n x the member's result; none registered
 * and 0 returned for n below 1), and the element callbacks. */
#define BITSLAB_CTXT_SCALARS(X) \
  X(int8, int8_t, 1)            \
  X(uint8, uint8_t, 1)          \
  X(int16, int16_t, 2)          \
  X(uint16, uint16_t, 2)        \
  X(int32, int32_t, 4)          \
  X(uint32, uint32_t, 4)        \
  X(int64, int64_t, 8)          \
  X(uint64, uint64_t, 8)

#define BITSLAB_CTXT_DECLARE_SCALAR(T, CT, W)                                                          \
  BITSLAB_API uint32_t T##_ctxt_peek(ctxt *c, void *key);                                              \
  BITSLAB_API uint32_t T##_ctxt_peek_tlv16(ctxt *c, void *key, uint32_t type);                         \
  BITSLAB_API uint32_t T##_ctxt_peek_tlv32(ctxt *c, void *key, uint32_t type);                         \
  BITSLAB_API uint32_t T##_vec_ctxt_peek(ctxt *c, void *key, int32_t n);                               \
  BITSLAB_API uint32_t T##_vec_ctxt_peek_tlv16(ctxt *c, void *key, int32_t n, uint32_t type);          \
  BITSLAB_API uint32_t T##_vec_ctxt_peek_tlv32(ctxt *c, void *key, int32_t n, uint32_t type);          \
  BITSLAB_API ctxt *T##_ctxt_serialize(ctxt *c, void *key);                                            \
  BITSLAB_API ctxt *T##_ctxt_deserialize(ctxt *c, void *key);

BITSLAB_CTXT_SCALARS(BITSLAB_CTXT_DECLARE_SCALAR)

/* The empty operations of the scalar member types: they do nothing.  p is
 * the member (or the first of n). */
#define BITSLAB_CTXT_MEMBER_TYPES_FULL(X) X(char) X(short) X(int) X(float) X(double)
#define BITSLAB_CTXT_MEMBER_TYPES_SHORT(X) X(int8) X(int16) X(int32) X(uint8) X(uint16) X(uint32)

#define BITSLAB_CTXT_DECLARE_MEMBER_FULL(P)                  \
  BITSLAB_API void P##_init(void *p);                        \
  BITSLAB_API void P##_delete(void *p);                      \
  BITSLAB_API void P##_delete_as_member(void *p);            \
  BITSLAB_API void P##_vec_init(void *p, int n);             \
  BITSLAB_API void P##_vec_delete(void *p, int n);           \
  BITSLAB_API void P##_vec_delete_as_member(void *p, int n); \
  BITSLAB_API void P##_zsa_init(void *p);                    \
  BITSLAB_API void P##_zsa_delete(void *p);                  \
  BITSLAB_API void P##_zsa_delete_as_member(void *p);
#define BITSLAB_CTXT_DECLARE_MEMBER_SHORT(P) \
  BITSLAB_API void P##_init(void *p);        \
  BITSLAB_API void P##_delete_as_member(void *p);

BITSLAB_CTXT_MEMBER_TYPES_FULL(BITSLAB_CTXT_DECLARE_MEMBER_FULL)
BITSLAB_CTXT_MEMBER_TYPES_SHORT(BITSLAB_CTXT_DECLARE_MEMBER_SHORT)

/* Counted integer arrays: a count member of type C in the record, that many
 * elements of type E behind it.  Every pair of the six integer types, count
 * type first in the name: <C>_<E>_zsa_ctxt_peek(_tlv16, _tlv32) register the
 * count member at key; the callbacks write and read the count and the array. */
#define BITSLAB_CTXT_ZSA_ELEMS(X, C, CT, CW) \
  X(C, CT, CW, uint32, uint32_t, 4)          \
  X(C, CT, CW, uint16, uint16_t, 2)          \
  X(C, CT, CW, uint8, uint8_t, 1)            \
  X(C, CT, CW, int32, int32_t, 4)            \
  X(C, CT, CW, int16, int16_t, 2)            \
  X(C, CT, CW, int8, int8_t, 1)
#define BITSLAB_CTXT_ZSA_PAIRS(X)                 \
  BITSLAB_CTXT_ZSA_ELEMS(X, uint32, uint32_t, 4) \
  BITSLAB_CTXT_ZSA_ELEMS(X, uint16, uint16_t, 2) \
  BITSLAB_CTXT_ZSA_ELEMS(X, uint8, uint8_t, 1)   \
  BITSLAB_CTXT_ZSA_ELEMS(X, int32, int32_t, 4)   \
  BITSLAB_CTXT_ZSA_ELEMS(X, int16, int16_t, 2)   \
  BITSLAB_CTXT_ZSA_ELEMS(X, int8, int8_t, 1)

#define BITSLAB_CTXT_DECLARE_ZSA(C, CT, CW, E, ET, EW)                                   \
  BITSLAB_API uint32_t C##_##E##_zsa_ctxt_peek(ctxt *c, void *key);                      \
  BITSLAB_API uint32_t C##_##E##_zsa_ctxt_peek_tlv16(ctxt *c, void *key, uint32_t type); \
  BITSLAB_API uint32_t C##_##E##_zsa_ctxt_peek_tlv32(ctxt *c, void *key, uint32_t type); \
  BITSLAB_API ctxt *C##_##E##_zsa_ctxt_serialize(ctxt *c, void *key);                    \
  BITSLAB_API ctxt *C##_##E##_zsa_ctxt_deserialize(ctxt *c, void *key);

BITSLAB_CTXT_ZSA_PAIRS(BITSLAB_CTXT_DECLARE_ZSA)

/* The sample record abc: four integer members, 8 bytes. */
typedef struct abc {
  int32_t int_field;   /* tag 0 */
  int16_t short_field; /* tag 1 */
  char char_field1;    /* tag 2 */
  char char_field2;    /* tag 3 */
} abc;

/* The operations of a sample record R, abc or payld.  For each encoding E
 * (none, _tlv16, _tlv32): serialize into a new buffer left in c->buf for
 * the caller to free (NULL in c->buf and as the result for a NULL context
 * or record, for an array no buffer can hold, and when the buffer cannot be
 * had); deserialize buf into obj (NULL for a NULL argument, and as the walk
 * above fails); the memory a serialized record needs (0 for a NULL buffer);
 * the record's peek and the peek of n records (the tlv forms' tag is not
 * used: each member has its own).  delete releases what the record owns
 * and frees a record on the heap; delete_as_member releases what it owns
 * alone; each does nothing for NULL, as free does. */
#define BITSLAB_CTXT_DECLARE_RECORD_ENCODING(R, E)                                \
  BITSLAB_API ctxt *R##_ctxt_serialize##E(ctxt *c, R *obj);                       \
  BITSLAB_API ctxt *R##_ctxt_deserialize##E(ctxt *c, R *obj, const void *buf);    \
  BITSLAB_API uint32_t R##_ctxt_get_deserialized_size##E(const void *buf);
#define BITSLAB_CTXT_DECLARE_RECORD(R)                                                 \
  BITSLAB_CTXT_DECLARE_RECORD_ENCODING(R, )                                            \
  BITSLAB_CTXT_DECLARE_RECORD_ENCODING(R, _tlv16)                                      \
  BITSLAB_CTXT_DECLARE_RECORD_ENCODING(R, _tlv32)                                      \
  BITSLAB_API uint32_t R##_ctxt_peek(ctxt *c, R *obj);                                 \
  BITSLAB_API uint32_t R##_ctxt_peek_tlv16(ctxt *c, R *obj, uint32_t type);            \
  BITSLAB_API uint32_t R##_ctxt_peek_tlv32(ctxt *c, R *obj, uint32_t type);            \
  BITSLAB_API uint32_t R##_vec_ctxt_peek(ctxt *c, R *obj, int32_t n);                  \
  BITSLAB_API uint32_t R##_vec_ctxt_peek_tlv16(ctxt *c, R *obj, int32_t n, uint32_t type); \
  BITSLAB_API uint32_t R##_vec_ctxt_peek_tlv32(ctxt *c, R *obj, int32_t n, uint32_t type); \
  BITSLAB_API void R##_delete(R *p);                                                   \
  BITSLAB_API void R##_vec_delete(R *p, int n);                                        \
  BITSLAB_API void R##_zsa_delete(R *p);                                               \
  BITSLAB_API void R##_delete_as_member(R *p);                                         \
  BITSLAB_API void R##_vec_delete_as_member(R *p, int n);                              \
  BITSLAB_API void R##_zsa_delete_as_member(R *p);

/* An abc owns nothing. */
BITSLAB_CTXT_DECLARE_RECORD(abc)

/* Counted arrays of sparse values: a count member in the record, an int
 * (int_) or an int8_t (int8_), and that many values of type T behind the
 * record in memory, their V-byte fixed pieces in the zsa area and their
 * push-area parts in the push area.
 *
 * append registers the count member at key with the given callbacks and
 * returns the count registered: read from the record in serialize mode and
 * from the buffer in deserialize mode, as the count member's type.  A
 * negative count is an empty array both ways, and a count whose array, or
 * a record whose total, reaches 2^31 bytes is refused as for the integer
 * arrays.  A count read back into the record is the count registered (0
 * for a refused one; a negative one keeps its value), so a loop over it
 * runs over exactly the values read.  The peeks register through append with the type's own codecs,
 * lay out the paddings (printing their lines) and return, in serialize
 * mode, the member's share of the buffer (header, count, images, zsa
 * padding, push-area parts, and padding_sizeof for the context's first
 * counted array), in deserialize mode count x V + the count's width.
 * zsa_ctxt_get_size is the serialized bytes of count values from first
 * with the array's zsa padding (4 for an odd count); sums are taken wide
 * and saturate at UINT32_MAX, which no buffer can be.
 * serialize_get_first_elem is where value 0 of the array counted at key
 * lies in memory, deserialize_get_first_elem where its image lies in buf.
 * The codecs write and read the count and, for the count registered, each
 * value through T's element codecs; a read fails (NULL) at the first value
 * that cannot be read, and leaves every value of the array without a
 * second part, as a failed walk does. */
#define BITSLAB_CTXT_DECLARE_SPARSE_COUNTED(P, T)                                                                 \
  BITSLAB_API int32_t P##_##T##_zsa_ctxt_append(ctxt *c, void *key, ctxt_callback serialize,                       \
                                                ctxt_callback deserialize);                                        \
  BITSLAB_API int32_t P##_##T##_zsa_ctxt_append_tlv16(ctxt *c, void *key, ctxt_callback serialize,                 \
                                                      ctxt_callback deserialize, uint32_t type);                   \
  BITSLAB_API int32_t P##_##T##_zsa_ctxt_append_tlv32(ctxt *c, void *key, ctxt_callback serialize,                 \
                                                      ctxt_callback deserialize, uint32_t type);                   \
  BITSLAB_API uint32_t P##_##T##_zsa_ctxt_peek(ctxt *c, void *key);                                                \
  BITSLAB_API uint32_t P##_##T##_zsa_ctxt_peek_tlv16(ctxt *c, void *key, uint32_t type);                           \
  BITSLAB_API uint32_t P##_##T##_zsa_ctxt_peek_tlv32(ctxt *c, void *key, uint32_t type);                           \
  BITSLAB_API ctxt *P##_##T##_zsa_ctxt_serialize(ctxt *c, void *key);                                              \
  BITSLAB_API ctxt *P##_##T##_zsa_ctxt_deserialize(ctxt *c, void *key);
#define BITSLAB_CTXT_DECLARE_SPARSE_ARRAYS(T, N, F, SHAPE, LEVELS, L1, L2)                                        \
  BITSLAB_CTXT_DECLARE_SPARSE_COUNTED(int, T)                                                                     \
  BITSLAB_CTXT_DECLARE_SPARSE_COUNTED(int8, T)                                                                    \
  BITSLAB_API uint32_t T##_zsa_ctxt_get_size(ctxt *c, T *first, int32_t count);                                    \
  BITSLAB_API T *T##_zsa_ctxt_serialize_get_first_elem(ctxt *c, void *key);                                        \
  BITSLAB_API unsigned char *T##_zsa_ctxt_deserialize_get_first_elem(ctxt *c, void *key);

BITSLAB_SPARSE_TYPES(BITSLAB_CTXT_DECLARE_SPARSE_ARRAYS)

/* The sample record payld: an abc and the counts of two counted arrays of
 * sparse1024 values (tags 1 and 2), which lie behind it in memory:
 * bmp_count1 values, then bmp_count2, 4 bytes each.  A deserialized payld
 * needs 16 + 4 x (bmp_count1 + bmp_count2) bytes, as
 * payld_ctxt_get_deserialized_size tells; its peeks print the counted
 * arrays' padding lines.
 *
 * The release operations release what abc_field owns (nothing) and, for
 * delete, free the block at p: they do not release the values of the two
 * arrays.  A value read from a buffer may own a second part; the caller
 * releases it first with sparse1024_delete_second_part on each of the
 * bmp_count1 + bmp_count2 values behind the record. */
typedef struct payld {
  abc abc_field;
  int32_t bmp_count1;
  int32_t bmp_count2;
} payld;

BITSLAB_CTXT_DECLARE_RECORD(payld)

BITSLAB_END_DECLS

#endif
