// Setting, clearing and inverting a range of one value, and setting or
// clearing it by a flag.
//
// Setting and inversion make a value grow: every slot of the range that it
// does not hold receives a new block.  Clearing only touches what the value
// holds (an absent slot already reads as clear) and never allocates, but for
// the empty second part that a plain value's first lookup gives it.
#include "sparse/algebra.hpp"

using namespace bitslab::sparse;

namespace bitslab::sparse {

namespace {

u64 inverted(u64 d, u64) { return ~d; }

void all_ones(u8 *sub) { std::memset(sub, 0xFF, subbmp_bytes); }
void all_zeros(u8 *sub) { std::memset(sub, 0, subbmp_bytes); }
void complemented(u8 *sub) { dense::revert(sub, subbmp_bytes); }

}  // namespace

// Without a second part, the first part takes its share of the range and
// the rest goes on from F through the index, whose first lookup there makes
// the second part.  The last slot's block is installed first, before the
// range is known to span more than one slot.
int set_range(void *v, int start, int count, const TypeInfo &t) {
  if (v == nullptr || !range_fits(start, count, t)) return -1;
  const int end = start + count;
  if (first_part_only(v, t)) {
    const int F = static_cast<int>(t.F);
    if (const int share = first_part_share(start, end, t); share > 0)
      dense::set_range_value(first_part(v), start, share, true);
    if (end <= F) return last_index(end);
    if (start < F) start = F;
  }
  int i1, i2;
  u8 *p1 = get_this_subbmp(v, start, &i1, t);
  u8 *p2 = get_this_subbmp(v, end - 1, &i2, t);
  if (i1 < 0 || i2 < 0) return -1;
  if (p2 == nullptr && (p2 = install_new_block(v, end - 1, t)) == nullptr) return -1;
  if (i1 == i2) {
    set_bits(p2, one_slot(start, end));
    return i2;
  }
  if (p1 == nullptr && (p1 = install_new_block(v, start, t)) == nullptr) return -1;
  set_bits(p1, first_edge(start));
  set_bits(p2, last_edge(end));
  if (!walk_all_slots(v, i1 + 1, i2, t, all_ones, all_ones)) return -1;
  return i2;
}

// Without a second part every bit from F on is clear already: only the first
// part's share is cleared, and no second part is made.
int clear_range(void *v, int start, int count, const TypeInfo &t) {
  if (v == nullptr || !range_fits(start, count, t)) return -1;
  const int end = start + count;
  if (first_part_only(v, t)) {
    if (const int share = first_part_share(start, end, t); share > 0)
      dense::set_range_value(first_part(v), start, share, false);
    return last_index(end);
  }
  int i1, i2;
  u8 *p1 = get_this_subbmp(v, start, &i1, t);
  u8 *p2 = get_this_subbmp(v, end - 1, &i2, t);
  if (i1 < 0 || i2 < 0) return -1;
  if (i1 == i2) {
    if (p2 != nullptr) clear_bits(p2, one_slot(start, end));
    return i2;
  }
  if (p1 != nullptr) clear_bits(p1, first_edge(start));
  if (p2 != nullptr) clear_bits(p2, last_edge(end));
  present_slots(v, t).each(i1 + 1, i2, [](u32, u8 *sub) {
    all_zeros(sub);
    return true;
  });
  return i2;
}

// As setting, but the first slot's block comes before the last one's; a
// block new to a range inside one slot is the mask itself.
int revert_range(void *v, int start, int count, const TypeInfo &t) {
  if (v == nullptr || !range_fits(start, count, t)) return -1;
  const int end = start + count;
  if (first_part_only(v, t)) {
    const int F = static_cast<int>(t.F);
    if (const int share = first_part_share(start, end, t); share > 0)
      dense::combine_range(first_part(v), first_part(v), t.first_part_bytes(), start, share, inverted);
    if (end <= F) return last_index(end);
    if (start < F) start = F;
  }
  int i1, i2;
  u8 *p1 = get_this_subbmp(v, start, &i1, t);
  u8 *p2 = get_this_subbmp(v, end - 1, &i2, t);
  if (i1 < 0 || i2 < 0) return -1;
  if (i1 == i2) {
    if (p2 != nullptr) {
      toggle_bits(p2, one_slot(start, end));
    } else {
      if ((p2 = install_new_block(v, start, t)) == nullptr) return -1;
      set_bits(p2, one_slot(start, end));
    }
    return i2;
  }
  if (p1 == nullptr && (p1 = install_new_block(v, start, t)) == nullptr) return -1;
  toggle_bits(p1, first_edge(start));
  if (p2 == nullptr && (p2 = install_new_block(v, end - 1, t)) == nullptr) return -1;
  toggle_bits(p2, last_edge(end));
  if (!walk_all_slots(v, i1 + 1, i2, t, complemented, all_ones)) return -1;
  return i2;
}

int set_range_value(void *v, int start, int count, int value, const TypeInfo &t) {
  if (v == nullptr || !range_fits(start, count, t)) return -1;
  return value != 0 ? set_range(v, start, count, t) : clear_range(v, start, count, t);
}

}  // namespace bitslab::sparse

#define BITSLAB_SPARSE_SINGLE_OPERAND(T, ...)                                                                   \
  int T##_set_range(T *v, int start, int count) { return set_range(v, start, count, types::T); }              \
  int T##_fill(T *v) { return set_range(v, 0, static_cast<int>(types::T.N), types::T); }                      \
  int T##_clear_range(T *v, int start, int count) { return clear_range(v, start, count, types::T); }          \
  int T##_set_range_value(T *v, int start, int count, int value) {                                            \
    return set_range_value(v, start, count, value, types::T);                                                 \
  }                                                                                                           \
  int T##_revert_range(T *v, int start, int count) { return revert_range(v, start, count, types::T); }        \
  int T##_revert(T *v) { return revert_range(v, 0, static_cast<int>(types::T.N), types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_SINGLE_OPERAND)
}
