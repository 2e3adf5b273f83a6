// What the files of the serialization context share: the element table, the
// layout rules and the diagnostic lines.  Every deserialize-mode access goes
// through the bound of core/bound.hpp.
#pragma once

#include <bitslab/ctxt.h>

#include <cstdlib>

#include "core/bound.hpp"
#include "core/bytes.hpp"

namespace bitslab::ctx {

using bound::address;
using bound::buffer_at;
using bound::Check;
using bound::check_of;
using bound::Checking;
using bound::count_total;
using bound::current_check;
using bound::fits_memory;
using bound::in_memory;
using bound::is_refused;
using bound::last_registered;
using bound::mark_refused;
using bound::may_read;
using bound::may_write;
using bound::may_write_at;
using bound::read_be;
using bound::record_limit;
using bound::refuse;
using bound::registered_before;
using bound::saturated;
using bound::unbounded;
using bound::write_be;

// The diagnostic lines, to standard output; quiet under a check.
__attribute__((format(printf, 2, 3))) void say(const ctxt *c, const char *format, ...);
void flush(const ctxt *c);

// ---------------------------------------------------------------------------
// Elements.

// Keys inside the record are members; the others lie in array data.  By
// distance from the record, so that an address in array data under a check
// (memory that need not exist) never wraps into it.
inline bool in_record(const ctxt *c, const void *key) { return address(key) - address(c->obj) < c->obj_size; }
inline bool serializing(const ctxt *c) { return c->buf == nullptr; }

// The slot a registration fills: the table checked for room (the process
// ends when it is full) and the slot linked into the key order.  The caller
// writes its fields and then counts it with filled().
ctxt_elem *slot_for(ctxt *c, void *key);
inline void filled(ctxt *c) { ++c->nelems; }

// The earliest registration of key, or null.
ctxt_elem *find(const ctxt *c, const void *key);
ctxt_elem *find_or_abort(const ctxt *c, const void *key);

// Array bytes of a counted array's element: its count times its element
// size, computed wide; an element takes room in the zsa area and in memory
// only when this is positive.
inline i64 array_bytes(const ctxt_elem &e) { return i64{e.zsa_count} * i64{e.zsa_elem_size}; }

// visit(e) for every element in ascending key order, the one being
// registered included once it is linked.
template <class Visit>
void each_in_order(const ctxt *c, Visit visit) {
  for (const ctxt_elem *e = c->head; e != nullptr; e = e->next) visit(*e);
}

// The bytes of every array with room, in memory.
u64 arrays_in_memory(const ctxt *c);

// Where the zsa area starts in the buffer: behind the fixed part and its
// padding.
u64 zsa_area_start(const ctxt *c);

// ---------------------------------------------------------------------------
// The walk's position.

// Where a walk stands: the element whose reader runs, its place in the
// buffer's fixed part, and where its array's data lies among the arrays in
// memory and in the buffer.  A walk over a table as registrations leave it
// (the list holds every slot once, keys strictly ascending and inside the
// record, the record with its arrays under 2^31 bytes) keeps its position
// in force for c while each reader runs, and the lookups of the element's
// key answer from it instead of scanning the table.  They answer what the
// scans find: every key is unique, so the element is the one each scan
// stops at, and the arrays before it in the list are those of lower keys.
// So too the values of its array lie back to back from its array's place,
// each where a lookup of its address finds it.
struct Position {
  const ctxt *c;
  const ctxt_elem *e;
  u64 offset;        // ctxt_get_elem_offset of e's key
  u64 array_memory;  // array_in_memory of e's key
  u64 array_buffer;  // array_in_buffer of e's key
};

extern __thread const Position *walk_position __attribute__((tls_model("initial-exec")));

// visit(e) for every element of c in key order until one returns false:
// that element, or null when every visit ran.  While visit(e) runs, p holds
// e's place, found by adding up the places of the elements before it.
template <class Visit>
const ctxt_elem *each_placed(const ctxt *c, Position &p, Visit visit) {
  p = Position{c, nullptr, 0, 0, zsa_area_start(c)};
  for (const ctxt_elem *e = c->head; e != nullptr; e = e->next) {
    p.e = e;
    if (!visit(*e)) return e;
    p.offset += u64{e->tlv_size} + e->value_size;
    if (array_bytes(*e) > 0) {
      p.array_memory += static_cast<u64>(array_bytes(*e));
      p.array_buffer += static_cast<u64>(array_bytes(*e)) + e->zsa_padding;
    }
  }
  return nullptr;
}

// The element being read when key is its key, with the walk's position;
// null otherwise.
inline const Position *position_of(const ctxt *c, const void *key) {
  const Position *p = walk_position;
  return p != nullptr && p->c == c && p->e->key == key ? p : nullptr;
}

// The memory a deserialization of buf asks for (layout.cpp), by the peek
// in deserialize mode in c over the zero-filled scratch record obj: with
// CTXT_VERIFY_OK, or 0 with the reason it is refused.
struct Sized {
  u32 size;
  int reason;
};
Sized size_for_deserializing(ctxt *c, void *obj, uint32_t obj_size, const void *buf, ctxt_record_peek peek);

// ---------------------------------------------------------------------------
// Whole-record drivers.

// The peek of n records one after another from r (none for n below 1):
// the sum of their peeks, taken wide.
template <class R, class Peek>
u32 peek_records(ctxt *c, R *r, int32_t n, Peek peek) {
  u64 total = 0;
  for (int32_t i = 0; i < n; ++i) total += peek(c, r + i);
  return saturated(total);
}

// Serializes the record at obj of `size` bytes into a new zero-filled
// buffer of its peek's size, left in c->buf for the caller; NULL there and
// as the result for a NULL argument, when the peek met an array no buffer
// can hold or a size that saturated, and when the buffer cannot be had.
template <class Peek>
ctxt *serialize_record(ctxt *c, void *obj, u32 size, Peek peek) {
  if (!all_given(c, obj)) return nullptr;
  ctxt_serialize_init(c, obj, size);
  const u32 n = peek(c, obj);
  if (n == UINT32_MAX || is_refused(c)) return nullptr;
  void *buf = std::calloc(1, n);
  if (buf == nullptr) return nullptr;
  ctxt_serialize_bind(c, buf);
  return ctxt_serialize(c);
}

// Reads buf into the record at obj: NULL for a NULL argument, and for a
// buffer whose counts or member images the peek refused, with nothing
// written; otherwise what the walk gives (ctxt_deserialize).
template <class Peek>
ctxt *deserialize_record(ctxt *c, void *obj, u32 size, const void *buf, Peek peek) {
  if (!all_given(c, obj, buf)) return nullptr;
  ctxt_deserialize_init(c, obj, size, buf);
  peek(c, obj);
  if (is_refused(c)) return nullptr;
  ctxt_deserialize_bind(c);
  return ctxt_deserialize(c);
}

// The exported operations of a sample record R, from its peek PEEK<H> (H
// the header bytes of its members: 0, 4 or 8) and its R_delete_as_member:
// the peeks and fixed-array peeks in three encodings (the tlv forms take a
// tag that is not used: each member has its own), the whole-record
// serialize, deserialize and deserialized size, and the release of records
// on the heap (each does nothing for NULL, as free does; R_delete_as_member
// tests it itself).  Expanded at namespace scope inside extern "C".
//
// BITSLAB_CTXT_RECORD_PEEK is PEEK<H> as a record peek over untyped memory.
#define BITSLAB_CTXT_RECORD_PEEK(R, PEEK, H) [](ctxt *c, void *o) { return PEEK<H>(c, static_cast<R *>(o)); }
#define BITSLAB_CTXT_RECORD_ENCODING(R, PEEK, E, H)                                                          \
  ctxt *R##_ctxt_serialize##E(ctxt *c, R *obj) {                                                             \
    return ::bitslab::ctx::serialize_record(c, obj, sizeof(R), BITSLAB_CTXT_RECORD_PEEK(R, PEEK, H));        \
  }                                                                                                          \
  ctxt *R##_ctxt_deserialize##E(ctxt *c, R *obj, const void *buf) {                                          \
    return ::bitslab::ctx::deserialize_record(c, obj, sizeof(R), buf, BITSLAB_CTXT_RECORD_PEEK(R, PEEK, H)); \
  }                                                                                                          \
  uint32_t R##_ctxt_get_deserialized_size##E(const void *buf) {                                              \
    return ctxt_get_deserialized_size(sizeof(R), buf, BITSLAB_CTXT_RECORD_PEEK(R, PEEK, H));                 \
  }
