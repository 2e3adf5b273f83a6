// Bit access and searches of the specialised sparse family, as inline
// operations that the exported functions (and any other file of this
// directory) expand with their type's constants.
//
// The paths a value takes:
//   - A two-part value without a second part is its first part alone: bits
//     below F are read and written there with the dense kernels, and every
//     bit from F up is clear.  Nothing is ever created for it by a read, a
//     clear or a search.
//   - Any other value is walked through its index, with the geometry read
//     from its header.  The first-part slices are entries like any other.
//   - A plain value is always its index: its searches (and bit tests) give a
//     value set up by init its empty header through expand.
//
// Sub-bitmaps are scanned by the shared kernel (core/subbmp.hpp).  An absent
// sub-bitmap costs one pointer test and an absent second-level table one
// more; their bits are never read.
#pragma once

#include "sparse/sparse.hpp"

namespace bitslab::sparse {

#define BITSLAB_SPARSE_HOT inline __attribute__((always_inline))
// For the exported functions of the hot paths: everything they call from
// the headers is expanded in place, so that the geometry read from a header
// stays in registers instead of travelling through memory.
#define BITSLAB_SPARSE_FLAT __attribute__((flatten))

// ---------------------------------------------------------------------------
// Walks through an index (access_search.cpp).  Bits are below the index's
// slot_count() * 512; each returns a bit number or -1.

// The lowest set bit in the slots from `slot` on.
int find_set_from_slot(const Index &ix, u32 slot);
// The lowest clear bit in the slots from `slot` on; an absent slot answers
// with its first bit.
int find_clear_from_slot(const Index &ix, u32 slot);
// The highest set bit at or below `bit`.
int find_prev_in_index(const Index &ix, u32 bit);
// The set (or clear) bit with exactly n such bits below it.
int nth_set_in_index(const Index &ix, u32 n);
int nth_clear_in_index(const Index &ix, u32 n);

// The sub-bitmap of a slot, made (with its second-level table) when it is
// absent; null when a block cannot be allocated (access_bits.cpp).
u8 *make_subbmp(const Index &ix, u32 slot);

// The stand-in for an absent sub-bitmap: a sub-bitmap holding no bit
// (access_bits.cpp).
extern const u8 absent_subbmp[subbmp_bytes];

// a when p is not null, otherwise q, by a conditional move: the choice does
// not wait on a branch prediction.
BITSLAB_SPARSE_HOT std::uintptr_t unless_null(const void *p, std::uintptr_t a, std::uintptr_t q) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__("test %1, %1\n\tcmovz %2, %0" : "+r"(a) : "r"(p), "r"(q) : "cc");
  return a;
#else
  return p != nullptr ? a : q;
#endif
}

// Whether bit b (below the index's slot_count() * 512) is set, with no
// branch on what the index holds: an absent table or sub-bitmap is replaced
// by a stand-in (a conditional move), so membership tests of unrelated bits
// overlap their memory accesses instead of waiting on each other.
//
// For an absent second-level table the stand-in is the null top entry that
// says so.  For an absent sub-bitmap it is a static block of clear bits,
// but in the i386 build, whose position-independent code would work out
// that block's address on every call, it is the index's own top table, read
// as a sub-bitmap and the answer then masked to 0 (where the top table is
// at least a sub-bitmap long).
BITSLAB_SPARSE_HOT int test_in_index(const Index &ix, u32 b) {
  const u32 slot = b >> 9;
  const u8 *entry;
  if (ix.levels == 1) {
    entry = ix.top_entry(slot);
  } else {
    const u8 *top_e = ix.top_entry(slot >> ix.l2);
    const u8 *tab = load_ptr(top_e);
    const std::uintptr_t in_tab = reinterpret_cast<std::uintptr_t>(tab) + entry_bytes * (slot & (ix.per_table() - 1));
    entry = reinterpret_cast<const u8 *>(unless_null(tab, in_tab, reinterpret_cast<std::uintptr_t>(top_e)));
  }
  const u8 *found = load_ptr(entry);
  const u32 byte = (b & 511) >> 3, shift = 7 - (b & 7);
  const auto at = reinterpret_cast<std::uintptr_t>(found);
#if defined(__i386__)
  constexpr bool static_address_costs = true;
#else
  constexpr bool static_address_costs = false;
#endif
  if (static_address_costs && (entry_bytes << ix.l1) >= subbmp_bytes) {
    const auto *sub = reinterpret_cast<const u8 *>(unless_null(found, at, reinterpret_cast<std::uintptr_t>(ix.top)));
    return (sub[byte] >> shift) & static_cast<int>(found != nullptr);
  }
  const auto *sub = reinterpret_cast<const u8 *>(unless_null(found, at, reinterpret_cast<std::uintptr_t>(absent_subbmp)));
  return (sub[byte] >> shift) & 1;
}

