// Setting, clearing and testing one bit of a specialised value.
//
// Only setting creates anything: the second part of a two-part value for a
// bit from F up (of a plain value for any bit), the bit's second-level table
// and its sub-bitmap.  A sub-bitmap whose last bit is cleared stays.
#include "sparse/access.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

BITSLAB_SPARSE_SHARED int set_bit_slow(void *v, int bit, const TypeInfo &t) { return set_bit_any(v, bit, t); }
BITSLAB_SPARSE_SHARED int set_bit_in_new_subbmp(u8 *h, int bit, const TypeInfo &t) {
  const u32 b = static_cast<u32>(bit);
  u8 *sub = make_subbmp(index_at(h, t.levels, t.l1_bits, t.l2_bits), slot_of(b));
  if (sub == nullptr) return -1;
  bitslab::set_bit(sub, pos_in_slot(b));
  return bit >> 9;
}
BITSLAB_SPARSE_SHARED int clear_bit_slow(void *v, int bit, const TypeInfo &t) { return clear_bit_any(v, bit, t); }
BITSLAB_SPARSE_SHARED int is_bit_set_slow(void *v, int bit, const TypeInfo &t) { return is_bit_set_any(v, bit, t); }

const u8 absent_subbmp[subbmp_bytes] = {};

// A block that cannot be allocated leaves the slot absent; a second-level
// table made for it stays, empty, which reads as all clear.
u8 *make_subbmp(const Index &ix, u32 slot) {
  u8 *entry = ix.entry_made(slot);
  if (entry == nullptr) return nullptr;
  u8 *sub = slots::allocate_zeroed(subbmp_bytes);
  if (sub != nullptr) store_ptr(entry, sub);
  return sub;
}

}  // namespace bitslab::sparse

#define BITSLAB_SPARSE_BITS(T, ...)                                                            \
  BITSLAB_SPARSE_FLAT int T##_set_bit(T *v, int bit) { return set_bit<types::T>(v, bit); }     \
  BITSLAB_SPARSE_FLAT int T##_clear_bit(T *v, int bit) { return clear_bit(v, bit, types::T); } \
  BITSLAB_SPARSE_FLAT int T##_is_bit_set(T *v, int bit) { return is_bit_set<types::T>(v, bit); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_BITS)
}
