// The specialised sparse family as one set of operations over the type list
// of <bitslab/sparse.h>.
//
// A type is a TypeInfo: N, F, its shape and the index its own second parts
// get.  The operations take the TypeInfo of their type (a constant, so the
// inline ones fold it) and the value as untyped bytes; every source file of
// this directory turns its operations into the exported <type>_<operation>
// functions by expanding the type list once.
//
// What every file may rely on:
//   - A value is the offset word and, from byte 4, the first part.  Values
//     and second parts may lie at any address: words and pointers are loaded
//     and stored through memcpy.
//   - has_second_part() is the one test of the two states; second_part()
//     follows the offset word; expand() follows it or builds the second part.
//   - An Index is the geometry read from a second part's header, never from
//     the type.  Slots are numbered flat (bit >> 9) whatever the geometry, so
//     two values of one type are compared slot by slot even when one was
//     rebuilt with one level and the other has two.
//   - A Reader sees a value's present slots without creating anything: the
//     index when there is a second part, the first-part slices otherwise.
#pragma once

#include <bitslab/sparse.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitset/dense.hpp"

namespace bitslab::sparse {

using dense::u32;
using dense::u64;
using dense::u8;

enum class Shape : u8 { plain_sparse, two_part_sparse, dense_only };

inline constexpr u32 subbmp_bits = 512;
inline constexpr u32 subbmp_bytes = 64;

// ---------------------------------------------------------------------------
// Index geometry rule.

// ceil(2x/3) for x >= 0, by the steps q = 2x/3, r = 3q/2, q + (r != x) with
// divisions truncated toward zero; computed wide so that no x overflows.
constexpr int round_up_two_third(int x) {
  std::int64_t q = (2 * std::int64_t{x}) / 3;
  std::int64_t r = (3 * q) / 2;
  return static_cast<int>(r != x ? q + 1 : q);
}
constexpr int round_down_one_third(int x) { return x / 3; }

// Bits of a slot number for n bits: log2(n) - 9 for the powers of two here.
constexpr unsigned slot_index_bits(u32 n) {
  unsigned b = 0;
  while ((u32{1} << b) < n / subbmp_bits) ++b;
  return b;
}

struct TypeInfo {
  u32 N;  // bits
  u32 F;  // bits of the first part
  Shape shape;
  u8 levels;   // of the second parts the type builds; 0 for dense_only
  u8 l1_bits;  // log2 of the top table's entries
  u8 l2_bits;  // log2 of a second-level table's entries; 0 with one level

  constexpr u32 sentinel() const { return F / 8; }
  constexpr u32 value_bytes() const { return 4 + F / 8; }
  constexpr u32 first_part_bytes() const { return F / 8; }
  constexpr u32 first_part_subbmps() const { return F / subbmp_bits; }
  constexpr u32 slot_count() const { return N / subbmp_bits; }
  constexpr u32 last_slot() const { return N / subbmp_bits - 1; }
  constexpr bool is_dense_only() const { return shape == Shape::dense_only; }
  constexpr bool is_plain() const { return shape == Shape::plain_sparse; }
  constexpr bool has_first_part() const { return F != 0; }
  constexpr bool in_range(int bit) const { return bit >= 0 && static_cast<u32>(bit) < N; }

