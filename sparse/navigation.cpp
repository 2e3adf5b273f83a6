// Handing out and installing whole 512-bit sub-bitmaps.
//
// Which calls create a missing second part is part of each one's contract:
// a lookup of a bit below F is answered from the first part and never does;
// a lookup through the index always does; the walk over present slots does
// only for a plain value, whose first part is empty by definition.  A null
// out-pointer is refused before anything is looked at.
#include "sparse/sparse.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

namespace {

u8 *refuse(int *idx) {
  *idx = -1;
  return nullptr;
}

u8 *refuse_walk(int *bit, int *idx) {
  *bit = -1;
  *idx = -1;
  return nullptr;
}

// The slot of a valid bit looked up through the index, creating the second
// part when the value has none.
u8 *lookup_in_index(void *v, int bit, int *idx, const TypeInfo &t) {
  u8 *h = expand(v, t);
  if (h == nullptr) return refuse(idx);
  const Index ix = index_of(h, t);
  if (!ix.usable()) return refuse(idx);
  const u32 s = slot_of(static_cast<u32>(bit));
  *idx = static_cast<int>(s);
  return ix.subbmp(s);
}

}  // namespace

BITSLAB_SPARSE_SHARED u8 *get_this_subbmp(void *v, int bit, int *idx, const TypeInfo &t) {
  if (idx == nullptr) return nullptr;
  if (v == nullptr || !t.in_range(bit)) return refuse(idx);
  if (static_cast<u32>(bit) < t.F) {
    *idx = bit >> 9;
    return slice(v, static_cast<u32>(bit) >> 9);
  }
  return lookup_in_index(v, bit, idx, t);
}

BITSLAB_SPARSE_SHARED u8 *get_first_subbmp(void *v, int bit, int *idx, const TypeInfo &t) {
  if (idx == nullptr) return nullptr;
  if (v == nullptr || !t.in_range(bit)) return refuse(idx);
  return lookup_in_index(v, bit, idx, t);
}

BITSLAB_SPARSE_SHARED u8 *get_next_subbmp(void *v, int bit, int *idx, const TypeInfo &t) {
  if (idx == nullptr) return nullptr;
  const i64 next = i64{bit} + subbmp_bits;
  if (next > INT32_MAX) return refuse(idx);
  return get_first_subbmp(v, static_cast<int>(next), idx, t);
}

BITSLAB_SPARSE_SHARED u8 *get_first_non_null_subbmp(void *v, int *bit, int *idx, const TypeInfo &t) {
  if (!all_given(bit, idx)) return nullptr;
  if (v == nullptr || !t.in_range(*bit)) return refuse_walk(bit, idx);
  const u32 from = slot_of(static_cast<u32>(*bit));
  u8 *sub = nullptr;
  u32 s;
  if (!t.is_plain() && !has_second_part(v, t)) {
    // Without a second part every bit from F on is clear.
    if (static_cast<u32>(*bit) >= t.F) return refuse_walk(bit, idx);
    s = from;
    sub = slice(v, s);
  } else {
    u8 *h = expand(v, t);
    if (h == nullptr) return refuse_walk(bit, idx);
    const Index ix = index_of(h, t);
    if (!ix.usable()) return refuse_walk(bit, idx);
    s = ix.next_present(from, &sub);
    if (s == none) return refuse_walk(bit, idx);
  }
  *idx = static_cast<int>(s);
  *bit = static_cast<int>(first_bit_of(s));
  return sub;
}

BITSLAB_SPARSE_SHARED u8 *get_next_non_null_subbmp(void *v, int *bit, int *idx, const TypeInfo &t) {
  if (!all_given(bit, idx)) return nullptr;
  const i64 next = i64{*bit} + subbmp_bits;
  if (next > INT32_MAX) return refuse_walk(bit, idx);
  *bit = static_cast<int>(next);
  return get_first_non_null_subbmp(v, bit, idx, t);
}

BITSLAB_SPARSE_SHARED int append_subbmp(void *v, int bit, u8 *block, const TypeInfo &t) {
  if (!all_given(v, block) || !t.in_range(bit)) return -1;
  const u32 s = slot_of(static_cast<u32>(bit));
  if (static_cast<u32>(bit) < t.F) {
    // The block stays the caller's: only its bits are taken.
    std::memmove(slice(v, s), block, subbmp_bytes);
    return bit;
  }
  u8 *h = expand(v, t);
  if (h == nullptr) return -1;
  const Index ix = index_of(h, t);
  if (!ix.usable()) return -1;
  // A missing second-level table that cannot be made leaves the block the
  // caller's, and the second part made above in place.
  u8 *entry = ix.entry_made(s);
  if (entry == nullptr) return -1;
  u8 *old = load_ptr(entry);
  if (old == block) return bit;
  std::free(old);
  store_ptr(entry, block);
  return bit;
}

}  // namespace bitslab::sparse

namespace {

// Has no error result: a value that cannot have a two-level index, and a
// slot outside it, are states that must not occur.
BITSLAB_SPARSE_SHARED int is_subbmp_empty(void *v, int top, int second, const TypeInfo &t) {
  if (v == nullptr) std::abort();
  u8 *h = expand(v, t);
  if (h == nullptr) std::abort();
  const Index ix = index_of(h, t);
  if (ix.levels != 2) std::abort();
  if (top < 0 || static_cast<u32>(top) >= ix.top_count() || second < 0 || static_cast<u32>(second) >= ix.per_table())
    std::abort();
  const u8 *sub = ix.subbmp((static_cast<u32>(top) << ix.l2) + static_cast<u32>(second));
  return sub == nullptr || subbmp_is_zero(sub) ? 1 : 0;
}

subbmp *as_subbmp(u8 *p) { return reinterpret_cast<subbmp *>(p); }

}  // namespace

#define BITSLAB_SPARSE_NAVIGATION(T, ...)                                                                              \
  subbmp *T##_get_this_subbmp(T *v, int bit, int *idx) { return as_subbmp(get_this_subbmp(v, bit, idx, types::T)); }   \
  subbmp *T##_get_first_subbmp(T *v, int bit, int *idx) { return as_subbmp(get_first_subbmp(v, bit, idx, types::T)); } \
  subbmp *T##_get_next_subbmp(T *v, int bit, int *idx) { return as_subbmp(get_next_subbmp(v, bit, idx, types::T)); }   \
  subbmp *T##_get_first_non_null_subbmp(T *v, int *bit, int *idx) {                                                    \
    return as_subbmp(get_first_non_null_subbmp(v, bit, idx, types::T));                                                \
  }                                                                                                                    \
  subbmp *T##_get_next_non_null_subbmp(T *v, int *bit, int *idx) {                                                     \
    return as_subbmp(get_next_non_null_subbmp(v, bit, idx, types::T));                                                 \
  }                                                                                                                    \
  int T##_append_subbmp(T *v, int bit, subbmp *block) {                                                                \
    return append_subbmp(v, bit, reinterpret_cast<u8 *>(block), types::T);                                             \
  }                                                                                                                    \
  int T##_is_subbmp_empty(T *v, int top, int second) { return is_subbmp_empty(v, top, second, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_NAVIGATION)
}
