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
//
// Both walks keep their position in force when the table allows it, so that
// a reader finds its element's place without a scan of the table; and when
// the library's readers alone read the record, the walk after the dry read
// takes each image as the dry read found it (bound::CheckedWalk).
#include "ctxt/context.hpp"

namespace bitslab::ctx {

__thread const Position *walk_position __attribute__((tls_model("initial-exec")));

namespace {

// The library's readers of integers, whose every access goes through the
// check; the readers of sparse values are sparse_reader_of's.
#define BITSLAB_CTXT_OWN_SCALAR(T, CT, W) T##_ctxt_deserialize,
#define BITSLAB_CTXT_OWN_ZSA(C, CT, CW, E, ET, EW) C##_##E##_zsa_ctxt_deserialize,
const ctxt_callback integer_readers[] = {BITSLAB_CTXT_SCALARS(BITSLAB_CTXT_OWN_SCALAR)
                                             BITSLAB_CTXT_ZSA_PAIRS(BITSLAB_CTXT_OWN_ZSA)};
#undef BITSLAB_CTXT_OWN_SCALAR
#undef BITSLAB_CTXT_OWN_ZSA

// Whether e is one of the slots registrations have filled.
bool is_slot_of(const ctxt *c, const ctxt_elem *e) {
  const std::uintptr_t into = address(e) - address(c->elems);
  return into / sizeof(ctxt_elem) < static_cast<u32>(c->nelems) && &c->elems[into / sizeof(ctxt_elem)] == e;
}

// Whether the library's own readers alone read c, over a table as
// registrations leave it: the list holds every slot once, keys strictly
// ascending and inside the record, and the record with its arrays stays
// under 2^31 bytes, as deserialize mode registers it, so that no distance
// from the record to a value wraps.  Then the walks keep their position in
// force, and nothing but the library's readers runs between the dry read
// and the walk.
bool read_alone(const ctxt *c) {
  int32_t n = 0;
  const ctxt_elem *before = nullptr;
  for (const ctxt_elem *e = c->head; e != nullptr; before = e, e = e->next, ++n) {
    if (n == c->nelems || !is_slot_of(c, e) || !in_record(c, e->key)) return false;
    if (before != nullptr && address(e->key) <= address(before->key)) return false;
    if (e->deserialize != nullptr && !is_own_reader(e->deserialize)) return false;
  }
  return n == c->nelems && u64{c->obj_size} + arrays_in_memory(c) < (u64{1} << 31);
}

// step(e) for every element of c in key order until one returns false:
// that element, or null when every step ran.  With `placed` the walk's
// position is in force for each step.
template <class Step>
const ctxt_elem *each_element(ctxt *c, bool placed, Step step) {
  Position p{};
  bound::InForce<const Position *> in_force(walk_position, placed ? &p : nullptr);
  return each_placed(c, p, step);
}

// The dry read: CTXT_VERIFY_OK, or why the walk would refuse what it reads.
// Every reader runs when the library's readers alone read c (the copies it
// finds then noted for the walk); otherwise those of the caller's own are
// passed over.
int dry_read(ctxt *c, bool alone, bound::CopyNotes *notes) {
  Check k{c->buf, unbounded, 0, unbounded, CTXT_VERIFY_OK, alone ? notes : nullptr};
  Checking in_force(&k);
  // The readers claim push-area parts from the cursor the bind set; the walk
  // that follows starts from it again.
  u8 *const push_cursor = c->push_cursor;
  each_element(c, alone, [&](const ctxt_elem &e) {
    const bool runs = e.deserialize != nullptr && (alone || is_own_reader(e.deserialize));
    if (runs && e.deserialize(c, e.key) == nullptr) refuse(&k, CTXT_VERIFY_IMAGE_REFUSED);
    return k.reason == CTXT_VERIFY_OK;
  });
  c->push_cursor = push_cursor;
  return k.reason;
}

// The walk that writes: the first element whose reader fails, or null.
// After a dry read of the library's readers alone (`checked`), their images
// are taken as it found them.
const ctxt_elem *read_elements(ctxt *c, bool alone, const bound::CheckedWalk *checked) {
  bound::InForce<const bound::CheckedWalk *> trusted(bound::checked_walk, alone ? checked : nullptr);
  return each_element(c, alone,
                      [c](const ctxt_elem &e) { return e.deserialize == nullptr || e.deserialize(c, e.key) != nullptr; });
}

}  // namespace

bool is_own_reader(ctxt_callback f) {
  for (ctxt_callback g : integer_readers)
    if (f == g) return true;
  return sparse_reader_of(f) != nullptr;
}

ctxt *read_record(ctxt *c) {
  // The library's readers read a buffer: over a context prepared with none
  // they have nothing to read.
  if (c->buf == nullptr) {
    for (const ctxt_elem *e = c->head; e != nullptr; e = e->next)
      if (is_own_reader(e->deserialize)) return nullptr;
  }
  const bool alone = read_alone(c);
  const ctxt_elem *failed;
  if (check_of(c) != nullptr) {
    // Under ctxt_verify_buffer's check the walk is itself the check.
    failed = read_elements(c, alone, nullptr);
  } else {
    bound::CopyNotes notes;
    if (dry_read(c, alone, &notes) != CTXT_VERIFY_OK) return nullptr;
    const bound::CheckedWalk checked{c, &notes};
    failed = read_elements(c, alone, &checked);
  }
  if (failed == nullptr) return c;
  undo_read(c, failed);
  return nullptr;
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
