// An index of 512-bit slots behind one or two levels of pointer tables, and
// the walks over it, shared by every sparse bitmap of the library.
//
// Slot s (bits 512s .. 512s + 511) is entry s of the top table with one
// level; with two, entry s & (2^l2 - 1) of the second-level table that top
// entry s >> l2 points to.  A null entry is an absent sub-bitmap (512 clear
// bits), a null top entry 2^l2 of them.  Entries are native pointers at any
// address, loaded through memcpy.
//
// The walks over many entries read a group of 32 into a mask of present
// ones without a branch per entry and then visit only the present ones:
// a table whose present entries lie at random costs one branch per entry
// visited, not one misprediction per entry passed.
#pragma once

#include <cstdlib>

#include "core/cpu.hpp"
#include "core/subbmp.hpp"

namespace bitslab::slots {

inline constexpr std::size_t entry_bytes = sizeof(void *);
inline constexpr u32 none = ~u32{0};

// Bit j of the result: entry j of the n (at most 32) at `entries` holds a
// pointer.
__attribute__((always_inline)) inline u32 present_entries(const u8 *entries, u32 n) {
#if defined(__SSE2__) && UINTPTR_MAX > 0xFFFFFFFFu
  // Four 8-byte entries a step: an entry is null when both its halves are.
  if (n == 32) {
    const __m128i zero = _mm_setzero_si128();
    u32 null = 0;
    for (u32 k = 0; k < 8; ++k) {
      const auto *p = reinterpret_cast<const __m128i *>(entries + 32 * k);
      const __m128 a = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(p), zero));
      const __m128 b = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(p + 1), zero));
      const __m128 low = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 high = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 both = _mm_and_ps(low, high);
      null |= static_cast<u32>(_mm_movemask_ps(both)) << (4 * k);
    }
    return ~null;
  }
#endif
  u32 m = 0;
  for (u32 j = 0; j < n; ++j) m |= u32{load_ptr(entries + entry_bytes * j) != nullptr} << j;
  return m;
}

// visit(j) for every j from `from` to `to` - 1 whose bit is set in the mask
// that marks(base, n) gives for each group of n <= 32 from base on, in
// ascending order, until visit returns false; false then.
template <class Marks, class Visit>
__attribute__((always_inline)) inline bool each_marked(u32 from, u32 to, Marks marks, Visit visit) {
  for (u32 base = from; base < to; base += 32) {
    u32 m = marks(base, to - base < 32 ? to - base : 32);
    while (m != 0) {
      const u32 j = base + static_cast<u32>(__builtin_ctz(m));
      m &= m - 1;
      if (!visit(j)) return false;
    }
  }
  return true;
}

// visit(j, pointer) for every present entry j from `from` to `to` - 1 of a
// table, in ascending order, until visit returns false; false then.
template <class Visit>
__attribute__((always_inline)) inline bool each_entry(const u8 *entries, u32 from, u32 to, Visit visit) {
  return each_marked(
      from, to, [entries](u32 base, u32 n) { return present_entries(entries + entry_bytes * base, n); },
      [&](u32 j) { return visit(j, load_ptr(entries + entry_bytes * j)); });
}

// Whether none of the n entries of a table holds a pointer.
inline bool table_is_empty(const u8 *entries, u32 n) {
  return each_entry(entries, 0, n, [](u32, u8 *) { return false; });
}

// visit(j) for every entry j from `from` to `to` - 1 present in table a or
// in table b, in ascending order.
template <class Visit>
inline void each_entry_of_either(const u8 *a, const u8 *b, u32 from, u32 to, Visit visit) {
  each_marked(
      from, to,
      [a, b](u32 base, u32 n) {
        return present_entries(a + entry_bytes * base, n) | present_entries(b + entry_bytes * base, n);
      },
      [&](u32 j) {
        visit(j);
        return true;
      });
}

// A zeroed second-level table or sub-bitmap, or null.
inline u8 *allocate_zeroed(std::size_t n) { return static_cast<u8 *>(std::calloc(1, n)); }

// The geometry of an index and where its top table lies.  levels is 0 for
// an index that cannot be read (its owner says what that means); with one
// level l2 is 0 and every "second-level table" is the top entry itself.
struct Tables {
  u8 *top = nullptr;
  u32 levels = 0;
  u32 l1 = 0;
  u32 l2 = 0;

  bool usable() const { return levels != 0; }
  u32 slot_count() const { return u32{1} << (l1 + l2); }
  u32 top_count() const { return u32{1} << l1; }
  u32 per_table() const { return u32{1} << l2; }
  std::size_t table_bytes() const { return entry_bytes << l2; }
  u8 *top_entry(u32 t) const { return top + entry_bytes * t; }