#define BITSLAB_CTXT_RECORD(R, PEEK)                                                                                  \
  BITSLAB_CTXT_RECORD_ENCODING(R, PEEK, , 0)                                                                          \
  BITSLAB_CTXT_RECORD_ENCODING(R, PEEK, _tlv16, 4)                                                                    \
  BITSLAB_CTXT_RECORD_ENCODING(R, PEEK, _tlv32, 8)                                                                    \
  uint32_t R##_ctxt_peek(ctxt *c, R *obj) { return PEEK<0>(c, obj); }                                                 \
  uint32_t R##_ctxt_peek_tlv16(ctxt *c, R *obj, uint32_t) { return PEEK<4>(c, obj); }                                 \
  uint32_t R##_ctxt_peek_tlv32(ctxt *c, R *obj, uint32_t) { return PEEK<8>(c, obj); }                                 \
  uint32_t R##_vec_ctxt_peek(ctxt *c, R *obj, int32_t n) { return ::bitslab::ctx::peek_records(c, obj, n, PEEK<0>); } \
  uint32_t R##_vec_ctxt_peek_tlv16(ctxt *c, R *obj, int32_t n, uint32_t) {                                            \
    return ::bitslab::ctx::peek_records(c, obj, n, PEEK<4>);                                                          \
  }                                                                                                                   \
  uint32_t R##_vec_ctxt_peek_tlv32(ctxt *c, R *obj, int32_t n, uint32_t) {                                            \
    return ::bitslab::ctx::peek_records(c, obj, n, PEEK<8>);                                                          \
  }                                                                                                                   \
  void R##_vec_delete_as_member(R *p, int n) {                                                                        \
    if (p == nullptr) return;                                                                                         \
    for (int i = 0; i < n; ++i) R##_delete_as_member(p + i);                                                          \
  }                                                                                                                   \
  void R##_zsa_delete_as_member(R *p) { R##_delete_as_member(p); }                                                    \
  void R##_delete(R *p) {                                                                                             \
    R##_delete_as_member(p);                                                                                          \
    std::free(p);                                                                                                     \
  }                                                                                                                   \
  void R##_vec_delete(R *p, int n) {                                                                                  \
    R##_vec_delete_as_member(p, n);                                                                                   \
    std::free(p);                                                                                                     \
  }                                                                                                                   \
  void R##_zsa_delete(R *p) {                                                                                         \
    R##_zsa_delete_as_member(p);                                                                                      \
    std::free(p);                                                                                                     \
  }

