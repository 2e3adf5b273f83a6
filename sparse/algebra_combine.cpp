// Union, intersection and subtraction of a source value into a destination
// of the same type, over a range or the whole value.
//
// Union and subtraction are driven by the source: only where it holds a
// sub-bitmap can the destination change, and there an absent destination
// slot receives a new block (one that subtraction leaves all zero).
// Intersection is driven by the destination: a slot it does not hold stays
// absent, and one whose source slot is absent is cleared.  So union and
// subtraction walk the source's present slots between the edges, and
// intersection the destination's.
#include <type_traits>

#include "sparse/algebra.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

namespace {

struct Union {
  static constexpr bool by_source = true;
  static constexpr bool same_value_unchanged = true;
  static constexpr Unite word{};
  // A new block for a whole slot, filled from the source's sub-bitmap.
  static void fresh(u8 *block, const u8 *s) { std::memcpy(block, s, subbmp_bytes); }
};

struct Subtraction {
  static constexpr bool by_source = true;
  // Subtracting a value from itself clears the range, through the same steps.
  static constexpr bool same_value_unchanged = false;
  static constexpr Subtract word{};
  static void fresh(u8 *block, const u8 *) { std::memset(block, 0, subbmp_bytes); }
};

struct Intersection {
  static constexpr bool by_source = false;
  static constexpr bool same_value_unchanged = true;
  static constexpr Intersect word{};
};

// Op's word of two whole sub-bitmaps into d, on 16-byte registers.
template <class Op>
#ifdef BITSLAB_ASK_SSE2
__attribute__((target("sse2"), noinline))
#else
__attribute__((always_inline)) inline
#endif
void combine_blocks_sse2(u8 *d, const u8 *q) {
  for (u32 k = 0; k < subbmp_bytes; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + k));
    __m128i r;
    if constexpr (std::is_same_v<Op, Union>)
      r = _mm_or_si128(x, y);
    else if constexpr (std::is_same_v<Op, Intersection>)
      r = _mm_and_si128(x, y);
    else
      r = _mm_andnot_si128(y, x);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + k), r);
  }
}

// Op's word of two whole sub-bitmaps into d: on 16-byte registers where the
// build's baseline has them or the processor says it has them, else a
// machine word at a time.
template <class Op>
__attribute__((always_inline)) inline void combine_blocks(u8 *d, const u8 *q) {
#if defined(__SSE2__)
  combine_blocks_sse2<Op>(d, q);
#else
#ifdef BITSLAB_ASK_SSE2
  if (cpu::has_sse2()) {
    combine_blocks_sse2<Op>(d, q);
    return;
  }
#endif
  dense::combine2(d, q, subbmp_bytes, Op::word);
#endif
}

// One edge slot: bits b of dst's sub-bitmap d take Op's word of d and src's
// q.  A new block that d needs is installed at `bit`; false when it cannot
// be had.
template <class Op>
bool combine_edge(void *dst, u8 *d, const u8 *q, u32 bit, BitRange b, const TypeInfo &t) {
  if constexpr (Op::by_source) {
    if (q == nullptr) return true;
    if (d == nullptr && (d = install_new_block(dst, bit, t)) == nullptr) return false;
  } else {
    if (d == nullptr) return true;
    if (q == nullptr) {
      clear_bits(d, b);
      return true;
    }
  }
  dense::combine_range(d, q, b, Op::word);
  return true;
}

// The whole slots from `from` to `to` - 1, in ascending order.  They are
// gathered a few at a time and their blocks prefetched before any is
// worked: the blocks are separate allocations, and a walk over many of them
// waits on memory, not on the arithmetic.
//
// The source-driven walk stands for a walk over every slot of dst's index,
// so it makes that index even when no slot lies between the edges.  false
// when dst's index cannot be made or a new block cannot be had.
template <class Op>
bool combine_middle(void *dst, void *src, u32 from, u32 to, const TypeInfo &t) {
  struct Pending {
    u32 slot;
    u8 *d;        // null: absent from dst
    const u8 *q;  // null: absent from src
  };
  constexpr int batch = 16;
  Pending pending[batch];
  int n = 0;

  if constexpr (Op::by_source) {
    Index ix;
    if (!index_made(dst, t, &ix)) return false;
    // A slot that dst lacks takes a new block filled from src's; its entry
    // is looked up again, since a block installed just before may have made
    // the second-level table it lies under.
    const auto work = [&]() {
      for (int i = 0; i < n; ++i) {
        const Pending &p = pending[i];
        if (p.d != nullptr) {
          combine_blocks<Op>(p.d, p.q);
          continue;
        }
        auto *block = static_cast<u8 *>(std::malloc(subbmp_bytes));
        if (block == nullptr) return false;
        Op::fresh(block, p.q);
        u8 *entry = ix.entry_made(p.slot);
        if (entry == nullptr) {
          std::free(block);
          return false;
        }
        store_ptr(entry, block);
      }
      n = 0;
      return true;
    };
    return view_of(src, t).each(from, to, [&](u32 s, u8 *q) {
      u8 *d = ix.subbmp(s);
      __builtin_prefetch(q);
      if (d != nullptr) __builtin_prefetch(d, 1);
      pending[n++] = {s, d, q};
      return n < batch || work();
    }) && work();
  } else {
    const View source = view_of(src, t);
    const auto work = [&]() {
      for (int i = 0; i < n; ++i) {
        const Pending &p = pending[i];
        if (p.q != nullptr)
          combine_blocks<Op>(p.d, p.q);
        else
          std::memset(p.d, 0, subbmp_bytes);
      }
      n = 0;
      return true;
    };
    view_of(dst, t).each(from, to, [&](u32 s, u8 *d) {
      const u8 *q = source.at(s);
      __builtin_prefetch(d, 1);
      if (q != nullptr) __builtin_prefetch(q);
      pending[n++] = {s, d, q};
      return n < batch || work();
    });
    return work();
  }
}

