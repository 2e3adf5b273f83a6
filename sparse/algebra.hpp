// The set and range algebra of the specialised types: one frame for every
// range operation, specialised by what each does to a sub-bitmap.
//
// A range is bits start .. end - 1 (end = start + count).  An operation runs
// one of two paths:
//   - the first-part path, while the operands have no second part: the
//     first part's share of the range is worked in place by the dense
//     kernels, with no lookup and no allocation.  Setting and inversion go
//     on from F through the index; the others stop at F, since a value
//     without a second part holds no bit there.
//   - the index path, slot by slot: the edge slots i1 = start >> 9 and
//     i2 = (end - 1) >> 9 under a mask, then the whole slots between them.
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

#include "sparse/sparse.hpp"

namespace bitslab::sparse {

// ---------------------------------------------------------------------------
// Arguments and results.

// A range of at least one bit inside the type.  start + count is a true sum,
// so a start near the largest int never wraps into range.
inline bool range_fits(int start, int count, const TypeInfo &t) {
  return start >= 0 && count >= 1 && std::int64_t{start} + count <= std::int64_t{t.N};
}

// The slot of a range's last bit: what a completed range operation returns.
inline int last_index(int end) { return (end - 1) >> 9; }

// How many bits of start .. end - 1 lie in the first part (F bits).
inline int first_part_share(int start, int end, const TypeInfo &t) {
  const int F = static_cast<int>(t.F);
  return end <= F ? end - start : start < F ? F - start : 0;
}

// Whether the first-part path serves the value(s): a two-part type while
// none of the operands has a second part.  A dense_only value never has one.
inline bool first_part_only(const void *v, const TypeInfo &t) { return !t.is_plain() && !has_second_part(v, t); }

// Bits of the sub-bitmap slot that the range covers: from `first`, `len` bits.
struct SlotBits {
  int first;
  int len;
};
inline SlotBits first_edge(int start) { return {start & 511, 512 - (start & 511)}; }
inline SlotBits last_edge(int end) { return {0, ((end - 1) & 511) + 1}; }
inline SlotBits one_slot(int start, int end) { return {start & 511, end - start}; }

// ---------------------------------------------------------------------------
// Sub-bitmaps.

inline void set_bits(u8 *sub, SlotBits b) { dense::set_range_value(sub, b.first, b.len, true); }
inline void clear_bits(u8 *sub, SlotBits b) { dense::set_range_value(sub, b.first, b.len, false); }
inline void toggle_bits(u8 *sub, SlotBits b) {
  dense::combine_range(sub, sub, subbmp_bytes, b.first, b.len, [](u64 d, u64) { return ~d; });
}

// A zeroed block installed as the sub-bitmap of the absent slot holding
// `bit`, or null when it cannot be allocated or the value does not take it
// (then it is freed again).
u8 *install_new_block(void *v, int bit, const TypeInfo &t);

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
bool walk_all_slots(void *v, int from, int to, const TypeInfo &t, Present present, Fresh fresh) {
  Index ix;
  if (!index_made(v, t, &ix)) return false;
  for (u32 s = static_cast<u32>(from); s < static_cast<u32>(to); ++s) {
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

// The present slots of a value as its own lookups see them once the range's
// ends have been looked up: the first-part slices, then what its index holds
// from the first part's end on.  Nothing is created.  An index whose level
// count is neither 1 nor 2 shows no slot beyond the slices.
struct PresentSlots {
  u8 *value = nullptr;
  u32 slices = 0;
  Index index;  // usable() only when the value has a readable second part

  // The sub-bitmap of slot s, or null when it is absent.
  u8 *at(u32 s) const {
    if (s < slices) return slice(value, s);
    return index.usable() ? index.subbmp(s) : nullptr;
  }

  // step(slot, sub) for every present slot from `from` to `to` - 1 in
  // ascending order, until it returns false; false then.
  template <class Step>
  bool each(int from, int to, Step step) const {
    const u32 end = static_cast<u32>(to);
    u32 s = static_cast<u32>(from);
    for (; s < end && s < slices; ++s)
      if (!step(s, slice(value, s))) return false;
    if (s >= end || !index.usable()) return true;
    if (index.levels == 1) return each_entry(index.top_entry(0), s, end, step);
    // A missing second-level table is passed over whole.
    const u32 mask = index.per_table() - 1, l2 = index.l2;
    const u32 first_top = s >> l2, last_top = (end - 1) >> l2;
    return each_entry(index.top_entry(0), first_top, last_top + 1, [&](u32 top, u8 *tab) {
      const u32 lo = top == first_top ? s & mask : 0;
      const u32 hi = top == last_top ? ((end - 1) & mask) + 1 : mask + 1;
      return each_entry(tab, lo, hi, [&](u32 j, u8 *sub) { return step((top << l2) + j, sub); });
    });
  }
};

inline PresentSlots present_slots(void *v, const TypeInfo &t) {
  PresentSlots p;
  p.value = bytes(v);
  p.slices = t.first_part_subbmps();
  if (has_second_part(v, t)) p.index = index_of(second_part(v), t);
  return p;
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
