// Range algebra of the generic sparse bitmap.
//
// A range start .. start + count - 1 is cut at the object's last bit, so no
// operation writes past N.  In the sparse form it is worked sub-bitmap by
// sub-bitmap in ascending order; in each the stretch of the range (the whole
// block, or its part at either end of the range) is combined in place with
// the word-at-a-time ranged kernel.  Each operation visits only the slots
// that can change: those present in the source for union and subtraction,
// those present in the destination for intersection and clearing, every slot
// for setting and inversion.
#include <bitslab/sbmp.h>

#include "bitset/record.hpp"
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sparse_index;

namespace {

enum class range_op { unite, subtract, intersect, set, clear, invert };

constexpr u8 zero_block[sub_bytes] = {};

bitset *as_bitset(sbmp *o) { return reinterpret_cast<bitset *>(o); }
const bitset *as_bitset(const sbmp *o) { return reinterpret_cast<const bitset *>(o); }

// The slots first .. last of a range and the stretch it covers in each.
struct span {
  u32 start, last;
  u32 first_pos(u32 slot) const { return slot == slot_of(start) ? pos_in_slot(start) : 0; }
  u32 last_pos(u32 slot) const { return slot == slot_of(last) ? pos_in_slot(last) : 511; }
};

template <class Op>
void combine_in_slot(u8 *d, const u8 *s, const span &r, u32 slot, Op op) {
  u32 p = r.first_pos(slot), q = r.last_pos(slot);
  dense::combine_range(d, s, sub_bytes, static_cast<int>(p), static_cast<int>(q - p + 1), op);
}

u32 sparse_range(sbmp *d, const sbmp *src, const span &r, range_op op) {
  shape ds = shape_of(d);
  u32 fs = slot_of(r.start), ls = slot_of(r.last);
  bool failed = false;
  switch (op) {
    case range_op::unite:
    case range_op::subtract: {
      shape ss = shape_of(src);
      for_each_present(src, ss, fs, [&](u32 slot, u8 *sb, void **) {
        if (slot > ls) return false;
        bool refused = false;
        u8 *db = writable_subbmp(d, ds, slot, &refused);
        if (db == nullptr) {
          // Subtracting from an absent sub-bitmap changes no bit: the zero
          // block it installs is not needed where the object refuses it.
          if (refused && op == range_op::subtract) return true;
          failed = true;
          return false;
        }
        if (op == range_op::unite)
          combine_in_slot(db, sb, r, slot, [](u64 x, u64 y) { return x | y; });
        else
          combine_in_slot(db, sb, r, slot, [](u64 x, u64 y) { return x & ~y; });
        return true;
      });
      break;
    }
    case range_op::intersect:
    case range_op::clear: {
      shape ss = op == range_op::intersect ? shape_of(src) : shape{};
      for_each_present(d, ds, fs, [&](u32 slot, u8 *db, void **) {
        if (slot > ls) return false;
        const u8 *sb = op == range_op::intersect ? subbmp_at(src, ss, slot) : nullptr;
        combine_in_slot(db, sb != nullptr ? sb : zero_block, r, slot, [](u64 x, u64 y) { return x & y; });
        return true;
      });
      break;
    }
    case range_op::set:
    case range_op::invert:
      for (u32 slot = fs;; ++slot) {
        u8 *db = writable_subbmp(d, ds, slot);
        if (db == nullptr) {
          failed = true;
          break;
        }
        if (op == range_op::set)
          combine_in_slot(db, db, r, slot, [](u64, u64) { return ~u64{0}; });
        else
          combine_in_slot(db, db, r, slot, [](u64 x, u64) { return ~x; });
        if (slot == ls) break;
      }
      break;
  }
  return failed ? none : ls;
}

bool two_operand(range_op op) {
  return op == range_op::unite || op == range_op::subtract || op == range_op::intersect;
}

// The common entry of the six range operations.  count is 64-bit so that a
// whole object of 2^31 bits can be filled.
u32 range_entry(sbmp *d, const sbmp *s, u32 start, std::int64_t count, range_op op) {
  if (d == nullptr || (two_operand(op) && (s == nullptr || s->size != d->size))) return none;
  if (!two_operand(op)) s = d;
  if (d->size == 0) return none;
  u64 n = number_of_bits(d);
  if (start >= n) return none;
  // The last bit of the range, cut at the object's last bit.
  u64 last = count < 1 ? start : start + static_cast<u64>(count) - 1;
  if (last >= n) last = n - 1;

  if (d->size > 0) {
    // bitset kernels take signed counts; N fits them for every real bitset.
    int c = count < 1 ? 0 : static_cast<int>(last - start + 1);
    int st = static_cast<int>(start);
    bitset *db = as_bitset(d);
    const bitset *sb = as_bitset(s);
    switch (op) {
      case range_op::unite: bitset_union_range(db, sb, st, c); return 0;
      case range_op::subtract: bitset_subtract_range(db, sb, st, c); return 0;
      case range_op::intersect: bitset_intersection_range(db, sb, st, c); return 0;
      case range_op::invert: bitset_revert_range(db, st, c); return 0;
      case range_op::set: bitset_set_range(db, st, c); break;
      case range_op::clear: bitset_clear_range(db, st, c); break;
    }
    return count < 1 ? start + static_cast<u32>(count) - 1 : static_cast<u32>(last);
  }

  shape ds = shape_of(d), ss = shape_of(s);
  if (!ds.valid() || slot_of(start) >= ds.nslots) return none;
  if (count < 1) return slot_of(start);
  if (slot_of(static_cast<u32>(last)) >= ds.nslots) return none;
  if (!ss.valid() || slot_of(static_cast<u32>(last)) >= ss.nslots) return none;
  if (d == s && (op == range_op::unite || op == range_op::intersect)) return slot_of(static_cast<u32>(last));
  return sparse_range(d, s, span{start, static_cast<u32>(last)}, op);
}

}  // namespace