  // One level up to 2^18 bits, two above, with the widths of the rule.
  constexpr bool follows_geometry_rule() const {
    if (shape == Shape::dense_only) return F == N && levels == 0;
    if ((shape == Shape::plain_sparse) != (F == 0) || F >= N || F % subbmp_bits != 0) return false;
    int x = static_cast<int>(slot_index_bits(N));
    if ((u32{1} << x) * subbmp_bits != N) return false;
    if (N <= 262144) return levels == 1 && l1_bits == x && l2_bits == 0;
    return levels == 2 && l1_bits == round_up_two_third(x) && l2_bits == round_down_one_third(x);
  }
};

namespace types {
#define BITSLAB_SPARSE_TYPE_INFO(T, N, F, SHAPE, LEVELS, L1, L2)             \
  inline constexpr TypeInfo T{N, F, Shape::SHAPE, LEVELS, L1, L2};          \
  static_assert(T.follows_geometry_rule(), #T ": geometry of the type list"); \
  static_assert(sizeof(::T) == T.value_bytes(), #T ": C type of the value's size");
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_TYPE_INFO)
#undef BITSLAB_SPARSE_TYPE_INFO
}  // namespace types

// ---------------------------------------------------------------------------
// Words and pointers at any address.

inline u32 load32(const void *p) {
  u32 w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void store32(void *p, u32 w) { std::memcpy(p, &w, 4); }
inline u8 *load_ptr(const void *p) {
  u8 *q;
  std::memcpy(&q, p, sizeof q);
  return q;
}
inline void store_ptr(void *p, const void *q) { std::memcpy(p, &q, sizeof q); }

inline u8 *bytes(void *v) { return static_cast<u8 *>(v); }
inline const u8 *bytes(const void *v) { return static_cast<const u8 *>(v); }

inline bool subbmp_is_zero(const u8 *s) {
  for (u32 i = 0; i < subbmp_bytes; i += 8)
    if (dense::load64(s + i) != 0) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The value.

inline u32 offset_word(const void *v) { return load32(v); }
inline void set_offset_word(void *v, u32 w) { store32(v, w); }
inline u8 *first_part(void *v) { return bytes(v) + 4; }
inline const u8 *first_part(const void *v) { return bytes(v) + 4; }
// First-part slice i: bits 512i .. 512i + 511, laid out as a sub-bitmap.
inline u8 *slice(void *v, u32 i) { return first_part(v) + subbmp_bytes * i; }
inline const u8 *slice(const void *v, u32 i) { return first_part(v) + subbmp_bytes * i; }

// A dense_only value never has a second part, whatever its offset word says.
inline bool has_second_part(const void *v, const TypeInfo &t) {
  return !t.is_dense_only() && offset_word(v) != t.sentinel();
}

#if UINTPTR_MAX > 0xFFFFFFFFu
// On a 64-bit target the offset words 0x80000000 .. 0xBFFFFFFF are not
// distances but the numbers of far second parts, those that lie beyond the
// reach of a distance from their value (layout.cpp).  Distances then run
// from -2^30 to 2^31 - 1.
#define BITSLAB_SPARSE_FAR_WORDS 1
inline constexpr u32 far_word_first = 0x80000000u;
inline constexpr u32 far_word_count = 0x40000000u;
inline bool is_far_word(u32 w) { return w - far_word_first < far_word_count; }
// The far directory (far.cpp): the header a far word numbers; a claim of a
// free far word for header h, false when none can be had; and its release.
u8 *far_second_part(u32 word);
bool claim_far_word(u8 *h, u32 sentinel, u32 *word);
void release_far_word(u32 word);
#endif

// The second part the offset word leads to: the value's address plus the
// word read as a signed 32-bit distance (on the 32-bit target simply the sum
// modulo 2^32), or on a 64-bit target a far second part by its number.
inline u8 *second_part(const void *v) {
  const u32 w = offset_word(v);
#ifdef BITSLAB_SPARSE_FAR_WORDS
  if (is_far_word(w)) return far_second_part(w);
#endif
  auto d = static_cast<std::intptr_t>(static_cast<std::int32_t>(w));
  return reinterpret_cast<u8 *>(reinterpret_cast<std::uintptr_t>(v) + static_cast<std::uintptr_t>(d));
}

// Whether a header at h can be reached from v by a distance.
inline bool within_reach(const void *v, const void *h) {
  auto d = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(h) - reinterpret_cast<std::uintptr_t>(v));
#ifdef BITSLAB_SPARSE_FAR_WORDS
  return d >= -(std::intptr_t{1} << 30) && d <= INT32_MAX;
#else
  (void)d;
  return true;
#endif
}

// An offset word may be neither the sentinel nor its byte swap: a byte
// image stores the word big-endian, and its reader tells "no second part"
// by the sentinel in either order.
inline bool word_allowed(u32 w, u32 sentinel) { return w != sentinel && __builtin_bswap32(w) != sentinel; }

// The distance word that leads from v to a header at h, when there is one.
// Builders of values over one block (the byte-image readers) use it too.
inline bool offset_to(const void *v, const void *h, u32 sentinel, u32 *word) {
  if (!within_reach(v, h)) return false;
  const u32 w = static_cast<u32>(reinterpret_cast<std::uintptr_t>(h) - reinterpret_cast<std::uintptr_t>(v));
  if (!word_allowed(w, sentinel)) return false;
  *word = w;
  return true;
}

// Builds the second part of a value that has none (layout.cpp): null, with
// nothing changed, when it has one, when an allocation fails, and always for
// a dense_only type.
u8 *build_second_part(void *v, const TypeInfo &t);

inline u8 *expand(void *v, const TypeInfo &t) {
  return has_second_part(v, t) ? second_part(v) : build_second_part(v, t);
}

// ---------------------------------------------------------------------------
// The second part.  Header fields at fixed byte offsets, then the table of
// native pointers: 4-byte entries on the 32-bit target, as the stored forms
// describe, 8-byte ones on a 64-bit target.

inline constexpr std::size_t entry_bytes = sizeof(void *);
inline constexpr std::size_t header_fields = 16;
inline constexpr std::size_t header_bytes(unsigned l1_bits) { return header_fields + (entry_bytes << l1_bits); }
inline constexpr std::size_t table_bytes(unsigned l2_bits) { return entry_bytes << l2_bits; }

// Bit j of the result: entry j of the n (at most 32) at `entries` holds a
// pointer.  Built without a branch per entry, so that a walk over a table
// whose present entries lie at random costs one branch per present entry
// that it visits, not one misprediction per entry that it passes.
__attribute__((always_inline)) inline u32 present_entries(const u8 *entries, u32 n) {
#if defined(__SSE2__) && UINTPTR_MAX > 0xFFFFFFFFu
  // Four 8-byte entries a step: an entry is null when both its halves are.
  if (n == 32) {
    const __m128i zero = _mm_setzero_si128();
    u32 null = 0;
    for (u32 k = 0; k < 8; ++k) {
      const auto *p = reinterpret_cast<const __m128i *>(entries + 32 * k);
      const __m128 a = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(p), zero));
      const __m128 b = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(p + 1), zero));
      const __m128 low = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 high = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 both = _mm_and_ps(low, high);
      null |= static_cast<u32>(_mm_movemask_ps(both)) << (4 * k);
    }
    return ~null;
  }
