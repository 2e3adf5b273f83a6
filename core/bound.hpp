// The bound on a buffer from outside, shared by every reader of one, and
// what every family's context codecs share besides: the registration of an
// element in its encoding and the saturated sum of sizes.
//
// The readers of a context's buffer take no length: the record's peek and
// walk read counts and images where the registrations place them.  While
// ctxt_verify_buffer drives a deserialization it puts a check in force for
// its buffer (thread-local, so checks in several threads do not meet); every
// read of that buffer and every write of the record's memory asks it first,
// whichever family's codec makes it.  A read outside is refused, noted and
// not carried out; a write is only measured against the memory the
// deserialized size asks for and never carried out, so the check needs no
// memory of that size.  Outside a check every access is the caller's trust,
// as the byte format defines it.
#pragma once

#include <bitslab/ctxt.h>

#include "core/bytes.hpp"

namespace bitslab::bound {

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
  return k != nullptr && c != nullptr && c->buf == k->lo ? k : nullptr;
}

inline void refuse(Check *k, int reason) {
  if (k != nullptr && k->reason == CTXT_VERIFY_OK) k->reason = reason;
}

// A deserialize-mode context whose peek met what it must not read: its
// deserialized size is 0 and the record readers return before writing
// (fixed_size reads CTXT_REFUSED until the bind), and a check notes why.
inline void mark_refused(ctxt *c, int reason) {
  if (c->buf == nullptr) return;
  c->fixed_size = CTXT_REFUSED;
  refuse(check_of(c), reason);
}

// Registers key as an element of c with a header of h bytes (0, tlv16's 4
// or tlv32's 8), through the registration of that encoding: what every
// member peek of every family does first.
inline void append_elem(ctxt *c, void *key, u32 value_size, ctxt_callback ser, ctxt_callback deser, u32 h, u32 type) {
  if (h == 0)
    ctxt_append_elem(c, key, value_size, ser, deser);
  else if (h == 4)
    ctxt_append_elem_tlv16(c, key, value_size, ser, deser, type);
  else
    ctxt_append_elem_tlv32(c, key, value_size, ser, deser, type);
}

// A sum of sizes, taken wide, as a 32-bit size: saturated at UINT32_MAX,
// which no buffer can be, so that the drivers refuse it rather than a
// writer running past a buffer sized by a sum that wrapped.
inline u32 saturated(u64 n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<u32>(n); }

inline std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether n bytes at offset of c's buffer may be read (no bytes may be read
// anywhere).  Offsets, not pointers: a count from outside may place a read
// anywhere, and no pointer is formed before it is known to lie inside.
inline bool may_read(const ctxt *c, u64 offset, u64 n) {
  Check *k = check_of(c);
  if (k == nullptr) return true;
  const u64 len = static_cast<u64>(k->hi - k->lo);
  if (n == 0 || (offset <= len && n <= len - offset)) return true;
  refuse(k, CTXT_VERIFY_READ_PAST_END);
  return false;
}

// Whether n bytes at `at` of the record's memory may be written.  Under a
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

}  // namespace bitslab::bound
