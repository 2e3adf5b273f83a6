// Comparison, bit count and copy of whole values.
//
// Two values of one type may index their bits differently: a value rebuilt
// from a byte image has one flat level, one made here may have two.  Every
// operation on two values therefore pairs their slots by flat number, each
// value addressed with its own geometry; an absent slot and a present,
// all-zero one hold the same bits.
#include <bitslab/bitset.h>

#include "sparse/sparse.hpp"

using namespace bitslab;
using namespace bitslab::sparse;
using slots::each_entry;
using slots::each_entry_of_either;

namespace {

// True when the two values hold the same bits in every slot from `from` on.
bool same_slots(const View &a, const View &b, u32 from) {
  u8 *pa = nullptr, *pb = nullptr;
  u32 sa = a.next_present(from, &pa), sb = b.next_present(from, &pb);
  while (sa != none || sb != none) {
    if (sa == sb) {
      if (std::memcmp(pa, pb, subbmp_bytes) != 0) return false;
      sa = a.next_present(sa + 1, &pa);
      sb = b.next_present(sb + 1, &pb);
    } else if (sa < sb) {
      if (!subbmp_is_zero(pa)) return false;
      sa = a.next_present(sa + 1, &pa);
    } else {
      if (!subbmp_is_zero(pb)) return false;
      sb = b.next_present(sb + 1, &pb);
    }
  }
  return true;
}

BITSLAB_SPARSE_SHARED int is_first_part_equal(const void *a, const void *b, const TypeInfo &t) {
  if (a == nullptr || b == nullptr) return -1;
  return std::memcmp(first_part(a), first_part(b), t.first_part_bytes()) == 0 ? 1 : 0;
}

BITSLAB_SPARSE_SHARED int is_second_part_empty(const void *v, const TypeInfo &t) {
  if (v == nullptr) return -1;
  if (!has_second_part(v, t)) return 1;
  const View w = view_of(v, t);
  if (!w.usable()) std::abort();
  return w.each(t.first_part_subbmps(), t.slot_count(), [](u32, const u8 *sub) { return subbmp_is_zero(sub); }) ? 1 : 0;
}

// What the header says, or what a value without one holds.
u32 numbits_of(const View &w, const TypeInfo &t) {
  return w.kind == View::Kind::index ? load32(w.ix.header() + field::numbits) : t.N;
}
u32 first_part_bits_of(const View &w, const TypeInfo &t) {
  return w.kind == View::Kind::index ? load32(w.ix.header() + field::first_part_bits) : t.F;
}

// Gives an operand without a second part one when the other has one.  When
// that cannot be made the operand is compared as it stands: its first part,
// and nothing beyond.
BITSLAB_SPARSE_SHARED int is_second_part_equal(void *a, void *b, const TypeInfo &t) {
  if (a == nullptr || b == nullptr) return -1;
  if (!has_second_part(a, t) && !has_second_part(b, t)) return 1;
  expand(a, t);
  expand(b, t);
  const View ra = view_of(a, t), rb = view_of(b, t);
  if (numbits_of(ra, t) != numbits_of(rb, t)) return 0;
  if (first_part_bits_of(ra, t) != first_part_bits_of(rb, t)) return 0;
  if (!ra.usable() || !rb.usable()) std::abort();
  return same_slots(ra, rb, 0) ? 1 : 0;
}

// Cheapest first: the inline first parts, then the offset words; an index is
// walked only when a value has one, and nothing is ever created.
BITSLAB_SPARSE_SHARED int equal(const void *a, const void *b, const TypeInfo &t) {
  if (a == nullptr || b == nullptr) std::abort();
  if (is_first_part_equal(a, b, t) == 0) return 0;
  const bool ha = has_second_part(a, t), hb = has_second_part(b, t);
  if (!ha && !hb) return 1;
  if (!ha) return is_second_part_empty(b, t);
  if (!hb) return is_second_part_empty(a, t);
  return is_second_part_equal(const_cast<void *>(a), const_cast<void *>(b), t);
}

// The bits of every present sub-bitmap of a usable index, counted by
// Count, in one pass over the top table: absent entries (with two levels,
// whole second-level tables) are passed over 32 at a time, and only present
// sub-bitmaps are read.  Their counts do not depend on each other, so the
// loads of many blocks are in flight at once.
template <class Count>
__attribute__((always_inline)) inline u32 count_index(const Index &ix, Count count) {
  u32 n = 0;
  ix.each_present(0, [&](u32, const u8 *sub, u8 *) {
    n += count(sub);
    return true;
  });
  return n;
}

u32 count_index_portable(const Index &ix) {
  return count_index(ix, [](const u8 *sub) { return dense::bitcount_block64(sub); });
}

#ifdef BITSLAB_ASK_POPCNT
// The walk with the popcnt instruction, taken when the processor has it.
u32 count_index_popcnt(const Index &ix) {
  return count_index(ix, [](const u8 *sub) { return dense::bitcount_block64_popcnt(sub); });
}
#endif

BITSLAB_SPARSE_SHARED int bitcount(const void *v, const TypeInfo &t) {
  if (v == nullptr) return -1;
  if (!has_second_part(v, t)) return t.is_plain() ? 0 : bitset_bitcount(static_cast<const bitset *>(v));
  const Index ix = index_of(second_part(v), t);
  if (!ix.usable()) return -1;
#ifdef BITSLAB_ASK_POPCNT
  if (cpu::has_popcnt()) return static_cast<int>(count_index_popcnt(ix));
#endif
  return static_cast<int>(count_index_portable(ix));
}

// A block of the destination's own, or the end: copy has no failure result.
u8 *copy_of(const u8 *sub) {
  auto *p = static_cast<u8 *>(std::malloc(subbmp_bytes));
  if (p == nullptr) std::abort();
  std::memcpy(p, sub, subbmp_bytes);
  return p;
}

// Mirrors one entry: the destination reuses its block, gains one, or drops it.
void mirror_entry(const u8 *ps, u8 *entry) {
  u8 *pd = load_ptr(entry);
  if (ps != nullptr) {
    if (pd == nullptr)
      store_ptr(entry, copy_of(ps));
    else
      std::memcpy(pd, ps, subbmp_bytes);
  } else if (pd != nullptr) {
    std::free(pd);
    store_ptr(entry, nullptr);
  }
}

// Mirrors entries from `from` to `to` - 1 of a source table ts into the
// destination table td: only those present in either can change.
void mirror_table(const u8 *ts, u8 *td, u32 from, u32 to) {
  each_entry_of_either(ts, td, from, to,
                       [&](u32 j) { mirror_entry(load_ptr(ts + entry_bytes * j), td + entry_bytes * j); });
}

// Same geometry: table by table, so that the destination has a second-level
// table under exactly the top entries where the source has one.
void mirror_same_geometry(const Index &s, const Index &d, u32 slices) {
  if (s.levels == 1) {
    mirror_table(s.top_entry(0), d.top_entry(0), slices, s.slot_count());
    return;
  }
  // Only top entries where either has a table can change.
  each_entry_of_either(s.top_entry(0), d.top_entry(0), 0, s.top_count(), [&](u32 top) {
    const u32 base = top << s.l2;
    if (base + s.per_table() <= slices) return;  // slices only
    const u32 first = base < slices ? slices - base : 0;
    u8 *ts = load_ptr(s.top_entry(top));
    u8 *td = load_ptr(d.top_entry(top));
    if (ts == nullptr) {
      for (u32 j = first; j < d.per_table(); ++j) std::free(load_ptr(td + entry_bytes * j));
      if (first == 0) {
        std::free(td);
        store_ptr(d.top_entry(top), nullptr);
      } else {
        std::memset(td + entry_bytes * first, 0, entry_bytes * (d.per_table() - first));
      }
      return;
    }
    if (td == nullptr) {
      td = slots::allocate_zeroed(d.table_bytes());
      if (td == nullptr) std::abort();
      store_ptr(d.top_entry(top), td);
      // A table just made holds nothing: only the source's entries count.
      slots::each_entry(ts, first, s.per_table(), [&](u32 j, u8 *ps) {
        store_ptr(td + entry_bytes * j, copy_of(ps));
        return true;
      });
      return;
    }
    mirror_table(ts, td, first, s.per_table());
  });
}

// Different geometry: slot by slot over the present slots of both, each
// addressed with its own widths; second-level tables of the destination are
// made where a slot needs one and dropped where none is left.
void mirror_by_slot(const Index &s, const Index &d, u32 slices) {
  const u32 n = s.slot_count();
  u8 *ps = nullptr, *pd = nullptr;
  u32 ss = s.next_present(slices, &ps), sd = d.next_present(slices, &pd);
  while (ss < n || sd < n) {
    if (ss == sd) {
      std::memcpy(pd, ps, subbmp_bytes);
      ss = s.next_present(ss + 1, &ps);
      sd = d.next_present(sd + 1, &pd);
    } else if (ss < sd) {
      u8 *entry = d.entry_made(ss);
      if (entry == nullptr) std::abort();
      store_ptr(entry, copy_of(ps));
      ss = s.next_present(ss + 1, &ps);
    } else {
      std::free(pd);
      store_ptr(d.entry_of(sd), nullptr);
      sd = d.next_present(sd + 1, &pd);
    }
  }
  if (d.levels != 2) return;
  for (u32 top = 0; top < d.top_count(); ++top) {
    if ((top << d.l2) < slices) continue;
    u8 *td = load_ptr(d.top_entry(top));
    if (td != nullptr && slots::table_is_empty(td, d.per_table())) {
      std::free(td);
      store_ptr(d.top_entry(top), nullptr);
    }
  }
}

BITSLAB_SPARSE_SHARED void copy(void *dst, const void *src, const TypeInfo &t) {
  if (dst == nullptr || src == nullptr) std::abort();
  if (!has_second_part(src, t)) {
    delete_second_part(dst, t);
    std::memmove(dst, src, t.value_bytes());
    return;
  }
  Index s = index_of(second_part(src), t);
  u8 *hd = expand(dst, t);
  if (hd == nullptr) std::abort();
  std::memmove(first_part(dst), first_part(src), t.first_part_bytes());
  if (!s.usable()) std::abort();
  Index d = index_of(hd, t);
  if (!d.usable()) std::abort();
  if (dst == src) return;
  if (s.levels == d.levels && s.l1 == d.l1 && s.l2 == d.l2)
    mirror_same_geometry(s, d, t.first_part_subbmps());
  else
    mirror_by_slot(s, d, t.first_part_subbmps());
}

}  // namespace

#define BITSLAB_SPARSE_COMPARE(T, ...)                                                                \
  int T##_is_first_part_equal(const T *a, const T *b) { return is_first_part_equal(a, b, types::T); } \
  int T##_is_second_part_empty(const T *v) { return is_second_part_empty(v, types::T); }              \
  int T##_is_second_part_equal(T *a, T *b) { return is_second_part_equal(a, b, types::T); }           \
  int T##_equal(const T *a, const T *b) { return equal(a, b, types::T); }                             \
  int T##_bitcount(const T *v) { return bitcount(v, types::T); }                                      \
  void T##_copy(T *dst, const T *src) { copy(dst, src, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_COMPARE)
}
