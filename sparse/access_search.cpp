// Searches of the specialised types: forward for set and for clear bits,
// backward for set bits, and by rank.
//
// The walks through an index visit slots in ascending (or descending) flat
// number, each addressed with the geometry of the header.  The set-bit walks
// pass over absent slots, and absent second-level tables at one test; the
// clear-bit walks stop at the first absent slot, whose bits are all clear.
#include "sparse/access.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

int find_set_from_slot(const Index &ix, u32 slot) {
  u8 *sub = nullptr;
  for (u32 s = ix.next_present(slot, &sub); s != none; s = ix.next_present(s + 1, &sub)) {
    const u32 h = scan_up<false>(sub, 0);
    if (h < subbmp_bits) return static_cast<int>(first_bit_of(s) + h);
  }
  return -1;
}

int find_clear_from_slot(const Index &ix, u32 slot) {
  const u32 n = ix.slot_count();
  for (u32 s = slot; s < n; ++s) {
    const u8 *sub = ix.subbmp(s);
    if (sub == nullptr) return static_cast<int>(first_bit_of(s));
    const u32 h = scan_up<true>(sub, 0);
    if (h < subbmp_bits) return static_cast<int>(first_bit_of(s) + h);
  }
  return -1;
}

int find_prev_in_index(const Index &ix, u32 bit) {
  u32 s = slot_of(bit);
  if (const u8 *start = ix.subbmp(s)) {
    const u32 h = scan_down(start, pos_in_slot(bit));
    if (h < subbmp_bits) return static_cast<int>(first_bit_of(s) + h);
  }
  u8 *sub = nullptr;
  while (s != 0 && (s = ix.prev_present(s - 1, &sub)) != none) {
    const u32 h = scan_down(sub, subbmp_bits - 1);
    if (h < subbmp_bits) return static_cast<int>(first_bit_of(s) + h);
  }
  return -1;
}

// Ranks are counted a sub-bitmap at a time; only the sub-bitmap that holds
// the answer is searched bit by bit.
int nth_set_in_index(const Index &ix, u32 n) {
  u8 *sub = nullptr;
  for (u32 s = ix.next_present(0, &sub); s != none; s = ix.next_present(s + 1, &sub)) {
    const u32 c = subbmp_bitcount(sub);
    if (n < c) return static_cast<int>(first_bit_of(s) + nth_in_subbmp<false>(sub, n));
    n -= c;
  }
  return -1;
}

int nth_clear_in_index(const Index &ix, u32 n) {
  const u32 slots = ix.slot_count();
  u8 *sub = nullptr;
  for (u32 s = 0;;) {
    // The absent slots before the next present one are all clear.
    u32 p = ix.next_present(s, &sub);
    if (p == none) p = slots;
    const u64 gap = u64{p - s} * subbmp_bits;
    if (n < gap) return static_cast<int>(first_bit_of(s) + n);
    n -= static_cast<u32>(gap);
    if (p >= slots) return -1;
    const u32 c = subbmp_bits - subbmp_bitcount(sub);
    if (n < c) return static_cast<int>(first_bit_of(p) + nth_in_subbmp<true>(sub, n));
    n -= c;
    s = p + 1;
  }
}

namespace {

BITSLAB_SPARSE_SHARED int find_prev_bit(void *v, int bit, const TypeInfo &t) {
  if (v == nullptr || !t.in_range(bit)) return -1;
  return find_prev(search_view(v, t), bit, t);
}

BITSLAB_SPARSE_SHARED int nth_bit(void *v, int n, const TypeInfo &t) {
  if (n < 0) return -1;
  return nth_set(search_view(v, t), n, t);
}

BITSLAB_SPARSE_SHARED int nth_free_bit(void *v, int n, const TypeInfo &t) {
  if (n < 0) return -1;
  return nth_clear(search_view(v, t), n, t);
}

}  // namespace

}  // namespace bitslab::sparse

// find_bit and find_free_bit are first_bit_from and first_free_bit_from
// under a second name: one body each.
#define BITSLAB_SPARSE_SEARCH(T, ...)                                                                                \
  BITSLAB_SPARSE_FLAT int T##_first_bit_from(T *v, int from) { return first_bit_from(v, from, types::T); }           \
  int T##_find_bit(T *v, int from) __attribute__((alias(#T "_first_bit_from")));                                     \
  int T##_first_bit(T *v) { return T##_first_bit_from(v, 0); }                                                       \
  BITSLAB_SPARSE_FLAT int T##_next_bit(T *v, int bit) { return next_bit(v, bit, types::T); }                         \
  int T##_nth_bit(T *v, int n) { return nth_bit(v, n, types::T); }                                                   \
  BITSLAB_SPARSE_FLAT int T##_first_free_bit_from(T *v, int from) { return first_free_bit_from(v, from, types::T); } \
  int T##_find_free_bit(T *v, int from) __attribute__((alias(#T "_first_free_bit_from")));                           \
  int T##_first_free_bit(T *v) { return T##_first_free_bit_from(v, 0); }                                             \
  BITSLAB_SPARSE_FLAT int T##_next_free_bit(T *v, int bit) { return next_free_bit(v, bit, types::T); }               \
  int T##_nth_free_bit(T *v, int n) { return nth_free_bit(v, n, types::T); }                                         \
  int T##_find_prev_bit(T *v, int bit) { return find_prev_bit(v, bit, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_SEARCH)
}
