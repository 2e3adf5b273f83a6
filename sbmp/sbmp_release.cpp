// Purging and release of a generic sparse bitmap's storage.
//
// The library frees only what it allocated: sub-bitmaps and second-level
// tables.  A one-level object whose header is on the stack holds the caller's
// sub-bitmaps, which are zero-filled or kept instead.  The header itself goes
// back to free() only when it is a heap block; the top table never does.
#include <bitslab/sbmp.h>

#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sparse_index;

namespace {

// Frees the empty sub-bitmaps of one second-level table and counts the rest.
u32 purge_second_level(void **second, u64 per, bool &left_any) {
  u32 n = 0;
  left_any = false;
  for (u64 j = 0; j < per; ++j) {
    auto *b = static_cast<u8 *>(second[j]);
    if (b == nullptr) continue;
    if (is_empty_block(b)) {
      std::free(b);
      second[j] = nullptr;
    } else {
      ++n;
      left_any = true;
    }
  }
  return n;
}

}  // namespace

extern "C" {

int sbmp_count_non_empty_subbmp(sbmp *o) {
  // Only the sparse form has sub-bitmaps.
  if (o == nullptr || o->size >= 0) return -1;
  shape s = shape_of(o);
  if (!s.valid()) return -1;
  void **top = top_table(o);
  u32 n = 0;
  if (s.levels == 1) {
    bool owned = owns_subbmps(o, s);
    for (u64 k = 0; k < s.nslots; ++k) {
      auto *b = static_cast<u8 *>(top[k]);
      if (b == nullptr) continue;
      if (!is_empty_block(b)) {
        ++n;
      } else if (owned) {
        std::free(b);
        top[k] = nullptr;
      }
    }
    return static_cast<int>(n);
  }
  for (u64 t = 0; t < s.top_entries(); ++t) {
    auto *second = static_cast<void **>(top[t]);
    if (second == nullptr) continue;
    bool left_any;
    n += purge_second_level(second, s.per_top(), left_any);
    if (!left_any) {
      std::free(second);
      top[t] = nullptr;
    }
  }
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
  shape s = shape_of(o);
  if (!s.valid()) return;  // widths that address nothing: nothing is held
  void **top = top_table(o);
  if (s.levels == 1) {
    bool owned = owns_subbmps(o, s);
    for (u64 k = 0; k < s.nslots; ++k) {
      if (top[k] == nullptr) continue;
      if (owned) {
        std::free(top[k]);
        top[k] = nullptr;
      } else {
        std::memset(top[k], 0, sub_bytes);
      }
    }
    return;
  }
  for (u64 t = 0; t < s.top_entries(); ++t) {
    auto *second = static_cast<void **>(top[t]);
    if (second == nullptr) continue;
    for (u64 j = 0; j < s.per_top(); ++j) std::free(second[j]);
    std::free(second);
    top[t] = nullptr;
  }
}

void sbmp_delete(sbmp *o) {
  if (o == nullptr) return;
  sbmp_clear(o);
  // A header in static storage or on a stack keeps its block; its sub-bitmaps
  // and tables are released all the same.
  sbmp_free_const(o);
}

}  // extern "C"
