// The specialised sparse family as one set of operations over the type list
// of <bitslab/sparse.h>.
//
// A type is a TypeInfo: N, F, its shape and the index its own second parts
// get.  The operations take the TypeInfo of their type and the value as
// untyped bytes; every source file of this directory turns its operations
// into the exported <type>_<operation> functions by expanding the type list
// once.  The hot paths (sparse/access.hpp) are expanded per type, so that the
// type's constants fold; the rest is compiled once and reads the TypeInfo it
// is given (BITSLAB_SPARSE_SHARED).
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
//   - A View is what a walk reads of a value: its index when it has one, its
//     first-part slices otherwise.
#pragma once

#include <bitslab/sparse.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/bits.hpp"
#include "core/part_header.hpp"
#include "core/slots.hpp"

// A body shared by all thirty types: compiled once, not once per type.
#define BITSLAB_SPARSE_SHARED BITSLAB_SHARED

namespace bitslab::sparse {

using slots::none;

enum class Shape : u8 { plain_sparse, two_part_sparse, dense_only };

// ---------------------------------------------------------------------------
// Index geometry rule.

// ceil(2x/3) for x >= 0, by the steps q = 2x/3, r = 3q/2, q + (r != x) with
// divisions truncated toward zero; computed wide so that no x overflows.
constexpr int round_up_two_third(int x) {
  i64 q = (2 * i64{x}) / 3;
  i64 r = (3 * q) / 2;
  return static_cast<int>(r != x ? q + 1 : q);
}
constexpr int round_down_one_third(int x) { return x / 3; }

// Bits of a slot number for n bits: log2(n) - 9 for the powers of two here
// (the bits of the largest slot number).  Every check of an image asks for
// it, so it is one instruction rather than a loop.
constexpr unsigned slot_index_bits(u32 n) {
  const u32 slots = n / subbmp_bits;
  return slots <= 1 ? 0 : static_cast<unsigned>(std::bit_width(slots - 1));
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
#define BITSLAB_SPARSE_TYPE_INFO(T, N, F, SHAPE, LEVELS, L1, L2)              \
  inline constexpr TypeInfo T{N, F, Shape::SHAPE, LEVELS, L1, L2};            \
  static_assert(T.follows_geometry_rule(), #T ": geometry of the type list"); \
  static_assert(sizeof(::T) == T.value_bytes(), #T ": C type of the value's size");
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_TYPE_INFO)
#undef BITSLAB_SPARSE_TYPE_INFO
}  // namespace types

inline u8 *bytes(void *v) { return static_cast<u8 *>(v); }
inline const u8 *bytes(const void *v) { return static_cast<const u8 *>(v); }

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
// The second part: the fields of sparse_second_part at their offsets, then
// the table of native pointers (4-byte entries on the 32-bit target, as the
// byte images describe, 8-byte ones on a 64-bit target).

namespace field = part_header;

using slots::entry_bytes;
inline constexpr std::size_t header_bytes(unsigned l1_bits) { return field::bytes + (entry_bytes << l1_bits); }

// Header blocks (layout.cpp): a malloc block and the offset word that leads
// v to it; given back together with that word.
u8 *allocate_header_block(const void *v, std::size_t size, u32 sentinel, u32 *word);
void release_header_block(u8 *h, u32 word);
// A block holding a copy of a value's bytes and a header block for it, for
// a value whose header is given back with free alone, which cannot give back
// a far word (layout.cpp): the two are placed within a distance's reach of
// each other wherever the allocator allows, the header numbered by a far
// word only failing that.  The header's contents and the value's offset word
// are the caller's to write.  Null, nothing held, when memory runs out.
u8 *allocate_value_with_header(const u8 *value, std::size_t value_size, std::size_t header_size, u32 sentinel,
                               u8 **header, u32 *word);

// The index of one second part: its tables, which follow the header's fields.
struct Index : slots::Tables {
  u8 *header() const { return top - field::bytes; }
};

inline Index index_at(u8 *h, u32 levels, u32 l1, u32 l2) {
  Index ix;
  ix.top = h + field::bytes;
  ix.levels = levels;
  ix.l1 = l1;
  ix.l2 = l2;
  return ix;
}

// A header's fields for t with the given geometry, and an empty table
// (layout.cpp).  The index it gives is the one those fields declare.
Index put_header(u8 *h, const TypeInfo &t, u8 levels, u8 l1_bits, u8 l2_bits);
// The one-level index of N/512 entries that the byte images' readers and
// the flat image build at h: its slices at `slices` (entry i at slices +
// 64i), every other entry absent.
Index put_flat_index(u8 *h, const TypeInfo &t, const u8 *slices);

// The geometry a second part declares: unusable when its level count is
// neither 1 nor 2, and each operation says what it does with such a second
// part.  A header whose level count is 1 or 2 but whose table does not cover
// the type's N/512 slots cannot be addressed without reading past it: no
// operation makes one, so meeting one ends the process, as other impossible
// states do.
inline Index index_of(u8 *h, const TypeInfo &t) {
  const u8 levels = h[field::levels];
  const auto l1 = static_cast<std::int8_t>(h[field::l1_bits]);
  const auto l2 = static_cast<std::int8_t>(h[field::l2_bits]);
  if (levels != 1 && levels != 2) return index_at(h, 0, 0, 0);
  const int want = static_cast<int>(slot_index_bits(t.N));
  const int got = levels == 1 ? l1 : l1 + l2;
  if (l1 < 0 || (levels == 2 && l2 < 0) || got != want) std::abort();
  return index_at(h, levels, static_cast<u32>(l1), levels == 2 ? static_cast<u32>(l2) : 0);
}

// ---------------------------------------------------------------------------
// What a walk reads of a value.

struct View {
  // nothing: no bit to read (a null value, an index that cannot be made);
  // first_part: a two-part value without a second part, its F bits alone;
  // index: a value with a second part, read through ix, which is unusable
  // when its header's level count is neither 1 nor 2.
  enum class Kind : u8 { nothing, first_part, index };
  Kind kind = Kind::nothing;
  u8 *value = nullptr;
  u32 slices = 0;  // the first-part slices, present in every state
  Index ix;

  bool indexed() const { return kind == Kind::index && ix.usable(); }
  bool usable() const { return kind != Kind::index || ix.usable(); }

  // The sub-bitmap of slot s, or null when it is absent.
  u8 *at(u32 s) const {
    if (s < slices) return slice(value, s);
    return indexed() ? ix.subbmp(s) : nullptr;
  }
  // The first present slot at or after `from` (its sub-bitmap in *sub), or none.
  u32 next_present(u32 from, u8 **sub) const {
    if (indexed()) return ix.next_present(from, sub);
    if (from >= slices) return none;
    *sub = slice(value, from);
    return from;
  }
  // step(slot, sub) for every present slot from `from` to `to` - 1 in
  // ascending order, until it returns false; false then.
  template <class Step>
  bool each(u32 from, u32 to, Step step) const {
    u32 s = from;
    for (; s < to && s < slices; ++s)
      if (!step(s, slice(value, s))) return false;
    if (s >= to || !indexed()) return true;
    return ix.each_present(s, to, [&](u32 slot, u8 *sub, u8 *) { return step(slot, sub); });
  }
};

// The view that creates nothing: the index when the value has a second part,
// its first-part slices otherwise.
inline View view_of(const void *v, const TypeInfo &t) {
  View w;
  w.value = const_cast<u8 *>(bytes(v));
  w.slices = t.first_part_subbmps();
  if (has_second_part(v, t)) {
    w.kind = View::Kind::index;
    w.ix = index_of(second_part(v), t);
  } else if (!t.is_plain()) {
    w.kind = View::Kind::first_part;
  }
  return w;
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
