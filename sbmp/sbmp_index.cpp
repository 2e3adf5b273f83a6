// Index geometry and sub-bitmap navigation of the generic sparse bitmap.
#include <bitslab/sbmp.h>

#include "sbmp/index.hpp"

using namespace bitslab::sparse_index;

namespace {

void store_index(u32 *idx, u32 v) {
  if (idx != nullptr) *idx = v;
}

}  // namespace

extern "C" {

int sbmp_count_bits(int x) {
  // |x| taken as unsigned, so the most negative int gives 2^31 without overflow.
  u32 m = x < 0 ? 0u - static_cast<u32>(x) : static_cast<u32>(x);
  if (m <= 1) return 0;
  return 32 - __builtin_clz(m - 1);
}

void *sbmp_get_this_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx) {
  if (o == nullptr) {
    store_index(idx, none);
    return nullptr;
  }
  shape s = shape_of(o);
  u32 slot = slot_of(bit);
  if (!s.valid() || slot >= s.nslots) {
    store_index(idx, none);
    return nullptr;
  }
  store_index(idx, slot);
  return subbmp_at(o, s, slot);
}

void *sbmp_get_first_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx) { return sbmp_get_this_subbmp(o, bit, idx); }

void *sbmp_get_next_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx) {
  return sbmp_get_first_subbmp(o, bit + sub_bits, idx);
}

void *sbmp_get_first_non_null_subbmp(const sbmp *o, uint32_t *bit, uint32_t *idx) {
  u8 *found = nullptr;
  u32 found_slot = none;
  if (o != nullptr && bit != nullptr) {
    shape s = shape_of(o);
    for_each_present(o, s, slot_of(*bit), [&](u32 slot, u8 *block, void **) {
      found = block;
      found_slot = slot;
      return false;
    });
  }
  if (bit != nullptr) *bit = found == nullptr ? none : first_bit_of(found_slot);
  store_index(idx, found_slot);
  return found;
}

void *sbmp_get_next_non_null_subbmp(const sbmp *o, uint32_t *bit, uint32_t *idx) {
  if (bit != nullptr) *bit += sub_bits;
  return sbmp_get_first_non_null_subbmp(o, bit, idx);
}

uint32_t sbmp_append_subbmp(sbmp *o, uint32_t bit, void *block) {
  if (o == nullptr) return none;
  shape s = shape_of(o);
  u32 slot = slot_of(bit);
  if (!s.valid() || slot >= s.nslots) return none;
  void **top = top_table(o);
  void **entry;
  if (s.levels == 1) {
    if (!owns_subbmps(o, s)) return none;
    entry = top + slot;
  } else {
    void *&second = top[slot >> s.l2];
    if (second == nullptr) {
      second = std::calloc(s.per_top(), sizeof(void *));
      if (second == nullptr) return none;
    }
    entry = static_cast<void **>(second) + (slot & (s.per_top() - 1));
  }
  // Installing the block a slot already holds must not free it.
  if (*entry != block) {
    std::free(*entry);
    *entry = block;
  }
  return bit;
}

int sbmp_copy(sbmp *, const sbmp *) { return 0; }

int sbmp_is_range_free(const sbmp *, const bmp_range *) { return 0; }

}  // extern "C"
