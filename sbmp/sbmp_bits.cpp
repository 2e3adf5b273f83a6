// Single bits, counts, searches and the run query of the generic sparse
// bitmap.  A dense object (size > 0) is a bitset and is searched with the
// bitset kernels; a sparse one through its index, whole sub-bitmaps being
// skipped when absent and scanned a word at a time when present.
#include <climits>

#include "core/record.hpp"
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sbmp_index;

namespace {

// The object has no bit numbered `bit`.
bool out_of_range(const sbmp *o, u32 bit) { return bit >= number_of_bits(o); }

// Dense form: the bitset kernels take signed bit numbers.
template <bool Clear>
u32 dense_find(const sbmp *o, u32 from) {
  if (from > static_cast<u32>(INT_MAX)) return none;
  const bitset *bs = as_bitset(o);
  u32 b = to_bit(dense::find_from<Clear>(record::data(bs), record::nwords(bs), static_cast<int>(from)));
  return b != none && b < number_of_bits(o) ? b : none;
}

// Sparse form: the lowest set bit at or after from, below N.
u32 sparse_first_bit(const sbmp *o, const Tables &t, u32 from) {
  u8 *sub = nullptr;
  for (u32 s = t.next_present(slot_of(from), &sub); s != none; s = t.next_present(s + 1, &sub)) {
    const u32 h = scan_up<false>(sub, s == slot_of(from) ? pos_in_slot(from) : 0);
    if (h == subbmp_bits) continue;
    const u32 b = first_bit_of(s) + h;
    return b < number_of_bits(o) ? b : none;
  }
  return none;
}

// Sparse form: the lowest clear bit at or after from, below N.  An absent
// sub-bitmap answers at once.
u32 sparse_first_free_bit(const sbmp *o, const Tables &t, u32 from) {
  const u64 n = number_of_bits(o);
  u32 pos = pos_in_slot(from);
  for (u64 slot = slot_of(from); slot < t.slot_count() && first_bit_of(static_cast<u32>(slot)) < n; ++slot, pos = 0) {
    const u8 *sub = t.subbmp(static_cast<u32>(slot));
    const u32 h = sub == nullptr ? pos : scan_up<true>(sub, pos);
    if (h == subbmp_bits) continue;
    const u32 b = first_bit_of(static_cast<u32>(slot)) + h;
    return b < n ? b : none;
  }
  return none;
}

u32 sparse_find_prev_bit(const Tables &t, u32 bit) {
  if (slot_of(bit) >= t.slot_count()) return none;
  u8 *sub = nullptr;
  for (u32 s = t.prev_present(slot_of(bit), &sub); s != none; s = s == 0 ? none : t.prev_present(s - 1, &sub)) {
    const u32 h = scan_down(sub, s == slot_of(bit) ? pos_in_slot(bit) : subbmp_bits - 1);
    if (h != subbmp_bits) return first_bit_of(s) + h;
  }
  return none;
}

// The lowest set (Clear: clear) bit at or after from, in either form.
template <bool Clear>
uint32_t first_from(const sbmp *o, uint32_t from) {
  if (o == nullptr || o->size == 0 || out_of_range(o, from)) return none;
  if (o->size > 0) return dense_find<Clear>(o, from);
  const Tables t = tables_of(o);
  if (!t.usable()) return none;
  return Clear ? sparse_first_free_bit(o, t, from) : sparse_first_bit(o, t, from);
}

}  // namespace

