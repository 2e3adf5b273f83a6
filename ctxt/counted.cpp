// Counted arrays: the registration of a count member, shared by every kind
// of counted array, and the counted integer arrays of every pair of count
// and element types.
//
// A count is read as its count member's type, from the record in serialize
// mode and from the buffer in deserialize mode.  A negative count is an
// empty array both ways, so the library's own output reads back.  An array
// of 2^31 bytes or more registers as empty and marks the context (no buffer
// could hold it, and no memory the deserialized size asks for); so does an
// array that brings the record's total to 2^31 bytes (in serialize mode its
// buffer, in deserialize mode its memory), and a check notes it; once the
// context is marked, every further array is empty.  The count stored back
// into the record is the count registered, so a caller's loop over it runs
// over exactly what was read.
//
// An integer array's data is copied at the places the layout gives it, in
// the zsa area and right behind the record in memory, whatever lies before
// it; the cursors move past it as well.  Elements are swapped to and from
// big-endian in the copy, exactly the elements copied.
#include <cstdlib>
#include <cstring>

#include "ctxt/context.hpp"

namespace bitslab::ctx {

i64 as_count(u64 raw, u32 width, bool is_signed) {
  if (!is_signed || width == 8) return static_cast<i64>(raw);
  const u32 shift = 64 - 8 * width;
  return static_cast<i64>(raw << shift) >> shift;
}

void pass_array(ctxt *c, const ctxt_elem &e) {
  if (check_of(c) != nullptr) return;
  const u64 size = registered_bytes(e);
  c->zsa_mem = bound::moved(c->zsa_mem, size);
  c->zsa_cursor = bound::moved(c->zsa_cursor, size + (size != 0 ? e.zsa_padding : 0));
}

i64 count_in_record(const void *key, u32 width, bool is_signed) {
  u64 raw = 0;
  std::memcpy(&raw, key, width);  // the low bytes on a little-endian host
  return as_count(raw, width, is_signed);
}

void store_count(void *key, u32 width, u64 value) { std::memcpy(key, &value, width); }

const ctxt_elem *write_count(ctxt *c, void *key, u32 width) {
  if (key == nullptr || c == nullptr) return nullptr;
  if (c->nelems == 0) std::abort();
  const u32 h = ctxt_get_elem_tlv_size(c, key);
  const u32 off = ctxt_get_elem_offset(c, key);
  zsa_ctxt_set_tlv(c, key, h, off);
  u64 count = 0;
  std::memcpy(&count, key, width);  // the low bytes on a little-endian host
  write_be(c->buf + off + h, count, width);
  return find_or_abort(c, key);
}

const ctxt_elem *read_count(ctxt *c, void *key, u32 width, bool is_signed) {
  if (key == nullptr || c == nullptr) return nullptr;
  if (c->nelems == 0) std::abort();
  const u32 h = ctxt_get_elem_tlv_size(c, key);
  const u32 off = ctxt_get_elem_offset(c, key);
  const ctxt_elem *e = find_or_abort(c, key);
  u64 raw;
  if (!read_be(c, u64{off} + h, width, &raw)) return nullptr;
  const i64 count = as_count(raw, width, is_signed);
  if (registered_count(count) != e->zsa_count) refuse(check_of(c), CTXT_VERIFY_COUNT_CHANGED);
  if (may_write(c, key, width)) store_count(key, width, count < 0 ? raw : static_cast<u64>(e->zsa_count));
  return e;
}

i64 register_count(ctxt *c, const CountMember &m) {
  ctxt_elem *e = slot_for(c, m.key);
  e->serialize = m.serialize;
  e->deserialize = m.deserialize;
  if (m.tlv_size != 0) {
    e->tlv_size = m.tlv_size;
    e->type = m.type;
  }
  e->key = m.key;
  e->value_size = m.count_width;
  e->zsa_elem_size = m.elem_size;

  i64 count = 0;
  if (is_refused(c)) {
    // A refused record registers no more arrays.
  } else if (serializing(c)) {
    count = count_in_record(m.key, m.count_width, m.count_signed);
  } else {
    // The count field follows the element's header at its offset.
    const u32 off = ctxt_get_elem_offset(c, m.key);
    u64 raw = 0;
    if (!read_be(c, u64{off} + m.tlv_size, m.count_width, &raw)) raw = 0;
    count = as_count(raw, m.count_width, m.count_signed);
  }
  count = registered_count(count);
  const u64 bytes = static_cast<u64>(count) * m.elem_size;
  e->zsa_count = static_cast<i32>(count);
  e->zsa_size = static_cast<u32>(bytes);
  // In deserialize mode the array's memory counts toward the record's
  // total; in serialize mode its peek counts its share of the buffer, and
  // an array alone no buffer can hold is refused here.
  if (!serializing(c))
    count_total(c, e, bytes, CTXT_VERIFY_COUNT_REFUSED);
  else if (bytes >= record_limit)
    mark_refused(c, e, CTXT_VERIFY_COUNT_REFUSED);
  filled(c);
  return e->zsa_count;
}

namespace {

// The serialize-mode size of a counted integer array's member, or its
// in-memory size in deserialize mode.
u32 peek_array(ctxt *c, void *key, u32 cw, bool count_signed, u32 ew, u32 tlv_size, u32 type, ctxt_callback ser,
               ctxt_callback deser) {
  register_count(c, CountMember{key, cw, count_signed, ew, tlv_size, type, ser, deser});
  ctxt_elem *e = last_registered(c);
  const u32 pad = zsa_ctxt_serialize_padding(c, key);
  const u32 data = ctxt_get_zsa_size(c, key);
  if (!serializing(c)) return data + cw;
  // padding_sizeof lies once in the buffer: the first array's key registered
  // again does not add it again.
  const u32 again = registered_before(*e) && c->first_zsa == key ? c->padding_sizeof : 0;
  const u64 share = u64{pad} + data + cw + tlv_size - again;
  count_total(c, e, share, CTXT_VERIFY_COUNT_REFUSED);
  return saturated(share);
}

// Element i of n at p, w bytes wide, reversed in place: big-endian in the
// buffer, native in memory.
void swap_elements(u8 *p, u64 n, u32 w) {
  if (w == 1) return;
  for (u64 i = 0; i < n; ++i, p += w)
    for (u32 a = 0, b = w - 1; a < b; ++a, --b) {
      const u8 t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
}

ctxt *write_array(ctxt *c, void *key, u32 cw, u32 ew) {
  const ctxt_elem *e = write_count(c, key, cw);
  if (e == nullptr) return nullptr;
  const u64 size = registered_bytes(*e);
  u8 *to = c->buf + array_in_buffer(c, key);
  std::memcpy(to, in_memory(c, array_offset(c, key)), size);
  swap_elements(to, size / ew, ew);
  pass_array(c, *e);
  return c;
}

// The array as registered: the count the peek read and checked.  Under a
// check the array is only measured: null when it lies outside the buffer
// or the memory allowed.
ctxt *read_array(ctxt *c, void *key, u32 cw, bool count_signed, u32 ew) {
  const ctxt_elem *e = read_count(c, key, cw, count_signed);
  if (e == nullptr) return nullptr;
  const u64 size = registered_bytes(*e);
  const u64 in_buffer = array_in_buffer(c, key);
  auto *to = static_cast<u8 *>(in_memory(c, array_offset(c, key)));
  if (!may_read(c, in_buffer, size) || !fits_memory(c, address(to), size)) return nullptr;
  if (size != 0 && may_write(c, to, size)) {
    std::memcpy(to, c->buf + in_buffer, size);
    swap_elements(to, size / ew, ew);
  }
  pass_array(c, *e);
  return c;
}

constexpr bool is_signed_name(const char *name) { return name[0] == 'i'; }

}  // namespace

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

#define BITSLAB_CTXT_ZSA(C, CT, CW, E, ET, EW)                                                                        \
  ctxt *C##_##E##_zsa_ctxt_serialize(ctxt *c, void *key) { return write_array(c, key, CW, EW); }                      \
  ctxt *C##_##E##_zsa_ctxt_deserialize(ctxt *c, void *key) { return read_array(c, key, CW, is_signed_name(#C), EW); } \
  uint32_t C##_##E##_zsa_ctxt_peek(ctxt *c, void *key) {                                                              \
    return peek_array(c, key, CW, is_signed_name(#C), EW, 0, 0, C##_##E##_zsa_ctxt_serialize,                         \
                      C##_##E##_zsa_ctxt_deserialize);                                                                \
  }                                                                                                                   \
  uint32_t C##_##E##_zsa_ctxt_peek_tlv16(ctxt *c, void *key, uint32_t type) {                                         \
    return peek_array(c, key, CW, is_signed_name(#C), EW, 4, type, C##_##E##_zsa_ctxt_serialize,                      \
                      C##_##E##_zsa_ctxt_deserialize);                                                                \
  }                                                                                                                   \
  uint32_t C##_##E##_zsa_ctxt_peek_tlv32(ctxt *c, void *key, uint32_t type) {                                         \
    return peek_array(c, key, CW, is_signed_name(#C), EW, 8, type, C##_##E##_zsa_ctxt_serialize,                      \
                      C##_##E##_zsa_ctxt_deserialize);                                                                \
  }

extern "C" {
BITSLAB_CTXT_ZSA_PAIRS(BITSLAB_CTXT_ZSA)
}