BITSLAB_SPARSE_HOT int find_set_in_index(const Index &ix, u32 from) {
  const u32 s = slot_of(from);
  if (const u8 *sub = ix.subbmp(s)) {
    const u32 h = scan_up<false>(sub, pos_in_slot(from));
    if (h < subbmp_bits) return static_cast<int>(first_bit_of(s) + h);
  }
  return find_set_from_slot(ix, s + 1);
}

BITSLAB_SPARSE_HOT int find_clear_in_index(const Index &ix, u32 from) {
  const u32 s = slot_of(from);
  const u8 *sub = ix.subbmp(s);
  if (sub == nullptr) return static_cast<int>(from);
  const u32 h = scan_up<true>(sub, pos_in_slot(from));
  if (h < subbmp_bits) return static_cast<int>(first_bit_of(s) + h);
  return find_clear_from_slot(ix, s + 1);
}

// Runs body on the index of header h.  A header with the type's own
// geometry, the common case, is recognised by one comparison of its level
// byte and widths; body then sees them as constants, so that its table
// lookups need not wait for the header's bytes.  Any other header is read
// field by field (index_of), and body sees an unusable index when its level
// count is neither 1 nor 2.
template <class Body>
BITSLAB_SPARSE_HOT auto with_index(u8 *h, const TypeInfo &t, Body body) {
  if (t.levels != 0) {
    const u8 own[4] = {t.levels, 0, t.l1_bits, t.l2_bits};
    if (load32(h + field::levels) == load32(own)) return body(index_at(h, t.levels, t.l1_bits, t.l2_bits));
  }
  return body(index_of(h, t));
}

// ---------------------------------------------------------------------------
// What a search reads.

// The view of the searches: a plain value without an index gets its empty
// one here.  Nothing for a null value, for an index that cannot be made and
// for a header whose level count is neither 1 nor 2.
BITSLAB_SPARSE_HOT View search_view(void *v, const TypeInfo &t) {
  View w;
  if (v == nullptr) return w;
  w.value = bytes(v);
  w.slices = t.first_part_subbmps();
  if (!t.is_plain() && !has_second_part(v, t)) {
    w.kind = View::Kind::first_part;
    return w;
  }
  if (u8 *h = expand(v, t)) {
    w.ix = index_of(h, t);
    if (w.ix.usable()) w.kind = View::Kind::index;
  }
  return w;
}

// The view that creates nothing: a plain value without an index reads as
// holding no bit.
BITSLAB_SPARSE_HOT View reading_view(const void *v, const TypeInfo &t) {
  if (v == nullptr || (t.is_plain() && !has_second_part(v, t))) return View{};
  return search_view(const_cast<void *>(v), t);
}

// The lowest set bit at or after from, or -1.
BITSLAB_SPARSE_HOT int find_set(const View &w, int from, const TypeInfo &t) {
  if (!t.in_range(from)) return -1;
  switch (w.kind) {
    case View::Kind::first_part:
      if (static_cast<u32>(from) >= t.F) return -1;
      return dense::find_from<false>(first_part(w.value), t.F / 32, from);
    case View::Kind::index: return find_set_in_index(w.ix, static_cast<u32>(from));
    default: return -1;
  }
}

