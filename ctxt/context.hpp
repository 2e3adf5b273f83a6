// What the files of the serialization context share: the element table, the
// layout rules, the diagnostic lines, and the one bounded reader and writer
// through which every deserialize-mode access of the library goes.
//
// The bound.  The readers of a buffer take no length: the record's peek and
// walk read counts and values where the registrations place them.  While
// ctxt_verify_buffer drives a deserialization it sets a check for its
// buffer (thread-local, so checks in several threads do not meet); every
// read of that buffer and every write of the record's memory asks it first.
// A read outside is refused, noted and not carried out; a write is only
// measured against the memory the deserialized size asks for and never
// carried out, so the check needs no memory of that size.  Outside a check
// every access is the caller's trust, as the byte format defines it.
#pragma once

#include <bitslab/ctxt.h>

#include "core/bytes.hpp"

namespace bitslab::ctx {

// ---------------------------------------------------------------------------
// The check of ctxt_verify_buffer.

struct Check {
  const u8 *lo, *hi;              // the buffer being verified
  std::uintptr_t mem_lo, mem_hi;  // the memory the walk may write; empty while there is none
  int reason;                     // the first refusal, or CTXT_VERIFY_OK
};

// The check in force on this thread, or null.
Check *current_check();
void set_check(Check *k);

// The check that governs c: the one in force when c reads its buffer.
inline Check *check_of(const ctxt *c) {
  Check *k = current_check();
  return k != nullptr && c->buf == k->lo ? k : nullptr;
}

inline void refuse(Check *k, int reason) {
  if (k != nullptr && k->reason == CTXT_VERIFY_OK) k->reason = reason;
}

inline std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether n bytes at offset of c's buffer may be read (no bytes may be
// read anywhere).  Offsets, not pointers: a count from outside may place a read anywhere, and no pointer
// is formed before it is known to lie inside.
inline bool may_read(const ctxt *c, u64 offset, u64 n) {
  Check *k = check_of(c);
  if (k == nullptr) return true;
  const u64 len = static_cast<u64>(k->hi - k->lo);
  if (n == 0 || (offset <= len && n <= len - offset)) return true;
  refuse(k, CTXT_VERIFY_READ_PAST_END);
  return false;
}

// Whether n bytes at p of the record's memory may be written.  Under a
// check the answer is no: a write inside the memory is what deserializing
// would do, one outside is noted.
inline bool may_write_at(const ctxt *c, std::uintptr_t at, u64 n) {
  Check *k = check_of(c);
  if (k == nullptr) return true;
  if (n != 0 && !(at >= k->mem_lo && at <= k->mem_hi && n <= k->mem_hi - at)) refuse(k, CTXT_VERIFY_WRITE_PAST_SIZE);
  return false;
}
inline bool may_write(const ctxt *c, const void *p, u64 n) { return may_write_at(c, address(p), n); }

// A big-endian integer of width bytes (1, 2, 4 or 8) at offset of c's
// buffer; false, with nothing read, when the check refuses it.
inline bool read_be(const ctxt *c, u64 offset, u32 width, u64 *v) {
  if (!may_read(c, offset, width)) return false;
  const u8 *p = c->buf + offset;
  u64 x = 0;
  for (u32 i = 0; i < width; ++i) x = (x << 8) | p[i];
  *v = x;
  return true;
}

inline void write_be(u8 *p, u64 v, u32 width) {
  for (u32 i = width; i-- > 0; v >>= 8) p[i] = static_cast<u8>(v);
}

// The diagnostic lines, to standard output; quiet under a check.
__attribute__((format(printf, 2, 3))) void say(const ctxt *c, const char *format, ...);
void flush(const ctxt *c);

// ---------------------------------------------------------------------------
// Elements.

inline u8 *obj_bytes(const ctxt *c) { return static_cast<u8 *>(c->obj); }
// Keys below the record's end are members; the others lie in array data.
inline bool in_record(const ctxt *c, const void *key) { return address(key) < address(c->obj) + c->obj_size; }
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

// Where a counted array's data lies: from the buffer's start, and from the
// record's start in memory.  The arrays lie in key order, in the zsa area
// each followed by its zsa_padding, in memory back to back.
struct ArrayPlace {
  u64 in_buffer;
  u64 in_memory;
};
ArrayPlace place_of_array(const ctxt *c, const void *key);

// The bytes of every array with room, in memory.
u64 arrays_in_memory(const ctxt *c);

// The memory a deserialization of buf asks for (layout.cpp), by the peek
// in deserialize mode in c over the zero-filled scratch record obj: with
// CTXT_VERIFY_OK, or 0 with the reason it is refused.
struct Sized {
  u32 size;
  int reason;
};
Sized size_for_deserializing(ctxt *c, void *obj, uint32_t obj_size, const void *buf, ctxt_record_peek peek);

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
// count member's type.  A negative count, and one whose array would reach
// 2^31 bytes, registers as an empty array; in deserialize mode such a large
// count, and one that brings the record with its arrays to 2^31 bytes, is
// refused (the context is marked, and a check notes it).
i64 register_count(ctxt *c, const CountMember &m);

// The count member's value in the record, as its type.
i64 count_in_record(const void *key, u32 width, bool is_signed);
// Stores a count into the record's count member.
void store_count(void *key, u32 width, u64 value);

}  // namespace bitslab::ctx
