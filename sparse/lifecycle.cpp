// Creation, purging and release of specialised values.
//
// Ownership: a second part owns its header, every second-level table (those
// holding first-part slices too) and every sub-bitmap from slot
// first_part_subbmps on; the slices point into the value and are never
// freed.  A value's own storage goes back to free() only when it is a heap
// block: storage on the stack or in static storage stays the caller's.
#include <bitslab/sbmp.h>

#include "core/heap.hpp"
#include "sparse/sparse.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

void release_index(const Index &ix, const TypeInfo &t, u32 word) {
  const u32 slices = t.first_part_subbmps();
  const auto release = [](u32, u8 *block) {
    std::free(block);
    return true;
  };
  if (ix.levels == 1) {
    slots::each_entry(ix.top, slices, ix.slot_count(), release);
  } else {
    // One pass over the top table: each second-level table's sub-bitmaps,
    // but for the first part's slices, then the table itself.
    const u32 per = ix.per_table();
    ix.each_table(0, [&](u32 top, u8 *tab, u8 *) {
      const u32 base = top << ix.l2;
      slots::each_entry(tab, base >= slices ? 0 : slices - base < per ? slices - base : per, per, release);
      std::free(tab);
      return true;
    });
  }
  release_header_block(ix.header(), word);
}

BITSLAB_SPARSE_SHARED void delete_second_part(void *v, const TypeInfo &t) {
  if (v == nullptr) std::abort();
  if (!has_second_part(v, t)) return;
  u8 *h = second_part(v);
  if (h == nullptr) std::abort();
  Index ix = index_of(h, t);
  if (!ix.usable()) std::abort();
  release_index(ix, t, offset_word(v));
  set_offset_word(v, t.sentinel());
}

}  // namespace bitslab::sparse

namespace {

BITSLAB_SPARSE_SHARED void *make_value(const TypeInfo &t) {
  void *v = std::malloc(t.value_bytes());
  if (v == nullptr) std::abort();
  set_offset_word(v, t.sentinel());
  std::memset(first_part(v), 0, t.first_part_bytes());
  // A plain value is its index: it gets one at once.
  if (t.is_plain() && build_second_part(v, t) == nullptr) {
    std::free(v);
    std::abort();
  }
  return v;
}

BITSLAB_SPARSE_SHARED void init_value(void *v, const TypeInfo &t) {
  if (v == nullptr) return;
  set_offset_word(v, t.sentinel());
  std::memset(first_part(v), 0, t.first_part_bytes());
  // A value that cannot be registered is still prepared; finalize will then
  // leave it alone.
  sbmp_hash_add(reinterpret_cast<uintptr_t>(v));
}

BITSLAB_SPARSE_SHARED void delete_value(void *v, const TypeInfo &t) {
  if (v == nullptr) return;
  if (has_second_part(v, t)) {
    u8 *h = second_part(v);
    if (h == nullptr) std::abort();  // a second part that cannot be reached
    Index ix = index_of(h, t);
    if (!ix.usable()) std::abort();
    release_index(ix, t, offset_word(v));
  }
  if (heap::is_heap_block(v)) {
    sbmp_free_const(v);
    return;
  }
  // Kept storage no longer leads to the blocks just freed.
  set_offset_word(v, t.sentinel());
}

BITSLAB_SPARSE_SHARED void finalize_value(void *v, const TypeInfo &t) {
  if (sbmp_hash_remove(reinterpret_cast<uintptr_t>(v)) != 0) delete_value(v, t);
}

// Counts the slots holding a set bit and frees the empty sub-bitmaps beyond
// the first part, and with two levels the second-level tables left empty.
// A one-level header that lies on the stack belongs to a value laid out by
// its caller: its sub-bitmaps are kept.
BITSLAB_SPARSE_SHARED int count_non_empty_subbmps(void *v, const TypeInfo &t) {
  if (v == nullptr) return -1;
  u8 *h = expand(v, t);
  if (h == nullptr) return -1;
  const Index ix = index_of(h, t);
  if (!ix.usable()) return -1;
  const u32 slices = t.first_part_subbmps();
  const bool may_free = ix.levels == 2 || object_is_not_on_stack(h) != 0;
  int count = 0;
  ix.each_present(0, [&](u32 s, u8 *sub, u8 *entry) {
    if (!subbmp_is_zero(sub)) {
      ++count;
    } else if (s >= slices && may_free) {
      std::free(sub);
      store_ptr(entry, nullptr);
    }
    return true;
  });
  if (ix.levels == 2)
    ix.each_table(0, [&](u32 top, u8 *tab, u8 *top_entry) {
      // A table holding a slice is never empty.
      if ((top << ix.l2) >= slices && slots::table_is_empty(tab, ix.per_table())) {
        std::free(tab);
        store_ptr(top_entry, nullptr);
      }
      return true;
    });
  return count;
}

}  // namespace

#define BITSLAB_SPARSE_LIFECYCLE(T, ...)                                                 \
  T *T##_new(void) { return static_cast<T *>(make_value(types::T)); }                    \
  void T##_init(T *v) { init_value(v, types::T); }                                       \
  void T##_delete_second_part(T *v) { delete_second_part(v, types::T); }                 \
  int T##_count_non_empty_subbmps(T *v) { return count_non_empty_subbmps(v, types::T); } \
  void T##_delete(T *v) { delete_value(v, types::T); }                                   \
  void T##_finalize(T *v) { finalize_value(v, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_LIFECYCLE)
}
