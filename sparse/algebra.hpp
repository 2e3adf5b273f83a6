// The set and range algebra of the specialised types: one frame for every
// range operation, specialised by what each does to a sub-bitmap.
//
// A range is a BitRange checked once against the type's N.  An operation
// runs one of two paths:
//   - the first-part path, while the operands have no second part: the
//     first part's share of the range is worked in place by the dense
//     kernels, with no lookup and no allocation.  Setting and inversion go
//     on from F through the index; the others stop at F, since a value
//     without a second part holds no bit there.
//   - the index path, slot by slot: the edge slots i1 (the range's first
//     bit) and i2 (its last bit) under a mask, then the whole slots between.
//
// Which lookups give an operand its second part is part of each
// operation's contract, and so is where new blocks are installed: the
// lookups of the two ends and of the edges go through the shared accessors
// (sparse.hpp) in the order each operation states; the middles walk the
// index tables directly, visiting only the slots whose contents can matter
// (every slot for setting and inversion, the source's present slots for
// union and subtraction, the destination's present slots for clearing and
// intersection), with the same effect, slot by slot and in ascending order,
// as a lookup per slot.  Nothing here frees a sub-bitmap the value holds:
// emptied ones stay, and a failure keeps what was done before it.
#pragma once

#include "core/combine.hpp"
#include "sparse/sparse.hpp"

namespace bitslab::sparse {

// ---------------------------------------------------------------------------
// Arguments and results.

// A range of at least one bit inside the type.  start + count is a true sum,
// so a start near the largest int never wraps into range.
inline std::optional<BitRange> range_in(int start, int count, const TypeInfo &t) {
  return BitRange::within(start, count, t.N);
}

// The slot of a range's last bit: what a completed range operation returns.
inline int last_index(const BitRange &r) { return static_cast<int>(slot_of(r.last)); }

// The part of a range that lies in the first part (F bits), if any.
inline std::optional<BitRange> first_part_share(const BitRange &r, const TypeInfo &t) {
  if (r.first >= t.F) return std::nullopt;
  return BitRange{r.first, r.last < t.F ? r.last : t.F - 1};
}

// Whether the first-part path serves the value(s): a two-part type while
// none of the operands has a second part.  A dense_only value never has one.
inline bool first_part_only(const void *v, const TypeInfo &t) { return !t.is_plain() && !has_second_part(v, t); }

// ---------------------------------------------------------------------------
// Sub-bitmaps: b is a stretch of one, numbered inside it.

inline void set_bits(u8 *sub, BitRange b) { dense::set_range_value(sub, b, true); }
inline void clear_bits(u8 *sub, BitRange b) { dense::set_range_value(sub, b, false); }
inline void toggle_bits(u8 *sub, BitRange b) { dense::combine_range(sub, sub, b, toggle); }

// A zeroed block installed as the sub-bitmap of the absent slot holding
// `bit`, or null when it cannot be allocated or the value does not take it
// (then it is freed again).
u8 *install_new_block(void *v, u32 bit, const TypeInfo &t);

// The value's index as the all-slot walk's first lookup reaches it: made
// when the value has none; false when it cannot be made or its level count
// is neither 1 nor 2.
inline bool index_made(void *v, const TypeInfo &t, Index *ix) {
  u8 *h = expand(v, t);
  if (h == nullptr) return false;
  *ix = index_of(h, t);
  return ix->usable();
}

// Every slot from `from` to `to` - 1 of the value's index, made if missing,
// in ascending order: a present sub-bitmap goes to present(sub); an absent
// slot gets a new block, which fresh(block) fills before it is installed.
// false when the index cannot be made or a block cannot be had; the slots
// before stay as worked.
template <class Present, class Fresh>
bool walk_all_slots(void *v, u32 from, u32 to, const TypeInfo &t, Present present, Fresh fresh) {
  Index ix;
  if (!index_made(v, t, &ix)) return false;
  for (u32 s = from; s < to; ++s) {
    u8 *entry = ix.entry_of(s);
    if (u8 *sub = entry == nullptr ? nullptr : load_ptr(entry)) {
      present(sub);
      continue;
    }
    auto *block = static_cast<u8 *>(std::malloc(subbmp_bytes));
    if (block == nullptr) return false;
    fresh(block);
    if (entry == nullptr) entry = ix.entry_made(s);
    if (entry == nullptr) {
      std::free(block);
      return false;
    }
    store_ptr(entry, block);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The operations, each over one type's constants.

int set_range(void *v, int start, int count, const TypeInfo &t);
int clear_range(void *v, int start, int count, const TypeInfo &t);
int revert_range(void *v, int start, int count, const TypeInfo &t);
int set_range_value(void *v, int start, int count, int value, const TypeInfo &t);
int union_range(void *dst, void *src, int start, int count, const TypeInfo &t);
int intersection_range(void *dst, void *src, int start, int count, const TypeInfo &t);
int subtract_range(void *dst, void *src, int start, int count, const TypeInfo &t);
int subset(void *a, void *b, const TypeInfo &t);

}  // namespace bitslab::sparse
