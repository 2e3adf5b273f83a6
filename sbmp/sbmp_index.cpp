// Index geometry and sub-bitmap navigation of the generic sparse bitmap.
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sbmp_index;

namespace {

void store_index(u32 *idx, u32 v) {
  if (idx != nullptr) *idx = v;
}

}  // namespace

extern "C" {

// The exponent of the smallest power of two that is at least |x|: 5 gives 3, 8 gives 3 and 9 gives
// 4.
int sbmp_count_bits(int x) {
  // |x| taken as unsigned, so the most negative int gives 2^31 without overflow.
  u32 m = x < 0 ? 0u - static_cast<u32>(x) : static_cast<u32>(x);
  // Zero and one leave here because __builtin_clz is undefined for 0, which m - 1 would be for m =
  // 1.
  if (m <= 1) return 0;
  return 32 - __builtin_clz(m - 1);
}

void *sbmp_get_this_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx) {
  if (o == nullptr) {
    store_index(idx, none);
    return nullptr;
  }
  const Tables t = tables_of(o);
  const u32 slot = slot_of(bit);
  if (!t.usable() || slot >= t.slot_count()) {
    store_index(idx, none);
    return nullptr;
  }
  // The slot is stored even when its sub-bitmap is absent, so a null result with a real index
  // means all clear, while none means no such slot; sbmp_clear_bit relies on the difference.
  store_index(idx, slot);
  return t.subbmp(slot);
}

void *sbmp_get_first_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx) { return sbmp_get_this_subbmp(o, bit, idx); }

void *sbmp_get_next_subbmp(const sbmp *o, uint32_t bit, uint32_t *idx) {
  return sbmp_get_first_subbmp(o, bit + subbmp_bits, idx);
}

void *sbmp_get_first_non_null_subbmp(const sbmp *o, uint32_t *bit, uint32_t *idx) {
  u8 *found = nullptr;
  u32 found_slot = none;
  if (o != nullptr && bit != nullptr) {
    const Tables t = tables_of(o);
    if (t.usable()) found_slot = t.next_present(slot_of(*bit), &found);
    if (found_slot == none) found = nullptr;
  }
  // The position moves to the start of the slot found, so the next call's step of one sub-bitmap
  // lands on the following slot: from bit 700 a hit in slot 1 stores 512, and the next search
  // starts at 1024.
  if (bit != nullptr) *bit = found == nullptr ? none : first_bit_of(found_slot);
  store_index(idx, found_slot);
  return found;
}

void *sbmp_get_next_non_null_subbmp(const sbmp *o, uint32_t *bit, uint32_t *idx) {
  if (bit != nullptr) *bit += subbmp_bits;
  return sbmp_get_first_non_null_subbmp(o, bit, idx);
}

// On success the object takes over block and later releases it with free(). Each return of none
// comes before the entry is written, so block then still belongs to the caller, as writable_subbmp
// expects.
uint32_t sbmp_append_subbmp(sbmp *o, uint32_t bit, void *block) {
  if (o == nullptr) return none;
  const Tables t = tables_of(o);
  const u32 slot = slot_of(bit);
  if (!t.usable() || slot >= t.slot_count()) return none;
  if (!owns_subbmps(o, t)) return none;
  u8 *entry = t.entry_made(slot);
  if (entry == nullptr) return none;
  // Installing the block a slot already holds must not free it.
  if (load_ptr(entry) != block) {
    std::free(load_ptr(entry));
    store_ptr(entry, block);
  }
  return bit;
}

int sbmp_copy(sbmp *, const sbmp *) { return 0; }

int sbmp_is_range_free(const sbmp *, const bmp_range *) { return 0; }

}  // extern "C"