#endif
  u32 m = 0;
  for (u32 j = 0; j < n; ++j) m |= u32{load_ptr(entries + entry_bytes * j) != nullptr} << j;
  return m;
}

// visit(j) for every j from `from` to `to` - 1 whose bit is set in the mask
// that marks(base, n) gives for each group of n <= 32 from base on, in
// ascending order, until visit returns false; false then.
template <class Marks, class Visit>
__attribute__((always_inline)) inline bool each_marked(u32 from, u32 to, Marks marks, Visit visit) {
  for (u32 base = from; base < to; base += 32) {
    u32 m = marks(base, to - base < 32 ? to - base : 32);
    while (m != 0) {
      const u32 j = base + static_cast<u32>(__builtin_ctz(m));
      m &= m - 1;
      if (!visit(j)) return false;
    }
  }
  return true;
}

// visit(j, pointer) for every present entry j from `from` to `to` - 1 of a
// table, in ascending order, until visit returns false; false then.
template <class Visit>
__attribute__((always_inline)) inline bool each_entry(const u8 *entries, u32 from, u32 to, Visit visit) {
  return each_marked(
      from, to, [entries](u32 base, u32 n) { return present_entries(entries + entry_bytes * base, n); },
      [&](u32 j) { return visit(j, load_ptr(entries + entry_bytes * j)); });
}

namespace field {
inline constexpr std::size_t subbmp_bits = 0, first_part_bits = 4, numbits = 8, levels = 12, reserved = 13,
                             l1_bits = 14, l2_bits = 15;
}

// Header blocks (layout.cpp): a malloc block and the offset word that leads
// v to it; given back together with that word.
u8 *allocate_header_block(const void *v, std::size_t size, u32 sentinel, u32 *word);
void release_header_block(u8 *h, u32 word);