  // Address of the entry of a slot, or null while its second-level table is absent.
  u8 *entry_of(u32 slot) const {
    if (levels == 1) return top_entry(slot);
    u8 *tab = load_ptr(top_entry(slot >> l2));
    return tab == nullptr ? nullptr : tab + entry_bytes * (slot & (per_table() - 1));
  }
  // The sub-bitmap of a slot, or null when it is absent.
  u8 *subbmp(u32 slot) const {
    u8 *e = entry_of(slot);
    return e == nullptr ? nullptr : load_ptr(e);
  }
  // The entry of a slot, making its missing second-level table (all entries
  // absent); null when that table cannot be allocated.
  u8 *entry_made(u32 slot) const {
    if (levels == 1) return top_entry(slot);
    u8 *top_e = top_entry(slot >> l2);
    u8 *tab = load_ptr(top_e);
    if (tab == nullptr) {
      tab = allocate_zeroed(table_bytes());
      if (tab == nullptr) return nullptr;
      store_ptr(top_e, tab);
    }
    return tab + entry_bytes * (slot & (per_table() - 1));
  }

  // The first present slot at or after `from` (its sub-bitmap in *sub), or
  // none; the index is usable.  A null top entry is passed over whole.  A single step of a
  // search: it reads entry by entry, since the next present slot is most
  // often the next one.
  u32 next_present(u32 from, u8 **sub) const {
    const u32 n = slot_count();
    if (levels == 1) {
      for (u32 s = from; s < n; ++s)
        if (u8 *p = load_ptr(top_entry(s))) {
          *sub = p;
          return s;
        }
      return none;
    }
    const u32 mask = per_table() - 1;
    for (u32 s = from; s < n; s = ((s >> l2) + 1) << l2) {
      u8 *tab = load_ptr(top_entry(s >> l2));
      if (tab == nullptr) continue;
      for (u32 j = s & mask; j <= mask; ++j)
        if (u8 *p = load_ptr(tab + entry_bytes * j)) {
          *sub = p;
          return (s & ~mask) + j;
        }
    }
    return none;
  }

  // The last present slot at or below `slot` (its sub-bitmap in *sub), or
  // none; the index is usable.
  u32 prev_present(u32 slot, u8 **sub) const {
    if (levels == 1) {
      for (u32 s = slot + 1; s-- > 0;)
        if (u8 *p = load_ptr(top_entry(s))) {
          *sub = p;
          return s;
        }
      return none;
    }
    const u32 mask = per_table() - 1;
    u32 t = slot >> l2, last = slot & mask;
    for (;;) {
      if (const u8 *tab = load_ptr(top_entry(t)))
        for (u32 j = last + 1; j-- > 0;)
          if (u8 *p = load_ptr(tab + entry_bytes * j)) {
            *sub = p;
            return (t << l2) + j;
          }
      if (t == 0) return none;
      --t;
      last = mask;
    }
  }

  // visit(slot, sub, entry) for every present slot from `from` to `to` - 1,
  // in ascending order, until visit returns false; false then.  entry is the
  // address of the slot's entry: visit may empty it.  An index that cannot
  // be read has no present slot.
  template <class Visit>
  __attribute__((always_inline)) bool each_present(u32 from, u32 to, Visit visit) const {
    if (from >= to || !usable()) return true;
    if (levels == 1) return each_entry(top, from, to, [&](u32 s, u8 *sub) { return visit(s, sub, top_entry(s)); });
    const u32 mask = per_table() - 1;
    const u32 first_top = from >> l2, last_top = (to - 1) >> l2;
    return each_entry(top, first_top, last_top + 1, [&](u32 t, u8 *tab) {
      const u32 lo = t == first_top ? from & mask : 0;
      const u32 hi = t == last_top ? ((to - 1) & mask) + 1 : mask + 1;
      return each_entry(tab, lo, hi, [&](u32 j, u8 *sub) { return visit((t << l2) + j, sub, tab + entry_bytes * j); });
    });
  }
  template <class Visit>
  __attribute__((always_inline)) bool each_present(u32 from, Visit visit) const {
    if (from != 0) return each_present(from, slot_count(), visit);
    // Every slot: whole tables, with no edges to work out.
    if (!usable()) return true;
    if (levels == 1)
      return each_entry(top, 0, top_count(), [&](u32 s, u8 *sub) { return visit(s, sub, top_entry(s)); });
    const u32 per = per_table();
    return each_entry(top, 0, top_count(), [&](u32 t, u8 *tab) {
      return each_entry(tab, 0, per, [&](u32 j, u8 *sub) { return visit((t << l2) + j, sub, tab + entry_bytes * j); });
    });
  }

  // visit(t, table, entry) for every present second-level table from top
  // entry `from` on (two levels only), until visit returns false.
  template <class Visit>
  bool each_table(u32 from, Visit visit) const {
    return each_entry(top, from, top_count(), [&](u32 t, u8 *tab) { return visit(t, tab, top_entry(t)); });
  }
};

}  // namespace bitslab::slots
