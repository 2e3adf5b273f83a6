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

}  // namespace

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

extern "C" {

BITSLAB_CTXT_RECORD(abc, peek_abc)

void abc_delete_as_member(abc *p) {
  if (p == nullptr) return;
  int_delete_as_member(&p->int_field);
  short_delete_as_member(&p->short_field);
  char_delete_as_member(&p->char_field1);
  char_delete_as_member(&p->char_field2);
}

}  // extern "C"