// A second-level table or sub-bitmap block, or null.  Allocation failures
// are the callers' to report.
inline u8 *allocate_zeroed(std::size_t n) {
  auto *p = static_cast<u8 *>(std::malloc(n));
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

// The geometry of one second part and its table walks.  levels is 0 when the
// header's level count is neither 1 nor 2: each operation says what it does
// with such a second part.  With one level, l2 is 0 and every "second-level
// table" is the single top entry itself.
struct Index {
  u8 *header = nullptr;
  u32 levels = 0;
  u32 l1 = 0;
  u32 l2 = 0;

  bool usable() const { return levels != 0; }
  u32 slot_count() const { return u32{1} << (l1 + l2); }
  u32 top_count() const { return u32{1} << l1; }
  u32 per_table() const { return u32{1} << l2; }
  u8 *top_entry(u32 t) const { return header + header_fields + entry_bytes * t; }

  // Address of the entry of a slot, or null while its second-level table is absent.
  u8 *entry_of(u32 slot) const {
    if (levels == 1) return top_entry(slot);
    u8 *tab = load_ptr(top_entry(slot >> l2));
    return tab == nullptr ? nullptr : tab + entry_bytes * (slot & (per_table() - 1));
  }
  // The sub-bitmap of a slot, or null when it is absent.
  u8 *subbmp(u32 slot) const {
    u8 *e = entry_of(slot);
    return e == nullptr ? nullptr : load_ptr(e);
  }
  // The entry of a slot, making its missing second-level table (all entries
  // absent); null when that table cannot be allocated.
  u8 *entry_made(u32 slot) const {
    if (levels == 1) return top_entry(slot);
    u8 *top = top_entry(slot >> l2);
    u8 *tab = load_ptr(top);
    if (tab == nullptr) {
      tab = allocate_zeroed(table_bytes(l2));
      if (tab == nullptr) return nullptr;
      store_ptr(top, tab);
    }
    return tab + entry_bytes * (slot & (per_table() - 1));
  }
  // The first present slot at or after `from` (its sub-bitmap in *sub), or
  // slot_count() when there is none.  A null top entry is passed over whole.
  u32 next_present(u32 from, u8 **sub) const {
    const u32 n = slot_count();
    if (levels == 1) {
      for (u32 s = from; s < n; ++s)
        if (u8 *p = load_ptr(top_entry(s))) {
          *sub = p;
          return s;
        }
      return n;
    }
    const u32 mask = per_table() - 1;
    for (u32 s = from; s < n; s = ((s >> l2) + 1) << l2) {
      u8 *tab = load_ptr(top_entry(s >> l2));
      if (tab == nullptr) continue;
      for (u32 j = s & mask; j <= mask; ++j)
        if (u8 *p = load_ptr(tab + entry_bytes * j)) {
          *sub = p;
          return (s & ~mask) + j;
        }
    }
    return n;
  }
};

// The geometry a second part declares.  A header whose level count is 1 or 2
// but whose table does not cover the type's N/512 slots cannot be addressed
// without reading past it: no operation makes one, so meeting one ends the
// process, as other impossible states do.
inline Index index_of(u8 *h, const TypeInfo &t) {
  Index ix;
  ix.header = h;
  const u8 levels = h[field::levels];
  const auto l1 = static_cast<std::int8_t>(h[field::l1_bits]);
  const auto l2 = static_cast<std::int8_t>(h[field::l2_bits]);
  if (levels != 1 && levels != 2) return ix;
  const int want = static_cast<int>(slot_index_bits(t.N));
  const int got = levels == 1 ? l1 : l1 + l2;
  if (l1 < 0 || (levels == 2 && l2 < 0) || got != want) std::abort();
  ix.levels = levels;
  ix.l1 = static_cast<u32>(l1);
  ix.l2 = levels == 2 ? static_cast<u32>(l2) : 0;
  return ix;
}

// The present slots of a value, read without creating anything: its index
// when it has a second part, otherwise its first-part slices.  usable() is
// false for a second part whose level count is neither 1 nor 2.
struct Reader {
  static constexpr u32 none = ~u32{0};

  Index index;
  u8 *value = nullptr;
  u32 slices = 0;  // without a second part: the first-part slices
  bool indexed = false;

  bool usable() const { return !indexed || index.usable(); }
  // The first present slot at or after `from`, or none.
  u32 next_present(u32 from, u8 **sub) const {
    if (indexed) {
      u32 s = index.next_present(from, sub);
      return s < index.slot_count() ? s : none;
    }
    if (from >= slices) return none;
    *sub = slice(value, from);
    return from;
  }
};

inline Reader reader_of(const void *v, const TypeInfo &t) {
  Reader r;
  r.value = const_cast<u8 *>(bytes(v));
  if (has_second_part(v, t)) {
    r.indexed = true;
    r.index = index_of(second_part(v), t);
  } else {
    r.slices = t.first_part_subbmps();
  }
  return r;
}

// Calls step(slot, sub) for every present slot from `from` in ascending
// order until step returns false; returns false when it stopped early.
template <class Step>
inline bool for_each_present(const Reader &r, u32 from, Step step) {
  u8 *sub = nullptr;
  for (u32 s = r.next_present(from, &sub); s != Reader::none; s = r.next_present(s + 1, &sub))
    if (!step(s, sub)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Operations shared between the files of this directory.

// Frees what a second part owns beyond the first part, then the header
// reached by `word`; the caller writes the sentinel.  ix must be usable.
void release_index(const Index &ix, const TypeInfo &t, u32 word);

int clear_value(void *v, const TypeInfo &t);
void delete_second_part(void *v, const TypeInfo &t);

// Sub-bitmap access (navigation.cpp); idx receives the slot or -1.
u8 *get_this_subbmp(void *v, int bit, int *idx, const TypeInfo &t);
u8 *get_first_subbmp(void *v, int bit, int *idx, const TypeInfo &t);
u8 *get_next_subbmp(void *v, int bit, int *idx, const TypeInfo &t);
u8 *get_first_non_null_subbmp(void *v, int *bit, int *idx, const TypeInfo &t);
u8 *get_next_non_null_subbmp(void *v, int *bit, int *idx, const TypeInfo &t);
int append_subbmp(void *v, int bit, u8 *block, const TypeInfo &t);

}  // namespace bitslab::sparse
