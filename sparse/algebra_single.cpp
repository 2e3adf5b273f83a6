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

// While the value has no second part, the first part's share of the range
// goes to work(first part, start, share) and the range goes on from F, through
// the index.  True when it ends at or below F: nothing is left to do.
template <class Work>
bool first_part_share_worked(void *v, int *start, int end, const TypeInfo &t, Work work) {
  if (!first_part_only(v, t)) return false;
  const int F = static_cast<int>(t.F);
  if (const int share = first_part_share(*start, end, t); share > 0) work(first_part(v), *start, share);
  if (end <= F) return true;
  if (*start < F) *start = F;
  return false;
}

// The sub-bitmaps of the range's first and last bit, looked up in that order
// (the first lookup may give the value its second part); false when a lookup
// is refused.
struct Ends {
  u8 *p1, *p2;
  int i1, i2;
};
bool look_up_ends(void *v, int start, int end, const TypeInfo &t, Ends *e) {
  e->p1 = get_this_subbmp(v, start, &e->i1, t);
  e->p2 = get_this_subbmp(v, end - 1, &e->i2, t);
  return e->i1 >= 0 && e->i2 >= 0;
}

}  // namespace

// Without a second part, the first part takes its share of the range and
// the rest goes on from F through the index, whose first lookup there makes
// the second part.  The last slot's block is installed first, before the
// range is known to span more than one slot.
int set_range(void *v, int start, int count, const TypeInfo &t) {
  if (v == nullptr || !range_fits(start, count, t)) return -1;
  const int end = start + count;
  if (first_part_share_worked(v, &start, end, t,
                              [](u8 *d, int from, int n) { dense::set_range_value(d, from, n, true); }))
    return last_index(end);
  Ends e;
  if (!look_up_ends(v, start, end, t, &e)) return -1;
  auto [p1, p2, i1, i2] = e;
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
  Ends e;
  if (!look_up_ends(v, start, end, t, &e)) return -1;
  const auto [p1, p2, i1, i2] = e;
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
  if (first_part_share_worked(v, &start, end, t, [&t](u8 *d, int from, int n) {
        dense::combine_range(d, d, t.first_part_bytes(), from, n, inverted);
      }))
    return last_index(end);
  Ends e;
  if (!look_up_ends(v, start, end, t, &e)) return -1;
  auto [p1, p2, i1, i2] = e;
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
