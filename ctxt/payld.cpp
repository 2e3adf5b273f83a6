// The sample record payld: an abc and the counts of two counted arrays of
// sparse1024 values, and the whole-record operations that drive a context
// through it.
#include <cstddef>
#include <cstdlib>

#include "ctxt/context.hpp"

namespace bitslab::ctx {

static_assert(sizeof(payld) == 16 && offsetof(payld, bmp_count1) == 8 && offsetof(payld, bmp_count2) == 12,
              "payld is an abc and two counts without gaps");

namespace {

// The peek of one encoding: header bytes 0, 4 or 8.  abc_field first, so
// that in deserialize mode the counts are read at their places.
template <u32 H>
u32 peek_payld(ctxt *c, payld *r) {
  u64 n;
  if constexpr (H == 0)
    n = abc_vec_ctxt_peek(c, &r->abc_field, 1);
  else if constexpr (H == 4)
    n = abc_vec_ctxt_peek_tlv16(c, &r->abc_field, 1, 0);
  else
    n = abc_vec_ctxt_peek_tlv32(c, &r->abc_field, 1, 0);
  n += peek_sparse1024_array(c, &r->bmp_count1, H, 1);
  n += peek_sparse1024_array(c, &r->bmp_count2, H, 2);
  return saturated(n);
}

template <u32 H>
uint32_t peek_record(ctxt *c, void *obj) {
  return peek_payld<H>(c, static_cast<payld *>(obj));
}

}  // namespace

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

#define BITSLAB_CTXT_PAYLD(E, H)                                           \
  ctxt *payld_ctxt_serialize##E(ctxt *c, payld *obj) {                     \
    return serialize_record(c, obj, sizeof(payld), peek_record<H>);        \
  }                                                                        \
  ctxt *payld_ctxt_deserialize##E(ctxt *c, payld *obj, const void *buf) {  \
    return deserialize_record(c, obj, sizeof(payld), buf, peek_record<H>); \
  }                                                                        \
  uint32_t payld_ctxt_get_deserialized_size##E(const void *buf) {          \
    return ctxt_get_deserialized_size(sizeof(payld), buf, peek_record<H>); \
  }

extern "C" {

BITSLAB_CTXT_PAYLD(, 0)
BITSLAB_CTXT_PAYLD(_tlv16, 4)
BITSLAB_CTXT_PAYLD(_tlv32, 8)

// The tlv forms take a tag that is not used: each member has its own.
uint32_t payld_ctxt_peek(ctxt *c, payld *obj) { return peek_payld<0>(c, obj); }
uint32_t payld_ctxt_peek_tlv16(ctxt *c, payld *obj, uint32_t) { return peek_payld<4>(c, obj); }
uint32_t payld_ctxt_peek_tlv32(ctxt *c, payld *obj, uint32_t) { return peek_payld<8>(c, obj); }
uint32_t payld_vec_ctxt_peek(ctxt *c, payld *obj, int32_t n) { return peek_records(c, obj, n, peek_payld<0>); }
uint32_t payld_vec_ctxt_peek_tlv16(ctxt *c, payld *obj, int32_t n, uint32_t) {
  return peek_records(c, obj, n, peek_payld<4>);
}
uint32_t payld_vec_ctxt_peek_tlv32(ctxt *c, payld *obj, int32_t n, uint32_t) {
  return peek_records(c, obj, n, peek_payld<8>);
}

// A payld owns nothing but what abc_field owns; the values behind it are
// the caller's to release.
void payld_delete_as_member(payld *p) { abc_vec_delete_as_member(&p->abc_field, 1); }
void payld_vec_delete_as_member(payld *p, int n) {
  for (int i = 0; i < n; ++i) payld_delete_as_member(p + i);
}
void payld_zsa_delete_as_member(payld *p) { payld_delete_as_member(p); }
void payld_delete(payld *p) {
  payld_delete_as_member(p);
  std::free(p);
}
void payld_vec_delete(payld *p, int n) {
  payld_vec_delete_as_member(p, n);
  std::free(p);
}
void payld_zsa_delete(payld *p) {
  payld_zsa_delete_as_member(p);
  std::free(p);
}

}  // extern "C"
