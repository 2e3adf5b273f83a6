// The integer members of a record: peeks in three encodings, fixed arrays
// of n members, and the element callbacks that write a member big-endian at
// its element's place and read it back; and the empty operations of the
// scalar member types.
#include <cstdlib>
#include <cstring>

#include "ctxt/context.hpp"

namespace bitslab::ctx {

namespace {

// One member of width w: its element, and its size in the context's mode
// (in serialize mode counted toward the record's total).
u32 peek_member(ctxt *c, void *key, u32 w, u32 tlv_size, u32 type, ctxt_callback ser, ctxt_callback deser) {
  bound::append_elem(c, key, w, ser, deser, tlv_size, type);
  if (!serializing(c)) return w;
  count_total(c, last_registered(c), u64{w} + tlv_size, CTXT_VERIFY_COUNT_REFUSED);
  return w + tlv_size;
}

// n members from key, w bytes apart, each its own element with the same tag.
u32 peek_members(ctxt *c, void *key, int32_t n, u32 w, u32 tlv_size, u32 type, ctxt_callback ser, ctxt_callback deser) {
  u32 total = 0;
  for (int32_t i = 0; i < n; ++i)
    total += peek_member(c, static_cast<u8 *>(key) + u64{w} * i, w, tlv_size, type, ser, deser);
  return total;
}

ctxt *write_member(ctxt *c, void *key, u32 w) {
  if (key == nullptr || c == nullptr) return nullptr;
  const u32 t = ctxt_get_elem_tlv_size(c, key);
  const u32 o = ctxt_get_elem_offset(c, key);
  int_ctxt_set_tlv(c, key, t, o, w);
  u64 v = 0;
  std::memcpy(&v, key, w);  // the low w bytes of v on a little-endian host
  write_be(c->buf + o + t, v, w);
  return c;
}

ctxt *read_member(ctxt *c, void *key, u32 w) {
  if (key == nullptr || c == nullptr) return nullptr;
  if (c->nelems == 0) std::abort();
  const u32 t = ctxt_get_elem_tlv_size(c, key);
  const u32 o = ctxt_get_elem_offset(c, key);
  u64 v;
  if (!read_be(c, u64{o} + t, w, &v)) return nullptr;
  if (may_write(c, key, w)) std::memcpy(key, &v, w);
  return c;
}

}  // namespace

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "members are read from the low bytes of a word");

#define BITSLAB_CTXT_SCALAR(T, CT, W)                                                     \
  ctxt *T##_ctxt_serialize(ctxt *c, void *key) { return write_member(c, key, W); }        \
  ctxt *T##_ctxt_deserialize(ctxt *c, void *key) { return read_member(c, key, W); }       \
  uint32_t T##_ctxt_peek(ctxt *c, void *key) {                                            \
    return peek_member(c, key, W, 0, 0, T##_ctxt_serialize, T##_ctxt_deserialize);        \
  }                                                                                       \
  uint32_t T##_ctxt_peek_tlv16(ctxt *c, void *key, uint32_t type) {                       \
    return peek_member(c, key, W, 4, type, T##_ctxt_serialize, T##_ctxt_deserialize);     \
  }                                                                                       \
  uint32_t T##_ctxt_peek_tlv32(ctxt *c, void *key, uint32_t type) {                       \
    return peek_member(c, key, W, 8, type, T##_ctxt_serialize, T##_ctxt_deserialize);     \
  }                                                                                       \
  uint32_t T##_vec_ctxt_peek(ctxt *c, void *key, int32_t n) {                             \
    return peek_members(c, key, n, W, 0, 0, T##_ctxt_serialize, T##_ctxt_deserialize);    \
  }                                                                                       \
  uint32_t T##_vec_ctxt_peek_tlv16(ctxt *c, void *key, int32_t n, uint32_t type) {        \
    return peek_members(c, key, n, W, 4, type, T##_ctxt_serialize, T##_ctxt_deserialize); \
  }                                                                                       \
  uint32_t T##_vec_ctxt_peek_tlv32(ctxt *c, void *key, int32_t n, uint32_t type) {        \
    return peek_members(c, key, n, W, 8, type, T##_ctxt_serialize, T##_ctxt_deserialize); \
  }

#define BITSLAB_CTXT_MEMBER_FULL(P)             \
  void P##_init(void *) {}                      \
  void P##_delete(void *) {}                    \
  void P##_delete_as_member(void *) {}          \
  void P##_vec_init(void *, int) {}             \
  void P##_vec_delete(void *, int) {}           \
  void P##_vec_delete_as_member(void *, int) {} \
  void P##_zsa_init(void *) {}                  \
  void P##_zsa_delete(void *) {}                \
  void P##_zsa_delete_as_member(void *) {}
#define BITSLAB_CTXT_MEMBER_SHORT(P) \
  void P##_init(void *) {}           \
  void P##_delete_as_member(void *) {}

extern "C" {
BITSLAB_CTXT_SCALARS(BITSLAB_CTXT_SCALAR)
BITSLAB_CTXT_MEMBER_TYPES_FULL(BITSLAB_CTXT_MEMBER_FULL)
BITSLAB_CTXT_MEMBER_TYPES_SHORT(BITSLAB_CTXT_MEMBER_SHORT)
}
