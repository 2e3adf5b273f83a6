// Setting, clearing and inverting a range of one value, and setting or
// clearing it by a flag.
//
// Setting and inversion make a value grow: every slot of the range that it
// does not hold receives a new block.  Clearing only touches what the value
// holds (an absent slot already reads as clear) and never allocates, but for
// the empty second part that a plain value's first lookup gives it.
#include "sparse/algebra.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

namespace {

void all_ones(u8 *sub) { std::memset(sub, 0xFF, subbmp_bytes); }
void complemented(u8 *sub) { dense::revert(sub, subbmp_bytes); }

// While the value has no second part, the first part's share of the range
// goes to work(first part, share) and the range goes on from F, through the
// index.  True when it ends below F: nothing is left to do.
template <class Work>
bool first_part_share_worked(void *v, BitRange *r, const TypeInfo &t, Work work) {
  if (!first_part_only(v, t)) return false;
  if (const auto share = first_part_share(*r, t)) work(first_part(v), *share);
  if (r->last < t.F) return true;
  if (r->first < t.F) r->first = t.F;
  return false;
}

// The sub-bitmaps of the range's first and last bit, looked up in that order
// (the first lookup may give the value its second part); false when a lookup
// is refused.
struct Ends {
  u8 *p1, *p2;
  int i1, i2;
};
bool look_up_ends(void *v, const BitRange &r, const TypeInfo &t, Ends *e) {
  e->p1 = get_this_subbmp(v, static_cast<int>(r.first), &e->i1, t);
  e->p2 = get_this_subbmp(v, static_cast<int>(r.last), &e->i2, t);
  return e->i1 >= 0 && e->i2 >= 0;
}

}  // namespace

// Without a second part, the first part takes its share of the range and
// the rest goes on from F through the index, whose first lookup there makes
// the second part.  The last slot's block is installed first, before the
// range is known to span more than one slot.
BITSLAB_SPARSE_SHARED int set_range(void *v, int start, int count, const TypeInfo &t) {
  std::optional<BitRange> range = range_in(start, count, t);
  if (v == nullptr || !range) return -1;
  BitRange r = *range;
  if (first_part_share_worked(v, &r, t, [](u8 *d, BitRange s) { dense::set_range_value(d, s, true); }))
    return last_index(r);
  Ends e;
  if (!look_up_ends(v, r, t, &e)) return -1;
  auto [p1, p2, i1, i2] = e;
  if (p2 == nullptr && (p2 = install_new_block(v, r.last, t)) == nullptr) return -1;
  const u32 s1 = static_cast<u32>(i1), s2 = static_cast<u32>(i2);
  if (s1 == s2) {
    set_bits(p2, r.in_slot(s2));
    return i2;
  }
  if (p1 == nullptr && (p1 = install_new_block(v, r.first, t)) == nullptr) return -1;
  set_bits(p1, r.in_slot(s1));
  set_bits(p2, r.in_slot(s2));
  if (!walk_all_slots(v, s1 + 1, s2, t, all_ones, all_ones)) return -1;
  return i2;
}

// Without a second part every bit from F on is clear already: only the first
// part's share is cleared, and no second part is made.
BITSLAB_SPARSE_SHARED int clear_range(void *v, int start, int count, const TypeInfo &t) {
  const std::optional<BitRange> range = range_in(start, count, t);
  if (v == nullptr || !range) return -1;
  const BitRange r = *range;
  if (first_part_only(v, t)) {
    if (const auto share = first_part_share(r, t)) dense::set_range_value(first_part(v), *share, false);
    return last_index(r);
  }
  Ends e;
  if (!look_up_ends(v, r, t, &e)) return -1;
  const auto [p1, p2, i1, i2] = e;
  const u32 s1 = static_cast<u32>(i1), s2 = static_cast<u32>(i2);
  if (s1 == s2) {
    if (p2 != nullptr) clear_bits(p2, r.in_slot(s2));
    return i2;
  }
  if (p1 != nullptr) clear_bits(p1, r.in_slot(s1));
  if (p2 != nullptr) clear_bits(p2, r.in_slot(s2));
  view_of(v, t).each(s1 + 1, s2, [](u32, u8 *sub) {
    std::memset(sub, 0, subbmp_bytes);
    return true;
  });
  return i2;
}

// As setting, but the first slot's block comes before the last one's; a
// block new to a range inside one slot is the mask itself.
BITSLAB_SPARSE_SHARED int revert_range(void *v, int start, int count, const TypeInfo &t) {
  std::optional<BitRange> range = range_in(start, count, t);
  if (v == nullptr || !range) return -1;
  BitRange r = *range;
  if (first_part_share_worked(v, &r, t, [](u8 *d, BitRange s) { dense::combine_range(d, d, s, toggle); }))
    return last_index(r);
  Ends e;
  if (!look_up_ends(v, r, t, &e)) return -1;
  auto [p1, p2, i1, i2] = e;
  const u32 s1 = static_cast<u32>(i1), s2 = static_cast<u32>(i2);
  if (s1 == s2) {
    if (p2 != nullptr) {
      toggle_bits(p2, r.in_slot(s2));
    } else {
      if ((p2 = install_new_block(v, r.first, t)) == nullptr) return -1;
      set_bits(p2, r.in_slot(s2));
    }
    return i2;
  }
  if (p1 == nullptr && (p1 = install_new_block(v, r.first, t)) == nullptr) return -1;
  toggle_bits(p1, r.in_slot(s1));
  if (p2 == nullptr && (p2 = install_new_block(v, r.last, t)) == nullptr) return -1;
  toggle_bits(p2, r.in_slot(s2));
  if (!walk_all_slots(v, s1 + 1, s2, t, complemented, all_ones)) return -1;
  return i2;
}

BITSLAB_SPARSE_SHARED int set_range_value(void *v, int start, int count, int value, const TypeInfo &t) {
  if (v == nullptr || !range_in(start, count, t)) return -1;
  return value != 0 ? set_range(v, start, count, t) : clear_range(v, start, count, t);
}

}  // namespace bitslab::sparse

#define BITSLAB_SPARSE_SINGLE_OPERAND(T, ...)                                                          \
  int T##_set_range(T *v, int start, int count) { return set_range(v, start, count, types::T); }       \
  int T##_fill(T *v) { return set_range(v, 0, static_cast<int>(types::T.N), types::T); }               \
  int T##_clear_range(T *v, int start, int count) { return clear_range(v, start, count, types::T); }   \
  int T##_set_range_value(T *v, int start, int count, int value) {                                     \
    return set_range_value(v, start, count, value, types::T);                                          \
  }                                                                                                    \
  int T##_revert_range(T *v, int start, int count) { return revert_range(v, start, count, types::T); } \
  int T##_revert(T *v) { return revert_range(v, 0, static_cast<int>(types::T.N), types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_SINGLE_OPERAND)
}