extern "C" {

uint32_t sbmp_union_range(sbmp *d, const sbmp *s, uint32_t start, int count) {
  return range_entry(d, s, start, count, range_op::unite);
}

uint32_t sbmp_subtract_range(sbmp *d, const sbmp *s, uint32_t start, int count) {
  return range_entry(d, s, start, count, range_op::subtract);
}

uint32_t sbmp_intersection_range(sbmp *d, const sbmp *s, uint32_t start, int count) {
  return range_entry(d, s, start, count, range_op::intersect);
}

uint32_t sbmp_set_range(sbmp *o, uint32_t start, int count) { return range_entry(o, o, start, count, range_op::set); }

uint32_t sbmp_clear_range(sbmp *o, uint32_t start, int count) {
  return range_entry(o, o, start, count, range_op::clear);
}

uint32_t sbmp_revert_range(sbmp *o, uint32_t start, int count) {
  return range_entry(o, o, start, count, range_op::invert);
}

uint32_t sbmp_set_range_to_value(sbmp *o, uint32_t start, int count, char value) {
  return value != 0 ? sbmp_set_range(o, start, count) : sbmp_clear_range(o, start, count);
}

uint32_t sbmp_fill(sbmp *o) {
  if (o == nullptr) return none;
  return range_entry(o, o, 0, static_cast<std::int64_t>(number_of_bits(o)), range_op::set);
}

int sbmp_subset(const sbmp *a, const sbmp *b) {
  if (a == nullptr || b == nullptr || a->size != b->size) return -1;
  if (a->size > 0) return bitset_subset(as_bitset(a), as_bitset(b));
  if (a->size == 0) return 1;
  shape as = shape_of(a), bs = shape_of(b);
  bool holds = true;
  for_each_present(a, as, 0, [&](u32 slot, u8 *ab, void **) {
    const u8 *bb = subbmp_at(b, bs, slot);
    holds = dense::subset(ab, bb != nullptr ? bb : zero_block, sub_bytes);
    return holds;
  });
  return holds ? 1 : 0;
}

}  // extern "C"