// The lowest clear bit at or after from, or -1.  Without a second part the
// bits from F up are clear.
BITSLAB_SPARSE_HOT int find_clear(const View &w, int from, const TypeInfo &t) {
  if (!t.in_range(from)) return -1;
  switch (w.kind) {
    case View::Kind::first_part: {
      if (static_cast<u32>(from) >= t.F) return from;
      const int b = dense::find_from<true>(first_part(w.value), t.F / 32, from);
      if (b != -1) return b;
      return t.F < t.N ? static_cast<int>(t.F) : -1;
    }
    case View::Kind::index: return find_clear_in_index(w.ix, static_cast<u32>(from));
    default: return -1;
  }
}

// The highest set bit at or below bit, or -1.
inline int find_prev(const View &w, int bit, const TypeInfo &t) {
  if (!t.in_range(bit)) return -1;
  switch (w.kind) {
    case View::Kind::first_part:
      // The kernel takes a start beyond the first part from its last bit.
      return dense::find_prev_from<false>(first_part(w.value), t.F / 32, bit);
    case View::Kind::index: return find_prev_in_index(w.ix, static_cast<u32>(bit));
    default: return -1;
  }
}

// The set bit with exactly n set bits below it, or -1.
inline int nth_set(const View &w, int n, const TypeInfo &t) {
  if (n < 0) return -1;
  switch (w.kind) {
    case View::Kind::first_part: return dense::nth_from<false>(first_part(w.value), t.F / 32, n);
    case View::Kind::index: return nth_set_in_index(w.ix, static_cast<u32>(n));
    default: return -1;
  }
}

// The clear bit with exactly n clear bits below it, or -1.
inline int nth_clear(const View &w, int n, const TypeInfo &t) {
  if (n < 0) return -1;
  switch (w.kind) {
    case View::Kind::first_part: {
      const int b = dense::nth_from<true>(first_part(w.value), t.F / 32, n);
      if (b != -1) return b;
      // Past the first part's clear bits every bit is clear.
      const u32 clear_in_first = t.F - dense::bitcount(first_part(w.value), t.first_part_bytes());
      const u32 beyond = static_cast<u32>(n) - clear_in_first;
      return beyond < t.N - t.F ? static_cast<int>(t.F + beyond) : -1;
    }
    case View::Kind::index: return nth_clear_in_index(w.ix, static_cast<u32>(n));
    default: return -1;
  }
}

// ---------------------------------------------------------------------------
// Single bits.  Each takes the value as its offset word's address and
// answers -1 for a null value and a bit outside 0 .. N-1.
//
// Each is a fast path and a slow one.  The fast path serves what a value
// mostly is: a second part of its type's own geometry reached by a
// distance and a present sub-bitmap (or, for a two-part value without a
// second part, its first part).  It calls nothing, so it keeps nothing on
// the stack; everything else goes, with the same arguments, to the slow
// path (access_bits.cpp), compiled once for all types, which answers every
// case.

// The header of v's second part when it has one of its type's own geometry
// and the offset word is a distance; null otherwise.
BITSLAB_SPARSE_HOT u8 *own_header(const void *v, const TypeInfo &t) {
  if (t.levels == 0) return nullptr;
  const u32 w = offset_word(v);
  if (w == t.sentinel()) return nullptr;
#ifdef BITSLAB_SPARSE_FAR_WORDS
  if (is_far_word(w)) return nullptr;
#endif
  u8 *h = bytes(const_cast<void *>(v)) + static_cast<std::intptr_t>(static_cast<std::int32_t>(w));
  const u8 own[4] = {t.levels, 0, t.l1_bits, t.l2_bits};
  return load32(h + field::levels) == load32(own) ? h : nullptr;
}
BITSLAB_SPARSE_HOT Index own_index(u8 *h, const TypeInfo &t) { return index_at(h, t.levels, t.l1_bits, t.l2_bits); }

