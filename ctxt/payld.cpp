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

}  // namespace

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

extern "C" {

BITSLAB_CTXT_RECORD(payld, peek_payld)

// A payld owns nothing but what abc_field owns; the values behind it are
// the caller's to release.
void payld_delete_as_member(payld *p) {
  if (p != nullptr) abc_vec_delete_as_member(&p->abc_field, 1);
}

}  // extern "C"
