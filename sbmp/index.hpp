// The index of a generic sparse bitmap: where the sub-bitmap of a bit lives,
// and walks over the slots in order.
//
// A slot is the flat number of a sub-bitmap (bit >> 9).  With one level the
// top table holds the sub-bitmap pointers; with two it holds pointers to
// second-level tables of 1 << l2_bits entries, and a null top entry stands for
// all of its slots at once.  Every walk skips such an entry in one step.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <bitslab/sbmp.h>

#include "bitset/dense.hpp"
#include "core/heap.hpp"

namespace bitslab::sparse_index {

using dense::u32;
using dense::u64;
using dense::u8;

inline constexpr u32 sub_bits = 512;
inline constexpr u32 sub_bytes = 64;
inline constexpr u32 sub_words = 16;
inline constexpr u32 none = 0xFFFFFFFFu;

inline u32 slot_of(u32 bit) { return bit >> 9; }
inline u32 pos_in_slot(u32 bit) { return bit & 511; }
inline u32 first_bit_of(u32 slot) { return slot << 9; }

// The shape of an index as the header gives it.  A header whose widths make
// no sense, or address more than the 2^32 bits that bit numbers reach,
// addresses nothing.
struct shape {
  int levels = 0;
  u32 l1 = 0;      // log2 of the top table's entries
  u32 l2 = 0;      // log2 of a second-level table's entries (0 with one level)
  u64 nslots = 0;  // slots the index addresses

  bool valid() const { return levels == 1 || levels == 2; }
  u64 top_entries() const { return u64{1} << l1; }
  u64 per_top() const { return u64{1} << l2; }
};

inline shape shape_of_widths(int levels, int l1, int l2) {
  shape s;
  if (levels != 1 && levels != 2) return s;
  if (levels == 1) l2 = 0;
  if (l1 < 0 || l2 < 0 || l1 + l2 > 23) return s;
  s.levels = levels;
  s.l1 = static_cast<u32>(l1);
  s.l2 = static_cast<u32>(l2);
  s.nslots = u64{1} << (s.l1 + s.l2);
  return s;
}

inline shape shape_of(const sbmp *o) { return shape_of_widths(o->levels, o->l1_bits, o->l2_bits); }

// Bits the object holds: 8 x size for the dense form, -size for the sparse
// one, 0 otherwise.
inline u64 number_of_bits(const sbmp *o) {
  if (o->size > 0) return u64{8} * static_cast<u32>(o->size);
  if (o->size < 0) return u64{0} - static_cast<u64>(static_cast<std::int64_t>(o->size));
  return 0;
}

inline void **top_table(const sbmp *o) { return o->table; }

// The entry that holds the pointer to the sub-bitmap of slot, or null when
// the slot lies beyond the index or its second-level table is absent.
inline void **entry_of(const sbmp *o, const shape &s, u32 slot) {
  if (!s.valid() || slot >= s.nslots) return nullptr;
  void **top = top_table(o);
  if (s.levels == 1) return top + slot;
  void *second = top[slot >> s.l2];
  if (second == nullptr) return nullptr;
  return static_cast<void **>(second) + (slot & (s.per_top() - 1));
}

inline u8 *subbmp_at(const sbmp *o, const shape &s, u32 slot) {
  void **e = entry_of(o, s, slot);
  return e == nullptr ? nullptr : static_cast<u8 *>(*e);
}

// Calls visit(slot, block, entry) for each present sub-bitmap from slot
// `from` on, in ascending order, while visit returns true.  visit may empty
// the entry it is given.
template <class Visit>
inline void for_each_present(const sbmp *o, const shape &s, u64 from, Visit visit) {
  if (!s.valid()) return;
  void **top = top_table(o);
  if (s.levels == 1) {
    for (u64 k = from; k < s.nslots; ++k)
      if (top[k] != nullptr && !visit(static_cast<u32>(k), static_cast<u8 *>(top[k]), top + k)) return;
    return;
  }
  u64 per = s.per_top();
  for (u64 t = from >> s.l2; t < s.top_entries(); ++t) {
    auto *second = static_cast<void **>(top[t]);
    if (second == nullptr) continue;
    for (u64 j = (t == (from >> s.l2)) ? (from & (per - 1)) : 0; j < per; ++j)
      if (second[j] != nullptr && !visit(static_cast<u32>((t << s.l2) + j), static_cast<u8 *>(second[j]), second + j))
        return;
  }
}

// The same downwards, from slot `from` to slot 0.
template <class Visit>
inline void for_each_present_down(const sbmp *o, const shape &s, u64 from, Visit visit) {
  if (!s.valid() || s.nslots == 0) return;
  if (from >= s.nslots) from = s.nslots - 1;
  void **top = top_table(o);
  if (s.levels == 1) {
    for (u64 k = from + 1; k-- > 0;)
      if (top[k] != nullptr && !visit(static_cast<u32>(k), static_cast<u8 *>(top[k]))) return;
    return;
  }
  u64 per = s.per_top();
  for (u64 t = (from >> s.l2) + 1; t-- > 0;) {
    auto *second = static_cast<void **>(top[t]);
    if (second == nullptr) continue;
    u64 j = (t == (from >> s.l2)) ? (from & (per - 1)) : per - 1;
    for (u64 jj = j + 1; jj-- > 0;)
      if (second[jj] != nullptr && !visit(static_cast<u32>((t << s.l2) + jj), static_cast<u8 *>(second[jj]))) return;
  }
}

inline bool is_empty_block(const u8 *b) {
  u64 any = 0;
  for (u32 i = 0; i < sub_bytes; i += 8) any |= dense::load64(b + i);
  return any == 0;
}

// A one-level object whose header lies on the calling thread's stack keeps
// its sub-bitmaps as the caller's: it takes no new ones and frees none.
inline bool owns_subbmps(const sbmp *o, const shape &s) {
  return s.levels == 2 || object_is_not_on_stack(o) == 1;
}

inline u8 *new_zero_block() { return static_cast<u8 *>(std::calloc(1, sub_bytes)); }

// The sub-bitmap of slot for writing, installed zero-filled when absent.
// Null when none can be had: a failed allocation, or an installation that the
// object refuses (a one-level header on the stack), which sets *refused.
inline u8 *writable_subbmp(sbmp *o, const shape &s, u32 slot, bool *refused = nullptr) {
  if (u8 *b = subbmp_at(o, s, slot)) return b;
  u8 *b = new_zero_block();
  if (b == nullptr) return nullptr;
  if (sbmp_append_subbmp(o, first_bit_of(slot), b) == none) {
    std::free(b);
    if (refused != nullptr) *refused = true;
    return nullptr;
  }
  return b;
}

}  // namespace bitslab::sparse_index