extern "C" {

int sbmp_is_bit_set(const sbmp *o, uint32_t bit) {
  if (o == nullptr || o->size == 0 || out_of_range(o, bit)) return -1;
  if (o->size > 0) return bitset_is_bit_set(as_bitset(o), static_cast<int>(bit));
  const Tables t = tables_of(o);
  if (!t.usable() || slot_of(bit) >= t.slot_count()) return -1;
  const u8 *sub = t.subbmp(slot_of(bit));
  return sub != nullptr && test_bit(sub, pos_in_slot(bit)) ? 1 : 0;
}

uint32_t sbmp_set_bit(sbmp *o, uint32_t bit) {
  if (o == nullptr || o->size == 0 || out_of_range(o, bit)) return none;
  if (o->size > 0) {
    bitset_set_bit(as_bitset(o), static_cast<int>(bit));
    return slot_of(bit);
  }
  const Tables t = tables_of(o);
  if (!t.usable() || slot_of(bit) >= t.slot_count()) return none;
  // A missing sub-bitmap is installed first; when that fails no bit changes.
  u8 *sub = writable_subbmp(o, t, slot_of(bit));
  if (sub == nullptr) return none;
  set_bit(sub, pos_in_slot(bit));
  return slot_of(bit);
}

uint32_t sbmp_clear_bit(sbmp *o, uint32_t bit) {
  if (o == nullptr || o->size == 0 || out_of_range(o, bit)) return none;
  if (o->size > 0) {
    bitset_clear_bit(as_bitset(o), static_cast<int>(bit));
    return 0;
  }
  u32 idx;
  auto *sub = static_cast<u8 *>(sbmp_get_this_subbmp(o, bit, &idx));
  if (idx == none) return none;
  if (sub != nullptr) clear_bit(sub, pos_in_slot(bit));
  return idx;
}

uint32_t sbmp_set_bit_to_value(sbmp *o, uint32_t bit, char value) {
  return value != 0 ? sbmp_set_bit(o, bit) : sbmp_clear_bit(o, bit);
}

int sbmp_bitcount(const sbmp *o) {
  if (o == nullptr) return -1;
  if (o->size == 0) return 0;
  if (o->size > 0) return bitset_bitcount(as_bitset(o));
  const Tables t = tables_of(o);
  if (!t.usable()) return -1;
  u32 n = 0;
  t.each_present(0, [&](u32, const u8 *sub, u8 *) {
    n += subbmp_bitcount(sub);
    return true;
  });
  return static_cast<int>(n);
}

uint32_t sbmp_first_bit(const sbmp *o, uint32_t from) { return first_from<false>(o, from); }

uint32_t sbmp_next_bit(const sbmp *o, uint32_t bit) { return sbmp_first_bit(o, bit + 1); }

uint32_t sbmp_first_free_bit(const sbmp *o, uint32_t from) { return first_from<true>(o, from); }

uint32_t sbmp_next_free_bit(const sbmp *o, uint32_t bit) { return sbmp_first_free_bit(o, bit + 1); }

uint32_t sbmp_find_prev_bit(const sbmp *o, uint32_t bit) {
  if (o == nullptr || o->size == 0 || out_of_range(o, bit)) return none;
  if (o->size > 0) {
    if (bit > static_cast<u32>(INT_MAX)) return none;
    return to_bit(bitset_find_prev_bit(as_bitset(o), static_cast<int>(bit)));
  }
  const Tables t = tables_of(o);
  if (!t.usable()) return none;
  return sparse_find_prev_bit(t, bit);
}

uint32_t sbmp_get_range(const sbmp *o, uint32_t from, uint32_t *start, uint32_t *end) {
  u32 unused_start, unused_end;
  if (start == nullptr) start = &unused_start;
  if (end == nullptr) end = &unused_end;
  *start = *end = none;
  if (o == nullptr) return none;
  if (o->size < 0) {
    const Tables t = tables_of(o);
    if (!t.usable() || slot_of(from) >= t.slot_count()) return none;
  }
  const u32 first = sbmp_first_bit(o, from);
  if (first == none) return none;
  *start = first;
  const u32 f = sbmp_first_free_bit(o, first + 1);
  if (f != none) {
    *end = f - 1;
    return f - 1;
  }
  // The run reaches the last bit: reported through *end alone.
  *end = static_cast<u32>(number_of_bits(o) - 1);
  return none;
}

}  // extern "C"
