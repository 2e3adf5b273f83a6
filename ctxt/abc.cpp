// The sample record abc: four integer members, registered in member order,
// and the whole-record operations that drive a context through it.
#include <cstddef>
#include <cstdlib>

#include "ctxt/context.hpp"

namespace bitslab::ctx {

// The size of abc in every encoding, by the peeks below.
static_assert(sizeof(abc) == 8 && offsetof(abc, short_field) == 4 && offsetof(abc, char_field1) == 6 &&
                  offsetof(abc, char_field2) == 7,
              "abc is four members without gaps");

namespace {

// The peek of one encoding: header bytes 0, 4 or 8.  The members are
// registered one after another in member order, as every record's peek
// registers its members in ascending address order.
template <u32 H>
u32 peek_abc(ctxt *c, abc *r) {
  u32 n = 0;
  if constexpr (H == 0) {
    n += int32_ctxt_peek(c, &r->int_field);
    n += int16_ctxt_peek(c, &r->short_field);
    n += int8_ctxt_peek(c, &r->char_field1);
    n += int8_ctxt_peek(c, &r->char_field2);
  } else if constexpr (H == 4) {
    n += int32_ctxt_peek_tlv16(c, &r->int_field, 0);
    n += int16_ctxt_peek_tlv16(c, &r->short_field, 1);
    n += int8_ctxt_peek_tlv16(c, &r->char_field1, 2);
    n += int8_ctxt_peek_tlv16(c, &r->char_field2, 3);
  } else {
    n += int32_ctxt_peek_tlv32(c, &r->int_field, 0);
    n += int16_ctxt_peek_tlv32(c, &r->short_field, 1);
    n += int8_ctxt_peek_tlv32(c, &r->char_field1, 2);
    n += int8_ctxt_peek_tlv32(c, &r->char_field2, 3);
  }
  return n;
}

// The record peek as the deserialized size takes it.
template <u32 H>
uint32_t peek_record(ctxt *c, void *obj) {
  return peek_abc<H>(c, static_cast<abc *>(obj));
}

}  // namespace

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

#define BITSLAB_CTXT_ABC(E, H)                                                                                     \
  ctxt *abc_ctxt_serialize##E(ctxt *c, abc *obj) { return serialize_record(c, obj, sizeof(abc), peek_record<H>); } \
  ctxt *abc_ctxt_deserialize##E(ctxt *c, abc *obj, const void *buf) {                                              \
    return deserialize_record(c, obj, sizeof(abc), buf, peek_record<H>);                                           \
  }                                                                                                                \
  uint32_t abc_ctxt_get_deserialized_size##E(const void *buf) {                                                    \
    return ctxt_get_deserialized_size(sizeof(abc), buf, peek_record<H>);                                           \
  }

extern "C" {

BITSLAB_CTXT_ABC(, 0)
BITSLAB_CTXT_ABC(_tlv16, 4)
BITSLAB_CTXT_ABC(_tlv32, 8)

// The tlv forms take a tag that is not used: each member has its own.
uint32_t abc_ctxt_peek(ctxt *c, abc *obj) { return peek_abc<0>(c, obj); }
uint32_t abc_ctxt_peek_tlv16(ctxt *c, abc *obj, uint32_t) { return peek_abc<4>(c, obj); }
uint32_t abc_ctxt_peek_tlv32(ctxt *c, abc *obj, uint32_t) { return peek_abc<8>(c, obj); }
uint32_t abc_vec_ctxt_peek(ctxt *c, abc *obj, int32_t n) { return peek_records(c, obj, n, peek_abc<0>); }
uint32_t abc_vec_ctxt_peek_tlv16(ctxt *c, abc *obj, int32_t n, uint32_t) {
  return peek_records(c, obj, n, peek_abc<4>);
}
uint32_t abc_vec_ctxt_peek_tlv32(ctxt *c, abc *obj, int32_t n, uint32_t) {
  return peek_records(c, obj, n, peek_abc<8>);
}

void abc_delete_as_member(abc *p) {
  int_delete_as_member(&p->int_field);
  short_delete_as_member(&p->short_field);
  char_delete_as_member(&p->char_field1);
  char_delete_as_member(&p->char_field2);
}
void abc_vec_delete_as_member(abc *p, int n) {
  for (int i = 0; i < n; ++i) abc_delete_as_member(p + i);
}
void abc_zsa_delete_as_member(abc *p) { abc_delete_as_member(p); }
void abc_delete(abc *p) {
  abc_delete_as_member(p);
  std::free(p);
}
void abc_vec_delete(abc *p, int n) {
  abc_vec_delete_as_member(p, n);
  std::free(p);
}
void abc_zsa_delete(abc *p) {
  abc_zsa_delete_as_member(p);
  std::free(p);
}

}  // extern "C"