int set_bit_slow(void *v, int bit, const TypeInfo &t);
// set_bit for a bit whose sub-bitmap is absent from the own-geometry index
// at header h: makes it and sets the bit.
int set_bit_in_new_subbmp(u8 *h, int bit, const TypeInfo &t);
int clear_bit_slow(void *v, int bit, const TypeInfo &t);
int is_bit_set_slow(void *v, int bit, const TypeInfo &t);

// The ways out of set_bit's and is_bit_set's fast paths, one small function
// per type that passes the type's description on.  A fast path reaches them
// by a direct jump and never forms that description's address itself,
// which in the i386 build's position-independent code would ask for the
// code's own address on every call, the fast ones included.  (clear_bit
// keeps the call with the address: without it, clearing and setting the
// same bit in turn measured slower on i386.)
template <const TypeInfo &t>
__attribute__((noinline)) int set_bit_slow_for(void *v, int bit) {
  return set_bit_slow(v, bit, t);
}
template <const TypeInfo &t>
__attribute__((noinline)) int set_bit_in_new_subbmp_for(u8 *h, int bit) {
  return set_bit_in_new_subbmp(h, bit, t);
}
template <const TypeInfo &t>
__attribute__((noinline)) int is_bit_set_slow_for(void *v, int bit) {
  return is_bit_set_slow(v, bit, t);
}

// Returns the bit's slot, or -1 when a block it needs cannot be allocated.
template <const TypeInfo &t>
BITSLAB_SPARSE_HOT int set_bit(void *v, int bit) {
  if (v != nullptr && t.in_range(bit)) {
    const u32 b = static_cast<u32>(bit);
    if (u8 *h = own_header(v, t)) {
      u8 *sub = own_index(h, t).subbmp(slot_of(b));
      if (sub == nullptr) return set_bit_in_new_subbmp_for<t>(h, bit);
      bitslab::set_bit(sub, pos_in_slot(b));
      return bit >> 9;
    } else if (!t.is_plain() && b < t.F && offset_word(v) == t.sentinel()) {
      bitslab::set_bit(first_part(v), b);
      return bit >> 9;
    }
  }
  return set_bit_slow_for<t>(v, bit);
}

// Returns the bit's slot.  Allocates nothing: an absent sub-bitmap holds
// the bit clear already.
BITSLAB_SPARSE_HOT int clear_bit(void *v, int bit, const TypeInfo &t) {
  if (v != nullptr && t.in_range(bit)) {
    const u32 b = static_cast<u32>(bit);
    if (u8 *h = own_header(v, t)) {
      if (u8 *sub = own_index(h, t).subbmp(slot_of(b))) bitslab::clear_bit(sub, pos_in_slot(b));
      return bit >> 9;
    }
    if (offset_word(v) == t.sentinel()) {
      if (b < t.F) bitslab::clear_bit(first_part(v), b);
      return bit >> 9;
    }
  }
  return clear_bit_slow(v, bit, t);
}

// 1 or 0; -1 also when the index cannot be made or read.  A bit below F is
// read in the first part, where its slice lies, with or without an index.
template <const TypeInfo &t>
BITSLAB_SPARSE_HOT int is_bit_set(void *v, int bit) {
  if (v != nullptr && t.in_range(bit)) {
    const u32 b = static_cast<u32>(bit);
    if (b < t.F) return test_bit(first_part(v), b) ? 1 : 0;
    if (u8 *h = own_header(v, t)) return test_in_index(own_index(h, t), b);
    if (!t.is_plain() && offset_word(v) == t.sentinel()) return 0;
  }
  return is_bit_set_slow_for<t>(v, bit);
}