// ---------------------------------------------------------------------------
// Counted arrays.

// What a registration of a counted array's count member needs.
struct CountMember {
  void *key;
  u32 count_width;  // 1, 2 or 4
  bool count_signed;
  u32 elem_size;
  u32 tlv_size;
  u32 type;
  ctxt_callback serialize, deserialize;
};

// Registers the count member and returns the count registered: read from
// the record in serialize mode, from the buffer in deserialize mode, as the
// count member's type.  A negative count registers as an empty array.  An
// array of 2^31 bytes or more, and in deserialize mode a count that brings
// the record's total (count_total) to 2^31 bytes, is refused: an empty
// array, the element and the context marked (a check notes it).  Once a
// deserialize-mode context is marked, counts are no longer read: every
// further array is empty.  In serialize mode the array's peek counts its
// share of the buffer toward the total.
i64 register_count(ctxt *c, const CountMember &m);

// The count member's value in the record, as its type; a raw count of
// width bytes as the count member's type.
i64 as_count(u64 raw, u32 width, bool is_signed);
// The count a registration takes from a raw count: a negative one is an
// empty array.
inline i64 registered_count(i64 count) { return count < 0 ? 0 : count; }

// The count member's half of every counted array's codecs, in a walk over
// c: writes its header and its count, big-endian, at its place; or reads
// the count back into the record: the count registered, which is what the
// array's walk runs over (0 for a refused count; a negative one keeps its
// value, as no walk runs over it); under a check a count read otherwise
// than the peek registered it is noted.  Each gives the element registered
// for key, or null for a null context or key and for a count that cannot
// be read; the process ends for a context without elements.
const ctxt_elem *write_count(ctxt *c, void *key, u32 width);
const ctxt_elem *read_count(ctxt *c, void *key, u32 width, bool is_signed);