// The frame of the three.  The lookups come in a fixed order (dst's first
// bit, src's last bit; then src at the first edge; then dst and src at the
// last edge), since each may give its operand a second part.
template <class Op>
int combine_values(void *dst, void *src, int start, int count, const TypeInfo &t) {
  const std::optional<BitRange> range = range_in(start, count, t);
  if (!all_given(dst, src) || !range) return -1;
  const BitRange r = *range;
  if (first_part_only(dst, t) && first_part_only(src, t)) {
    // Neither operand holds a bit from F on: the first part's share is all.
    if (const auto share = first_part_share(r, t))
      dense::combine_range(first_part(dst), first_part(src), *share, Op::word);
    return last_index(r);
  }
  int i1, i2, ignored;
  u8 *d1 = get_this_subbmp(dst, static_cast<int>(r.first), &i1, t);
  u8 *q = get_this_subbmp(src, static_cast<int>(r.last), &i2, t);
  if (i1 < 0 || i2 < 0) return -1;
  if (Op::same_value_unchanged && dst == src) return i2;
  const u32 s1 = static_cast<u32>(i1), s2 = static_cast<u32>(i2);
  if (s1 == s2) return combine_edge<Op>(dst, d1, q, r.first, r.in_slot(s1), t) ? i2 : -1;

  const u8 *q1 = get_this_subbmp(src, static_cast<int>(r.first), &ignored, t);
  if (!combine_edge<Op>(dst, d1, q1, r.first, r.in_slot(s1), t)) return -1;
  u8 *d2 = get_this_subbmp(dst, static_cast<int>(r.last), &ignored, t);
  const u8 *q2 = get_this_subbmp(src, static_cast<int>(r.last), &ignored, t);
  if (!combine_edge<Op>(dst, d2, q2, first_bit_of(s2), r.in_slot(s2), t)) return -1;
  if (!combine_middle<Op>(dst, src, s1 + 1, s2, t)) return -1;
  return i2;
}

}  // namespace

BITSLAB_SPARSE_SHARED int union_range(void *dst, void *src, int start, int count, const TypeInfo &t) {
  return combine_values<Union>(dst, src, start, count, t);
}
BITSLAB_SPARSE_SHARED int intersection_range(void *dst, void *src, int start, int count, const TypeInfo &t) {
  return combine_values<Intersection>(dst, src, start, count, t);
}
BITSLAB_SPARSE_SHARED int subtract_range(void *dst, void *src, int start, int count, const TypeInfo &t) {
  return combine_values<Subtraction>(dst, src, start, count, t);
}

}  // namespace bitslab::sparse

#define BITSLAB_SPARSE_COMBINE(T, ...)                                                                                \
  int T##_union_range(T *dst, T *src, int start, int count) { return union_range(dst, src, start, count, types::T); } \
  int T##_union(T *dst, T *src) { return union_range(dst, src, 0, static_cast<int>(types::T.N), types::T); }          \
  int T##_intersection_range(T *dst, T *src, int start, int count) {                                                  \
    return intersection_range(dst, src, start, count, types::T);                                                      \
  }                                                                                                                   \
  int T##_intersection(T *dst, T *src) {                                                                              \
    return intersection_range(dst, src, 0, static_cast<int>(types::T.N), types::T);                                   \
  }                                                                                                                   \
  int T##_subtract_range(T *dst, T *src, int start, int count) {                                                      \
    return subtract_range(dst, src, start, count, types::T);                                                          \
  }                                                                                                                   \
  int T##_subtract(T *dst, T *src) { return subtract_range(dst, src, 0, static_cast<int>(types::T.N), types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_COMBINE)
}
