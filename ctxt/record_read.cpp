// Reading a record whole: a failure anywhere inside it fails the record.
//
// Before the walk writes anything, a dry read runs the library's own
// readers once, in key order, under a check that bounds nothing and writes
// nothing.  What they would refuse (an image that no writer produces, a
// push-area part out of the writer's order, a count read otherwise than the
// peek registered it) is found there, and the read fails with the record
// untouched.  What the walk itself can still meet is memory running out: it
// then stops at the first reader that fails, and the second parts that the
// library's own readers gave the record's values before it are given back.
#include "ctxt/context.hpp"

namespace bitslab::ctx {

namespace {

// The library's readers of integers, whose every access goes through the
// check; the readers of sparse values are sparse_reader_of's.
#define BITSLAB_CTXT_OWN_SCALAR(T, CT, W) T##_ctxt_deserialize,
#define BITSLAB_CTXT_OWN_ZSA(C, CT, CW, E, ET, EW) C##_##E##_zsa_ctxt_deserialize,
const ctxt_callback integer_readers[] = {BITSLAB_CTXT_SCALARS(BITSLAB_CTXT_OWN_SCALAR)
                                             BITSLAB_CTXT_ZSA_PAIRS(BITSLAB_CTXT_OWN_ZSA)};
#undef BITSLAB_CTXT_OWN_SCALAR
#undef BITSLAB_CTXT_OWN_ZSA

}  // namespace

bool is_own_reader(ctxt_callback f) {
  for (ctxt_callback g : integer_readers)
    if (f == g) return true;
  return sparse_reader_of(f) != nullptr;
}

int dry_read(ctxt *c) {
  // The library's readers read a buffer: a context without one (prepared
  // with a NULL buffer) has nothing they could read.
  if (c->buf == nullptr) {
    for (const ctxt_elem *e = c->head; e != nullptr; e = e->next)
      if (is_own_reader(e->deserialize)) return CTXT_VERIFY_BAD_ARGUMENT;
    return CTXT_VERIFY_OK;
  }
  Check k{c->buf, unbounded, 0, unbounded, CTXT_VERIFY_OK};
  Checking in_force(&k);
  // The readers claim push-area parts from the cursor the bind set; the walk
  // that follows starts from it again.
  u8 *const push_cursor = c->push_cursor;
  for (const ctxt_elem *e = c->head; e != nullptr && k.reason == CTXT_VERIFY_OK; e = e->next)
    if (is_own_reader(e->deserialize) && e->deserialize(c, e->key) == nullptr) refuse(&k, CTXT_VERIFY_IMAGE_REFUSED);
  c->push_cursor = push_cursor;
  return k.reason;
}

void undo_read(ctxt *c, const ctxt_elem *failed) {
  if (check_of(c) != nullptr) return;
  bool before = true;
  for (const ctxt_elem *e = c->head; e != nullptr; e = e->next) {
    // Every count member holds the count registered, reached or not, so
    // that a loop over the counts runs over exactly the values left plain.
    if (e->zsa_elem_size != 0 && is_own_reader(e->deserialize))
      store_count(e->key, e->value_size, static_cast<u64>(e->zsa_count));
    if (e == failed) {
      before = false;
      continue;
    }
    const SparseReader *r = sparse_reader_of(e->deserialize);
    if (r == nullptr) continue;
    const i64 n = r->counted ? e->zsa_count : 1;
    const u64 first = r->counted ? array_offset(c, e->key) : static_cast<std::uintptr_t>(address(e->key) - address(c->obj));
    leave_plain(c, first, before ? n : 0, n, *r);
  }
}

void leave_plain(const ctxt *c, u64 first, i64 read, i64 n, const SparseReader &r) {
  if (check_of(c) != nullptr) return;
  for (i64 i = 0; i < n; ++i) {
    void *v = in_memory(c, first + u64{r.value_bytes} * static_cast<u64>(i));
    if (i < read)
      r.release(v);
    else
      store32(v, r.sentinel);
  }
}

}  // namespace bitslab::ctx
