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
#include "core/combine.hpp"
#include "core/record.hpp"
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sbmp_index;

namespace {

enum class range_op { unite, subtract, intersect, set, clear, invert };

constexpr u8 zero_block[subbmp_bytes] = {};

// The stretch of r in one of its slots, combined in place.
template <class Op>
void combine_in_slot(u8 *d, const u8 *s, const BitRange &r, u32 slot, Op op) {
  dense::combine_range(d, s, r.in_slot(slot), op);
}

u32 sparse_range(sbmp *d, const sbmp *src, const BitRange &r, range_op op) {
  const Tables dt = tables_of(d);
  const u32 fs = slot_of(r.first), ls = slot_of(r.last);
  bool failed = false;
  switch (op) {
    case range_op::unite:
    case range_op::subtract:
      tables_of(src).each_present(fs, ls + 1, [&](u32 slot, const u8 *sb, u8 *) {
        bool refused = false;
        u8 *db = writable_subbmp(d, dt, slot, &refused);
        if (db == nullptr) {
          // Subtracting from an absent sub-bitmap changes no bit: the zero
          // block it installs is not needed where the object refuses it.
          if (refused && op == range_op::subtract) return true;
          failed = true;
          return false;
        }
        if (op == range_op::unite)
          combine_in_slot(db, sb, r, slot, unite);
        else
          combine_in_slot(db, sb, r, slot, subtract);
        return true;
      });
      break;
    case range_op::intersect:
    case range_op::clear: {
      const Tables st = op == range_op::intersect ? tables_of(src) : Tables{};
      dt.each_present(fs, ls + 1, [&](u32 slot, u8 *db, u8 *) {
        const u8 *sb = st.usable() ? st.subbmp(slot) : nullptr;
        combine_in_slot(db, sb != nullptr ? sb : zero_block, r, slot, intersect);
        return true;
      });
      break;
    }
    case range_op::set:
    case range_op::invert:
      for (u32 slot = fs;; ++slot) {
        u8 *db = writable_subbmp(d, dt, slot);
        if (db == nullptr) {
          failed = true;
          break;
        }
        if (op == range_op::set)
          dense::set_range_value(db, r.in_slot(slot), true);
        else
          combine_in_slot(db, db, r, slot, toggle);
        if (slot == ls) break;
      }
      break;
  }
  return failed ? none : ls;
}

bool two_operand(range_op op) { return op == range_op::unite || op == range_op::subtract || op == range_op::intersect; }

// The common entry of the six range operations.  count is 64-bit so that a
// whole object of 2^31 bits can be filled.
u32 range_entry(sbmp *d, const sbmp *s, u32 start, i64 count, range_op op) {
  if (d == nullptr || (two_operand(op) && (s == nullptr || s->size != d->size))) return none;
  if (!two_operand(op)) s = d;
  if (d->size == 0) return none;
  const u64 n = number_of_bits(d);
  if (start >= n) return none;
  // The range cut at the object's last bit; a count below 1 gives none.
  const std::optional<BitRange> r = BitRange::clipped(start, count, n);

  if (d->size > 0) {
    // bitset kernels take signed counts; N fits them for every real bitset.
    const int c = r ? static_cast<int>(r->count()) : 0;
    const int st = static_cast<int>(start);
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
    return r ? r->last : start + static_cast<u32>(count) - 1;
  }

  const Tables dt = tables_of(d), st = tables_of(s);
  if (!dt.usable() || slot_of(start) >= dt.slot_count()) return none;
  if (!r) return slot_of(start);
  if (slot_of(r->last) >= dt.slot_count()) return none;
  if (!st.usable() || slot_of(r->last) >= st.slot_count()) return none;
  if (d == s && (op == range_op::unite || op == range_op::intersect)) return slot_of(r->last);
  return sparse_range(d, s, *r, op);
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
  return range_entry(o, o, 0, static_cast<i64>(number_of_bits(o)), range_op::set);
}

int sbmp_subset(const sbmp *a, const sbmp *b) {
  if (a == nullptr || b == nullptr || a->size != b->size) return -1;
  if (a->size > 0) return bitset_subset(as_bitset(a), as_bitset(b));
  if (a->size == 0) return 1;
  const Tables at = tables_of(a), bt = tables_of(b);
  bool holds = true;
  at.each_present(0, [&](u32 slot, const u8 *ab, u8 *) {
    const u8 *bb = bt.usable() ? bt.subbmp(slot) : nullptr;
    holds = dense::subset(ab, bb != nullptr ? bb : zero_block, subbmp_bytes);
    return holds;
  });
  return holds ? 1 : 0;
}

}  // extern "C"
