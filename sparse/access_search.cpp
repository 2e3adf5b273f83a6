// Searches of the specialised types: forward for set and for clear bits,
// backward for set bits, and by rank.
//
// The walks through an index visit slots in ascending (or descending) flat
// number, each addressed with the geometry of the header.  The set-bit walks
// pass over absent slots, and absent second-level tables at one test; the
// clear-bit walks stop at the first absent slot, whose bits are all clear.
#include "sparse/access.hpp"

using namespace bitslab::sparse;

namespace bitslab::sparse {

int find_set_from_slot(const Index &ix, u32 slot) {
  const u32 n = ix.slot_count();
  u8 *sub = nullptr;
  for (u32 s = ix.next_present(slot, &sub); s < n; s = ix.next_present(s + 1, &sub)) {
    const u32 h = scan_up<false>(sub, 0);
    if (h < subbmp_bits) return static_cast<int>(s * subbmp_bits + h);
  }
  return -1;
}

int find_clear_from_slot(const Index &ix, u32 slot) {
  const u32 n = ix.slot_count();
  for (u32 s = slot; s < n; ++s) {
    const u8 *sub = subbmp_of(ix, s);
    if (sub == nullptr) return static_cast<int>(s * subbmp_bits);
    const u32 h = scan_up<true>(sub, 0);
    if (h < subbmp_bits) return static_cast<int>(s * subbmp_bits + h);
  }
  return -1;
}

u32 prev_present(const Index &ix, u32 slot, u8 **sub) {
  if (ix.levels == 1) {
    for (u32 s = slot + 1; s-- > 0;)
      if (u8 *p = load_ptr(ix.top_entry(s))) {
        *sub = p;
        return s;
      }
    return Reader::none;
  }
  const u32 mask = ix.per_table() - 1;
  u32 top = slot >> ix.l2, last = slot & mask;
  for (;;) {
    if (const u8 *tab = load_ptr(ix.top_entry(top)))
      for (u32 j = last + 1; j-- > 0;)
        if (u8 *p = load_ptr(tab + entry_bytes * j)) {
          *sub = p;
          return (top << ix.l2) + j;
        }
    if (top == 0) return Reader::none;
    --top;
    last = mask;
  }
}

int find_prev_in_index(const Index &ix, u32 bit) {
  u32 s = bit >> 9;
  if (const u8 *start = subbmp_of(ix, s)) {
    const u32 h = scan_down(start, bit & 511);
    if (h < subbmp_bits) return static_cast<int>(s * subbmp_bits + h);
  }
  u8 *sub = nullptr;
  while (s != 0 && (s = prev_present(ix, s - 1, &sub)) != Reader::none) {
    const u32 h = scan_down(sub, subbmp_bits - 1);
    if (h < subbmp_bits) return static_cast<int>(s * subbmp_bits + h);
  }
  return -1;
}

// Ranks are counted a sub-bitmap at a time; only the sub-bitmap that holds
// the answer is searched bit by bit.
int nth_set_in_index(const Index &ix, u32 n) {
  const u32 slots = ix.slot_count();
  u8 *sub = nullptr;
  for (u32 s = ix.next_present(0, &sub); s < slots; s = ix.next_present(s + 1, &sub)) {
    const u32 c = dense::bitcount(sub, subbmp_bytes);
    if (n < c) return static_cast<int>(s * subbmp_bits) + dense::nth_from<false>(sub, subbmp_bits / 32, static_cast<int>(n));
    n -= c;
  }
  return -1;
}

int nth_clear_in_index(const Index &ix, u32 n) {
  const u32 slots = ix.slot_count();
  u8 *sub = nullptr;
  for (u32 s = 0;;) {
    // The absent slots before the next present one are all clear.
    const u32 p = ix.next_present(s, &sub);
    const u64 gap = u64{p - s} * subbmp_bits;
    if (n < gap) return static_cast<int>(s * subbmp_bits + n);
    n -= static_cast<u32>(gap);
    if (p >= slots) return -1;
    const u32 c = subbmp_bits - dense::bitcount(sub, subbmp_bytes);
    if (n < c) return static_cast<int>(p * subbmp_bits) + dense::nth_from<true>(sub, subbmp_bits / 32, static_cast<int>(n));
    n -= c;
    s = p + 1;
  }
}

namespace {

int find_prev_bit(void *v, int bit, const TypeInfo &t) {
  if (v == nullptr || !t.in_range(bit)) return -1;
  return find_prev(search_view(v, t), bit, t);
}

int nth_bit(void *v, int n, const TypeInfo &t) {
  if (n < 0) return -1;
  return nth_set(search_view(v, t), n, t);
}

int nth_free_bit(void *v, int n, const TypeInfo &t) {
  if (n < 0) return -1;
  return nth_clear(search_view(v, t), n, t);
}

}  // namespace

}  // namespace bitslab::sparse

#define BITSLAB_SPARSE_SEARCH(T, ...)                                                                  \
  BITSLAB_SPARSE_FLAT int T##_first_bit_from(T *v, int from) { return first_bit_from(v, from, types::T); }                \
  BITSLAB_SPARSE_FLAT int T##_find_bit(T *v, int from) { return first_bit_from(v, from, types::T); }                      \
  BITSLAB_SPARSE_FLAT int T##_first_bit(T *v) { return first_bit_from(v, 0, types::T); }                                  \
  BITSLAB_SPARSE_FLAT int T##_next_bit(T *v, int bit) { return next_bit(v, bit, types::T); }                               \
  int T##_nth_bit(T *v, int n) { return nth_bit(v, n, types::T); }                                     \
  BITSLAB_SPARSE_FLAT int T##_first_free_bit_from(T *v, int from) { return first_free_bit_from(v, from, types::T); }      \
  BITSLAB_SPARSE_FLAT int T##_find_free_bit(T *v, int from) { return first_free_bit_from(v, from, types::T); }            \
  BITSLAB_SPARSE_FLAT int T##_first_free_bit(T *v) { return first_free_bit_from(v, 0, types::T); }                        \
  BITSLAB_SPARSE_FLAT int T##_next_free_bit(T *v, int bit) { return next_free_bit(v, bit, types::T); }                     \
  int T##_nth_free_bit(T *v, int n) { return nth_free_bit(v, n, types::T); }                           \
  int T##_find_prev_bit(T *v, int bit) { return find_prev_bit(v, bit, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_SEARCH)
}