// What the slow paths do: every case, the fast ones included.
BITSLAB_SPARSE_HOT int set_bit_any(void *v, int bit, const TypeInfo &t) {
  if (v == nullptr || !t.in_range(bit)) return -1;
  const u32 b = static_cast<u32>(bit);
  if (!t.is_plain() && !has_second_part(v, t) && b < t.F) {
    bitslab::set_bit(first_part(v), b);
    return bit >> 9;
  }
  u8 *h = expand(v, t);
  if (h == nullptr) return -1;
  return with_index(h, t, [&](const Index &ix) {
    if (!ix.usable()) std::abort();
    u8 *sub = ix.subbmp(slot_of(b));
    if (sub == nullptr && (sub = make_subbmp(ix, slot_of(b))) == nullptr) return -1;
    bitslab::set_bit(sub, pos_in_slot(b));
    return bit >> 9;
  });
}

BITSLAB_SPARSE_HOT int clear_bit_any(void *v, int bit, const TypeInfo &t) {
  if (v == nullptr || !t.in_range(bit)) return -1;
  const u32 b = static_cast<u32>(bit);
  if (!has_second_part(v, t)) {
    if (b < t.F) bitslab::clear_bit(first_part(v), b);
    return bit >> 9;
  }
  // Only a far word whose directory entry is gone leads nowhere.
  u8 *h = second_part(v);
  if (h == nullptr) std::abort();
  return with_index(h, t, [&](const Index &ix) {
    if (!ix.usable()) std::abort();
    if (u8 *sub = ix.subbmp(slot_of(b))) bitslab::clear_bit(sub, pos_in_slot(b));
    return bit >> 9;
  });
}

BITSLAB_SPARSE_HOT int is_bit_set_any(void *v, int bit, const TypeInfo &t) {
  if (v == nullptr || !t.in_range(bit)) return -1;
  const u32 b = static_cast<u32>(bit);
  if (b < t.F) return test_bit(first_part(v), b) ? 1 : 0;
  if (!t.is_plain() && !has_second_part(v, t)) return 0;
  u8 *h = expand(v, t);
  if (h == nullptr) return -1;
  return with_index(h, t, [&](const Index &ix) { return ix.usable() ? test_in_index(ix, b) : -1; });
}

// ---------------------------------------------------------------------------
// Searches from a start bit.

// What find_set and find_clear do over a search_view, written out so that
// nothing between the offset word and the sub-bitmap goes through memory.
BITSLAB_SPARSE_HOT int first_bit_from(void *v, int from, const TypeInfo &t) {
  if (v == nullptr || !t.in_range(from)) return -1;
  const u32 f = static_cast<u32>(from);
  if (!t.is_plain() && !has_second_part(v, t))
    return f < t.F ? dense::find_from<false>(first_part(v), t.F / 32, from) : -1;
  u8 *h = expand(v, t);
  if (h == nullptr) return -1;
  return with_index(h, t, [&](const Index &ix) { return ix.usable() ? find_set_in_index(ix, f) : -1; });
}

BITSLAB_SPARSE_HOT int first_free_bit_from(void *v, int from, const TypeInfo &t) {
  if (v == nullptr || !t.in_range(from)) return -1;
  const u32 f = static_cast<u32>(from);
  if (!t.is_plain() && !has_second_part(v, t)) {
    if (f >= t.F) return from;
    const int b = dense::find_from<true>(first_part(v), t.F / 32, from);
    return b != -1 ? b : t.F < t.N ? static_cast<int>(t.F) : -1;
  }
  u8 *h = expand(v, t);
  if (h == nullptr) return -1;
  return with_index(h, t, [&](const Index &ix) { return ix.usable() ? find_clear_in_index(ix, f) : -1; });
}

BITSLAB_SPARSE_HOT int next_bit(void *v, int bit, const TypeInfo &t) { return first_bit_from(v, successor(bit), t); }
BITSLAB_SPARSE_HOT int next_free_bit(void *v, int bit, const TypeInfo &t) {
  return first_free_bit_from(v, successor(bit), t);
}

}  // namespace bitslab::sparse
