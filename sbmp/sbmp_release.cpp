// Purging and release of a generic sparse bitmap's storage.
//
// The library frees only what it allocated: sub-bitmaps and second-level
// tables.  A one-level object whose header is on the stack holds the caller's
// sub-bitmaps, which are zero-filled or kept instead.  The header itself goes
// back to free() only when it is a heap block; the top table never does.
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sbmp_index;

extern "C" {

int sbmp_count_non_empty_subbmp(sbmp *o) {
  // Only the sparse form has sub-bitmaps.
  if (o == nullptr || o->size >= 0) return -1;
  const Tables t = tables_of(o);
  if (!t.usable()) return -1;
  u32 n = 0;
  if (t.levels == 1) {
    const bool owned = owns_subbmps(o, t);
    t.each_present(0, [&](u32, u8 *sub, u8 *entry) {
      if (!subbmp_is_zero(sub)) {
        ++n;
      } else if (owned) {
        std::free(sub);
        store_ptr(entry, nullptr);
      }
      return true;
    });
    return static_cast<int>(n);
  }
  // With two levels every sub-bitmap is the object's; a second-level table
  // left without one goes too.
  t.each_table(0, [&](u32, u8 *tab, u8 *top_entry) {
    bool left_any = false;
    slots::each_entry(tab, 0, t.per_table(), [&](u32 j, u8 *sub) {
      if (subbmp_is_zero(sub)) {
        std::free(sub);
        store_ptr(tab + slots::entry_bytes * j, nullptr);
      } else {
        ++n;
        left_any = true;
      }
      return true;
    });
    if (!left_any) {
      std::free(tab);
      store_ptr(top_entry, nullptr);
    }
    return true;
  });
  return static_cast<int>(n);
}

int sbmp_purge(sbmp *o) {
  if (o == nullptr) return -1;
  if (o->size > 0) return 0;
  if (o->size == 0) return -1;
  return sbmp_count_non_empty_subbmp(o) == -1 ? -1 : 0;
}

void sbmp_clear(sbmp *o) {
  if (o == nullptr || o->size == 0) return;
  if (o->size > 0) {
    bitset_clear(reinterpret_cast<bitset *>(o));
    return;
  }
  if (o->levels != 1 && o->levels != 2) std::abort();
  const Tables t = tables_of(o);
  if (!t.usable()) return;  // widths that address nothing: nothing is held
  if (t.levels == 1) {
    drop_subbmps(o, t, [](u32) { return false; });
    return;
  }
  t.each_table(0, [&](u32, u8 *tab, u8 *top_entry) {
    slots::each_entry(tab, 0, t.per_table(), [](u32, u8 *sub) {
      std::free(sub);
      return true;
    });
    std::free(tab);
    store_ptr(top_entry, nullptr);
    return true;
  });
}

void sbmp_delete(sbmp *o) {
  if (o == nullptr) return;
  sbmp_clear(o);
  // A header in static storage or on a stack keeps its block; its sub-bitmaps
  // and tables are released all the same.
  sbmp_free_const(o);
}

}  // extern "C"