// Where a counted array's data lies: from obj + obj_size in memory, and in
// the buffer; over the arrays of keys below key, whether key is registered
// or not.
u64 array_in_memory(const ctxt *c, const void *key);
u64 array_in_buffer(const ctxt *c, const void *key);
// The array's first element as an offset into the record's memory.
inline u64 array_offset(const ctxt *c, const void *key) { return c->obj_size + array_in_memory(c, key); }
// The array's bytes as the walks take them: the registered count's.
inline u64 registered_bytes(const ctxt_elem &e) { return array_bytes(e) > 0 ? static_cast<u64>(array_bytes(e)) : 0; }
// Moves the cursors past an array, as every array codec leaves them (not
// under a check, whose walk writes nothing and keeps no position outside).
void pass_array(ctxt *c, const ctxt_elem &e);

// The library's own readers of sparse values as the elements of a walk hold
// them: one value's (the element's key is the value) or a counted array's
// (its key is the count member), with the bytes of a value, its type's
// sentinel and how a value read gives its second part back.
struct SparseReader {
  ctxt_callback read;
  bool counted;
  u32 value_bytes;
  u32 sentinel;
  void (*release)(void *value);
};
// The reader that f is, or null when it reads no sparse value.
const SparseReader *sparse_reader_of(ctxt_callback f);

// Whether f is one of the library's own deserialize callbacks, every access
// of which goes through the check in force.
bool is_own_reader(ctxt_callback f);

// Reads c's bound buffer into the record (ctxt_deserialize): outside a
// check, a dry read first, in which the library's own readers run in key
// order under a check that bounds nothing and writes nothing, and NULL with
// nothing written when it finds what the walk would refuse; then the walk,
// which stops at the first reader that fails, gives back what the readers
// before it made (undo_read) and returns NULL.
ctxt *read_record(ctxt *c);

// After the walk failed at the element `failed`, leaves every value that
// the library's own readers hold without a second part: what the readers
// before it gave their values is given back, and the values after it get
// the sentinel (the failed reader has seen to its own).  Every count member
// of the library's counted arrays, reached or not, holds the count
// registered (0 for a negative or refused one).
void undo_read(ctxt *c, const ctxt_elem *failed);

// Leaves the n values from `first` (an offset into the record's memory),
// r.value_bytes apart, without a second part: the first `read` of them were
// read and give theirs back, keeping their first part; the others, not
// reached, get the sentinel.  Nothing under a check, whose walk wrote
// nothing.
void leave_plain(const ctxt *c, u64 first, i64 read, i64 n, const SparseReader &r);

// The peek of a counted array of sparse1024 values with an int count
// (sparse_arrays.cpp), which the record payld holds.
u32 peek_sparse1024_array(ctxt *c, void *key, u32 tlv_size, u32 type);

// The count member's value in the record, as its type; a count stored
// there, in its width's low bytes.
i64 count_in_record(const void *key, u32 width, bool is_signed);
void store_count(void *key, u32 width, u64 value);

}  // namespace bitslab::ctx
