// The index of a generic sparse bitmap: its tables as the header gives them,
// how many bits it holds, and the sub-bitmaps it may take and free.
#pragma once

#include <bitslab/sbmp.h>

#include "core/bits.hpp"
#include "core/heap.hpp"
#include "core/slots.hpp"

namespace bitslab::sbmp_index {

using slots::none;
using slots::Tables;

// The tables of a sparse object's index.  A header whose level count is not
// 1 or 2, or whose widths make no sense or address more than the 2^32 bits
// that bit numbers reach, gives an index that cannot be read.
inline Tables tables_of(const sbmp *o) {
  Tables t;
  const int levels = o->levels;
  const int l1 = o->l1_bits, l2 = levels == 1 ? 0 : o->l2_bits;
  if ((levels != 1 && levels != 2) || l1 < 0 || l2 < 0 || l1 + l2 > 23) return t;
  t.top = reinterpret_cast<u8 *>(o->table);
  t.levels = static_cast<u32>(levels);
  t.l1 = static_cast<u32>(l1);
  t.l2 = static_cast<u32>(l2);
  return t;
}

// The dense form is a bitset.
inline bitset *as_bitset(sbmp *o) { return reinterpret_cast<bitset *>(o); }
inline const bitset *as_bitset(const sbmp *o) { return reinterpret_cast<const bitset *>(o); }

// A bit number of the bitset kernels (-1 for none) as an sbmp bit number.
inline u32 to_bit(int b) { return b < 0 ? none : static_cast<u32>(b); }

// Bits the object holds: 8 x size for the dense form, -size for the sparse
// one, 0 otherwise.
inline u64 number_of_bits(const sbmp *o) {
  if (o->size > 0) return u64{8} * static_cast<u32>(o->size);
  if (o->size < 0) return u64{0} - static_cast<u64>(static_cast<i64>(o->size));
  return 0;
}

// A one-level object whose header lies on the calling thread's stack keeps
// its sub-bitmaps as the caller's: it takes no new ones and frees none.
inline bool owns_subbmps(const sbmp *o, const Tables &t) { return t.levels == 2 || object_is_not_on_stack(o) == 1; }

// Drops the sub-bitmaps for which keep(slot) is false: freed where the
// object owns them, zero-filled where they are the caller's.
template <class Keep>
void drop_subbmps(sbmp *o, const Tables &t, Keep keep) {
  const bool owned = owns_subbmps(o, t);
  t.each_present(0, [&](u32 slot, u8 *sub, u8 *entry) {
    if (keep(slot)) return true;
    if (owned) {
      std::free(sub);
      store_ptr(entry, nullptr);
    } else {
      std::memset(sub, 0, subbmp_bytes);
    }
    return true;
  });
}

// The sub-bitmap of slot for writing, installed zero-filled when absent.
// Null when none can be had: a failed allocation, or an installation that the
// object refuses (a one-level header on the stack), which sets *refused.
inline u8 *writable_subbmp(sbmp *o, const Tables &t, u32 slot, bool *refused = nullptr) {
  if (u8 *b = t.subbmp(slot)) return b;
  u8 *b = slots::allocate_zeroed(subbmp_bytes);
  if (b == nullptr) return nullptr;
  if (sbmp_append_subbmp(o, first_bit_of(slot), b) == none) {
    std::free(b);
    if (refused != nullptr) *refused = true;
    return nullptr;
  }
  return b;
}

}  // namespace bitslab::sbmp_index
