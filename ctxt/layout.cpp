// The serialized record layout: where every element lands, the binds, the
// walks, the paddings with their diagnostic lines, the headers, the pushes
// and the deserialized size.
//
// Which counted arrays take room is one rule everywhere (a positive count
// times element size): the offsets, the binds, the array placement and the
// deserialized size never disagree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/part_header.hpp"
#include "ctxt/context.hpp"

namespace bitslab::ctx {

namespace {

// The fixed part: tlv_size + value_size of every element before the first
// registration of key in key order, or of all of them when key has none.
u64 fixed_offset(const ctxt *c, const void *key) {
  u64 off = 0;
  for (const ctxt_elem *e = c->head; e != nullptr && e->key != key; e = e->next)
    off += u64{e->tlv_size} + e->value_size;
  return off;
}

u64 fixed_part(const ctxt *c) {
  u64 s = 0;
  for (int32_t i = 0; i < c->nelems; ++i) s += u64{c->elems[i].tlv_size} + c->elems[i].value_size;
  return s;
}

u64 zsa_area(const ctxt *c) {
  u64 z = 0;
  for (int32_t i = 0; i < c->nelems; ++i)
    if (array_bytes(c->elems[i]) > 0) z += static_cast<u64>(array_bytes(c->elems[i])) + c->elems[i].zsa_padding;
  return z;
}

// The cursors of the zsa area and the push area.  Under a check the counts
// may place them past the buffer's end: they then stand at the end, where
// no part can be read.
void bind(ctxt *c) {
  if (c->nelems == 0) std::abort();
  ctxt_compute_fixed_size(c);
  const u64 s = fixed_part(c) + c->padding_sizeof;
  c->zsa_cursor = buffer_at(c, s);
  c->push_cursor = buffer_at(c, s + zsa_area(c));
}

// Whether an element of c's was refused when it was registered.
bool any_refused(const ctxt *c) {
  for (int32_t i = 0; i < c->nelems; ++i)
    if (is_refused(c->elems[i])) return true;
  return false;
}

// Zero-fills what no writer of the walk will write in c's buffer:
// padding_sizeof, every array's zsa padding, and the places of elements
// that have no writer or whose key has a place before theirs (a key's
// writers all write at its first place in key order).  Every byte of the
// buffer is then written, whatever it held before: a caller's buffer from
// malloc sends no stale bytes to the peer.
void zero_unwritten(ctxt *c) {
  std::memset(c->buf + fixed_part(c), 0, c->padding_sizeof);
  Position p{};
  each_placed(c, p, [c, &p](const ctxt_elem &e) {
    const u64 bytes = array_bytes(e) > 0 ? static_cast<u64>(array_bytes(e)) : 0;
    const u64 padding = bytes != 0 ? e.zsa_padding : 0;
    if ((e.prev != nullptr && e.prev->key == e.key) || e.serialize == nullptr) {
      std::memset(c->buf + p.offset, 0, u64{e.tlv_size} + e.value_size);
      std::memset(c->buf + p.array_buffer, 0, bytes + padding);
    } else {
      std::memset(c->buf + p.array_buffer + bytes, 0, padding);
    }
    return true;
  });
}

void push(ctxt *c, const void *src, u32 n) {
  std::memcpy(c->push_cursor, src, n);
  c->push_cursor += n;
}

// The header of an element at buf + offset: the low 16 bits of type and
// length for tlv16, both whole for tlv32.
void write_header(ctxt *c, u32 tlv_size, u32 offset, u32 type, u32 length) {
  u8 *p = c->buf + offset;
  if (tlv_size == 4) {
    write_be(p, type & 0xFFFF, 2);
    write_be(p + 2, length & 0xFFFF, 2);
  } else if (tlv_size == 8) {
    write_be(p, type, 4);
    write_be(p + 4, length, 4);
  }
}

}  // namespace

u64 zsa_area_start(const ctxt *c) { return fixed_part(c) + c->padding_sizeof; }

u64 array_in_memory(const ctxt *c, const void *key) {
  if (const Position *p = position_of(c, key)) return p->array_memory;
  u64 at = 0;
  for (const ctxt_elem *e = c->head; e != nullptr; e = e->next)
    if (address(e->key) < address(key) && array_bytes(*e) > 0) at += static_cast<u64>(array_bytes(*e));
  return at;
}

u64 array_in_buffer(const ctxt *c, const void *key) {
  if (const Position *p = position_of(c, key)) return p->array_buffer;
  u64 at = zsa_area_start(c);
  for (const ctxt_elem *e = c->head; e != nullptr; e = e->next)
    if (address(e->key) < address(key) && array_bytes(*e) > 0) at += static_cast<u64>(array_bytes(*e)) + e->zsa_padding;
  return at;
}

u64 arrays_in_memory(const ctxt *c) {
  u64 n = 0;
  for (int32_t i = 0; i < c->nelems; ++i)
    if (array_bytes(c->elems[i]) > 0) n += static_cast<u64>(array_bytes(c->elems[i]));
  return n;
}

// The size of the memory a deserialization of buf needs, by the record's
// peek in deserialize mode over the zero-filled scratch record obj, in the
// context c: at least the record and the arrays its peek registered.  0
// with the reason when the peek refused a count or an image, or the total
// reaches 2^31.  The peek reads the counts and the images of the record's
// own sparse members, not those of counted arrays, which the walk reads: the
// size costs what the record's fixed part holds, not what its counts claim.
Sized size_for_deserializing(ctxt *c, void *obj, uint32_t obj_size, const void *buf, ctxt_record_peek peek) {
  ctxt_deserialize_init(c, obj, obj_size, buf);
  const u64 r = peek(c, obj);
  const u64 least = u64{obj_size} + arrays_in_memory(c);
  const u64 size = r > least ? r : least;
  if (is_refused(c) || size >= (u64{1} << 31)) return Sized{0, CTXT_VERIFY_COUNT_REFUSED};
  return Sized{static_cast<u32>(size), CTXT_VERIFY_OK};
}

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

extern "C" {

uint32_t ctxt_get_elem_offset(ctxt *c, void *key) {
  if (c == nullptr || key == nullptr) std::abort();
  if (const Position *p = position_of(c, key)) return static_cast<u32>(p->offset);
  const u64 off = fixed_offset(c, key);
  if (in_record(c, key)) return static_cast<u32>(off);
  // A key inside counted-array data: its place in the array that holds it,
  // or, beyond all of them, the start of the push area.
  u64 at = off + c->padding_sizeof, done = 0;
  const std::uintptr_t data = address(c->obj) + c->obj_size;
  for (const ctxt_elem *e = c->head; e != nullptr; e = e->next) {
    const i64 bytes = array_bytes(*e);
    if (bytes <= 0) continue;
    if (address(key) - data < done + static_cast<u64>(bytes))
      return static_cast<u32>(at + (address(key) - data - done));
    at += static_cast<u64>(bytes) + e->zsa_padding;
    done += static_cast<u64>(bytes);
  }
  return static_cast<u32>(at);
}

void ctxt_compute_fixed_size(ctxt *c) {
  if (c == nullptr || c->nelems == 0) std::abort();
  c->fixed_size = static_cast<u32>(fixed_part(c) + c->padding_sizeof);
}

void ctxt_serialize_bind(ctxt *c, void *buf) {
  c->buf = static_cast<u8 *>(buf);
  bind(c);
}

void ctxt_deserialize_bind(ctxt *c) { bind(c); }

// Every byte of the record that no writer writes is zero-filled first.
ctxt *ctxt_serialize(ctxt *c) {
  if (c->nelems == 0) std::abort();
  if (c->buf != nullptr) zero_unwritten(c);
  for (const ctxt_elem *e = c->head; e != nullptr; e = e->next)
    if (e->serialize != nullptr) e->serialize(c, e->key);
  return c;
}

// A failure anywhere inside the record fails it: a context whose peek was
// refused (its element keeps the mark past the bind) is refused without
// reading anything, and what a dry read refuses is refused before anything
// is written; otherwise the walk stops at the first reader that fails and
// gives back what the readers before it made.
ctxt *ctxt_deserialize(ctxt *c) {
  if (c->nelems == 0) std::abort();
  if (any_refused(c)) return nullptr;
  return read_record(c);
}

uint32_t ctxt_serialize_padding_sizeof(ctxt *c, void *key) {
  if (c->first_zsa == nullptr) {
    c->first_zsa = key;
    c->padding_sizeof = c->obj_size % 8 != 0 ? 8 - c->obj_size % 8 : 0;
    say(c, "    First zsa (padding_sizeof=%d).\n", static_cast<int>(c->padding_sizeof));
  } else {
    say(c, "    After first zsa (padding_sizeof=%d).\n", static_cast<int>(c->padding_sizeof));
  }
  return c->padding_sizeof;
}

uint32_t ctxt_serialize_zsa_padding(ctxt *c, void *key) {
  const u32 z = ctxt_get_zsa_size(c, key);
  say(c, "    ctxt_get_zsa_size(ctxt, zsa)=%d.\n", static_cast<int>(z));
  if (z % 8 == 0) return 0;
  const u32 p = 8 - z % 8;
  ctxt_set_elem_padding(c, key, p);
  say(c, "    zsa padding=%d.\n", static_cast<int>(p));
  flush(c);
  return p;
}

uint32_t zsa_ctxt_serialize_padding(ctxt *c, void *key) {
  ctxt_serialize_padding_sizeof(c, key);
  const u32 first = c->first_zsa == key ? c->padding_sizeof : 0;
  const u32 p = ctxt_serialize_zsa_padding(c, key);
  say(c, "    Total padding=%d (zsa=%p).\n", static_cast<int>(p + first), key);
  flush(c);
  return p + first;
}

void int_ctxt_set_tlv(ctxt *c, void *key, uint32_t tlv_size, uint32_t offset, uint32_t length) {
  if (tlv_size != 4 && tlv_size != 8) return;
  write_header(c, tlv_size, offset, ctxt_get_elem_type(c, key), length);
}

void zsa_ctxt_set_tlv(ctxt *c, void *key, uint32_t tlv_size, uint32_t offset) {
  if (tlv_size == 0) return;
  if (tlv_size != 4 && tlv_size != 8) std::abort();
  write_header(c, tlv_size, offset, ctxt_get_elem_type(c, key), ctxt_get_zsa_size(c, key));
}

// The header's three words big-endian, then its four one-byte fields.
void _sbmp_ctxt_push(ctxt *c, const sparse_second_part *header) {
  u8 out[part_header::bytes];
  const u8 *h = reinterpret_cast<const u8 *>(header);
  for (std::size_t at : {part_header::subbmp_bits, part_header::first_part_bits, part_header::numbits})
    store_be32(out + at, load32(h + at));
  std::memcpy(out + part_header::levels, h + part_header::levels, part_header::bytes - part_header::levels);
  push(c, out, sizeof out);
}

void subbmp_ctxt_push(ctxt *c, const subbmp *block) { push(c, block, sizeof(subbmp)); }

void ctxt_push(ctxt *c, const void *src, uint32_t n) { push(c, src, n); }

// A context and a zero-filled scratch record of its own; 0 for a NULL
// buffer or peek and when either cannot be had.
uint32_t ctxt_get_deserialized_size(uint32_t obj_size, const void *buf, ctxt_record_peek peek) {
  if (buf == nullptr || peek == nullptr) return 0;
  auto *c = static_cast<ctxt *>(std::malloc(sizeof(ctxt)));
  void *scratch = std::calloc(1, obj_size != 0 ? obj_size : 1);
  const u32 size =
      c != nullptr && scratch != nullptr ? size_for_deserializing(c, scratch, obj_size, buf, peek).size : 0;
  std::free(scratch);
  std::free(c);
  return size;
}
uint32_t ctxt_get_deserialized_size_tlv16(uint32_t obj_size, const void *buf, ctxt_record_peek peek) {
  return ctxt_get_deserialized_size(obj_size, buf, peek);
}
uint32_t ctxt_get_deserialized_size_tlv32(uint32_t obj_size, const void *buf, ctxt_record_peek peek) {
  return ctxt_get_deserialized_size(obj_size, buf, peek);
}

}  // extern "C"
