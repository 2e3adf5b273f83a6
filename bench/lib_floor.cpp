// The layout floor: the in-memory layout of bitslab's specialised sparse
// types built directly, as the limit of what any implementation over that
// layout can do.  Not a peer: it counts for no "fastest".
//
// The layout, as <bitslab/sparse.h> gives it:
//   value        one malloc block: a u32 offset word, then the first part of
//                F/8 bytes holding bits 0 .. F-1
//   offset word  F/8 while the value has no second part, else the distance
//                in bytes from the value to its second part
//   second part  one malloc block: a 16-byte header (512, F, N as u32;
//                levels, 0, l1, l2 as bytes) and a table of 2^l1 native
//                pointers; with two levels each entry is a calloc'd table of
//                2^l2 pointers.  Slot s (bits 512s .. 512s + 511) is entry s
//                with one level, entry s % 2^l2 of table s / 2^l2 with two
//   sub-bitmaps  the first F/512 slots point into the first part; every
//                other present slot is a 64-byte block of its own (calloc'd
//                when a bit is set in it, malloc'd when it is copied); bit i
//                of a block is the bit 0x80 >> (i % 8) of byte i / 8
// A plain type (F = 0) gets its second part when it is made; a two-part
// type when a bit from F on is first set, or when an operation with a
// value that has one needs it.  The operations do to that layout what the
// library's do, with the same blocks allocated in the same order, but with
// no argument checks and no calls through an API: they are compiled into
// the benchmark itself.
#include <bitslab/sparse.h>

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "harness.hpp"

namespace bench {
namespace {

using u8 = unsigned char;
using u32 = uint32_t;
using u64 = uint64_t;

constexpr u32 block_bytes = 64;
constexpr std::size_t ptr_bytes = sizeof(void *);
constexpr std::size_t header_fields = 16;

// Words and pointers at any address.
u32 load_u32(const void *p) {
  u32 w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
void store_u32(void *p, u32 w) { std::memcpy(p, &w, sizeof w); }
u8 *load_pointer(const void *p) {
  u8 *q;
  std::memcpy(&q, p, sizeof q);
  return q;
}
void store_pointer(void *p, const void *q) { std::memcpy(p, &q, sizeof q); }

// Blocks are scanned a machine word at a time, read big-endian, so that a
// leading-zero count gives the lowest bit number in the word.
#if UINTPTR_MAX > 0xFFFFFFFFu
using Word = u64;
Word load_word(const u8 *p) {
  u64 w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}
u32 leading_zeros(Word w) { return static_cast<u32>(__builtin_clzll(w)); }
u32 trailing_zeros(Word w) { return static_cast<u32>(__builtin_ctzll(w)); }
#else
using Word = u32;
Word load_word(const u8 *p) { return __builtin_bswap32(load_u32(p)); }
u32 leading_zeros(Word w) { return static_cast<u32>(__builtin_clz(w)); }
u32 trailing_zeros(Word w) { return static_cast<u32>(__builtin_ctz(w)); }
#endif
constexpr u32 word_bits = 8 * sizeof(Word);

// The lowest set bit at or after `from` in the `bits` bits at p, or `bits`.
inline u32 scan_from(const u8 *p, u32 bits, u32 from) {
  u32 k = from / word_bits;
  Word w = load_word(p + sizeof(Word) * k) & (~Word{0} >> (from % word_bits));
  while (w == 0) {
    if (++k == bits / word_bits) return bits;
    w = load_word(p + sizeof(Word) * k);
  }
  return k * word_bits + leading_zeros(w);
}

// The set bits of a 64-byte block: with the popcnt instruction when the
// processor has it (both targets ask, as the library does), otherwise by
// byte sums folded once.  The choice is made once per value (count_with
// below), not per block.
inline u32 block_count_portable(const u8 *b) {
  u64 sums = 0;
  for (u32 k = 0; k < block_bytes; k += 8) {
    u64 x;
    std::memcpy(&x, b + k, 8);
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    sums += (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  }
  sums = (sums & 0x00FF00FF00FF00FFull) + ((sums >> 8) & 0x00FF00FF00FF00FFull);
  return static_cast<u32>((sums * 0x0001000100010001ull) >> 48);
}
#if defined(__POPCNT__)
const bool use_popcnt = true;
#else
const bool use_popcnt = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt"));
#endif
// Written as the instruction, so that it stays inline in code built for
// the baseline.
inline u32 block_count_popcnt(const u8 *b) {
#if defined(__x86_64__)
  u64 n = 0;
  for (u32 k = 0; k < block_bytes; k += 8) {
    u64 x, c;
    std::memcpy(&x, b + k, 8);
    __asm__("popcntq %1, %0" : "=r"(c) : "rm"(x));
    n += c;
  }
  return static_cast<u32>(n);
#else
  u32 n = 0;
  for (u32 k = 0; k < block_bytes; k += 4) {
    u32 x, c;
    std::memcpy(&x, b + k, 4);
    __asm__("popcntl %1, %0" : "=r"(c) : "rm"(x));
    n += c;
  }
  return n;
#endif
}

// Stand-ins for what is absent: a block of clear bits and a second-level
// table of null entries.
alignas(64) const u8 zero_block[block_bytes] = {};
constexpr u32 zero_table_entries = 64;
const u8 *const zero_table[zero_table_entries] = {};

// p when it is not null, else q, chosen by arithmetic rather than by a
// branch, so that the lookups of unrelated bits overlap their memory
// accesses instead of waiting on a prediction.
inline const u8 *or_else(const u8 *p, const void *q) {
  const auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(q);
  const std::uintptr_t keep = ~static_cast<std::uintptr_t>(0) * static_cast<std::uintptr_t>(a != 0);
  return reinterpret_cast<const u8 *>((a & keep) | (b & ~keep));
}

// Layout<G>: the layout of the type whose row of the type list G holds.
template <class G>
struct Layout {
  static constexpr u32 N = G::N, F = G::F, levels = G::levels, l1 = G::l1, l2 = G::l2;
  static constexpr u32 sentinel = F / 8;
  static constexpr u32 value_bytes = 4 + F / 8;
  static constexpr u32 slices = F / 512;
  static constexpr u32 slots = N / 512;
  static constexpr u32 tops = 1u << l1;
  static constexpr u32 per_table = 1u << l2;
  static_assert(levels == 1 || levels == 2, "a type with a second part");
  static_assert((levels == 1 ? l1 : l1 + l2) == __builtin_ctz(slots), "the index covers the slots");

  static u8 *first_part(u8 *v) { return v + 4; }
  static bool has_index(const u8 *v) { return load_u32(v) != sentinel; }
  // The top table, behind the header that the offset word leads to.
  static u8 *top(const u8 *v) {
    const auto d = static_cast<std::intptr_t>(static_cast<int32_t>(load_u32(v)));
    return reinterpret_cast<u8 *>(reinterpret_cast<std::uintptr_t>(v) + static_cast<std::uintptr_t>(d)) + header_fields;
  }
  static u8 *top_entry(u8 *t, u32 i) { return t + ptr_bytes * i; }

  // The sub-bitmap of slot s, or null.
  static u8 *block(u8 *t, u32 s) {
    if constexpr (levels == 1) {
      return load_pointer(top_entry(t, s));
    } else {
      u8 *tab = load_pointer(top_entry(t, s >> l2));
      return tab == nullptr ? nullptr : load_pointer(tab + ptr_bytes * (s & (per_table - 1)));
    }
  }
  // The entry of slot s, its second-level table made when missing.
  static u8 *entry_made(u8 *t, u32 s) {
    if constexpr (levels == 1) {
      return top_entry(t, s);
    } else {
      u8 *e = top_entry(t, s >> l2);
      u8 *tab = load_pointer(e);
      if (tab == nullptr) {
        tab = static_cast<u8 *>(std::calloc(per_table, ptr_bytes));
        store_pointer(e, tab);
      }
      return tab + ptr_bytes * (s & (per_table - 1));
    }
  }

  // Bit j of the result: entry j of the n (at most word_bits) entries at e
  // holds a pointer.  One pass without a branch per entry, so that a table
  // whose present entries lie at random costs no misprediction per entry.
  static Word present(const u8 *e, u32 n) {
#if defined(__SSE2__) && UINTPTR_MAX > 0xFFFFFFFFu
    // Sixteen entries a step: each entry's halves are ORed into one 32-bit
    // lane, the lanes narrowed to bytes with saturation (which keeps a
    // nonzero lane nonzero), and one compare marks the null ones.
    if (n % 16 == 0) {
      const __m128i zero = _mm_setzero_si128();
      Word absent = 0;
      for (u32 g = 0; g < n / 16; ++g) {
        __m128i lanes[4];
        for (u32 q = 0; q < 4; ++q) {
          const u8 *p = e + 128 * g + 32 * q;
          __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
          __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
          a = _mm_or_si128(a, _mm_srli_epi64(a, 32));
          b = _mm_or_si128(b, _mm_srli_epi64(b, 32));
          lanes[q] =
              _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
        }
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(lanes[0], lanes[1]), _mm_packs_epi32(lanes[2], lanes[3]));
        absent |= static_cast<Word>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) << (16 * g);
      }
      return n == word_bits ? ~absent : ~absent & ((Word{1} << n) - 1);
    }
    // Two entries a step: an entry is null when both its 32-bit halves are.
    if (n % 2 == 0) {
      const __m128i zero = _mm_setzero_si128();
      Word absent = 0;
      for (u32 k = 0; k < n / 2; ++k) {
        const __m128i z = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(e + 16 * k)), zero);
        const __m128i both = _mm_and_si128(z, _mm_shuffle_epi32(z, _MM_SHUFFLE(2, 3, 0, 1)));
        absent |= static_cast<Word>(_mm_movemask_pd(_mm_castsi128_pd(both))) << (2 * k);
      }
      return n == word_bits ? ~absent : ~absent & ((Word{1} << n) - 1);
    }
#endif
    Word m = 0;
    for (u32 j = n; j-- > 0;) m = (m << 1) | Word{load_pointer(e + ptr_bytes * j) != nullptr};
    return m;
  }
  // visit(j, pointer) for every present entry j from `from` to `to` - 1 of
  // the table at e, in ascending order, until it returns false; false then.
  template <class Visit>
  static bool each_entry(const u8 *e, u32 from, u32 to, Visit visit) {
    for (u32 base = from; base < to; base += word_bits) {
      Word m = present(e + ptr_bytes * base, to - base < word_bits ? to - base : word_bits);
      while (m != 0) {
        const u32 j = base + trailing_zeros(m);
        m &= m - 1;
        if (!visit(j, load_pointer(e + ptr_bytes * j))) return false;
      }
    }
    return true;
  }

  // visit(slot, block) for every present slot from `from` on, in ascending
  // order, until it returns false.
  template <class Visit>
  static void each_block(u8 *t, u32 from, Visit visit) {
    if constexpr (levels == 1) {
      each_entry(t, from, slots, visit);
    } else {
      const u32 first = from >> l2;
      each_entry(t, first, tops, [&](u32 i, u8 *tab) {
        return each_entry(tab, i == first ? from & (per_table - 1) : 0, per_table,
                          [&](u32 j, u8 *b) { return visit((i << l2) + j, b); });
      });
    }
  }

  // visit(slot, a, b) for every slot present in the index ta, with b the
  // block of the same slot in tb or null; the second-level tables of tb are
  // looked up once each.
  template <class Visit>
  static void each_block_beside(u8 *ta, u8 *tb, Visit visit) {
    if constexpr (levels == 1) {
      each_entry(ta, 0, slots, [&](u32 s, u8 *a) {
        visit(s, a, load_pointer(top_entry(tb, s)));
        return true;
      });
    } else {
      each_entry(ta, 0, tops, [&](u32 i, u8 *tab) {
        const u8 *other = load_pointer(top_entry(tb, i));
        return each_entry(tab, 0, per_table, [&](u32 j, u8 *a) {
          visit((i << l2) + j, a, other == nullptr ? nullptr : load_pointer(other + ptr_bytes * j));
          return true;
        });
      });
    }
  }

  // The first present slot from `from` on, its block in *b; slots when
  // there is none.  Entry by entry: in a walk the next present slot is most
  // often the next one.
  static u32 next_block(u8 *t, u32 from, const u8 **b) {
    if constexpr (levels == 1) {
      for (u32 s = from; s < slots; ++s)
        if ((*b = load_pointer(top_entry(t, s))) != nullptr) return s;
    } else {
      for (u32 s = from; s < slots; s = ((s >> l2) + 1) << l2) {
        const u8 *tab = load_pointer(top_entry(t, s >> l2));
        if (tab == nullptr) continue;
        for (u32 j = s & (per_table - 1); j < per_table; ++j)
          if ((*b = load_pointer(tab + ptr_bytes * j)) != nullptr) return (s & ~(per_table - 1)) + j;
      }
    }
    return slots;
  }

  // The second part: header, zeroed top table, and the slices' entries
  // (with their second-level tables); the offset word last.
  static u8 *build_index(u8 *v) {
    auto *h = static_cast<u8 *>(std::malloc(header_fields + ptr_bytes * tops));
    store_u32(h, 512);
    store_u32(h + 4, F);
    store_u32(h + 8, N);
    h[12] = static_cast<u8>(levels);
    h[13] = 0;
    h[14] = static_cast<u8>(l1);
    h[15] = static_cast<u8>(l2);
    u8 *t = h + header_fields;
    std::memset(t, 0, ptr_bytes * tops);
    for (u32 s = 0; s < slices; ++s) store_pointer(entry_made(t, s), first_part(v) + block_bytes * s);
    const auto d =
        static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(h) - reinterpret_cast<std::uintptr_t>(v));
    if (d < INT32_MIN || d > INT32_MAX || static_cast<u32>(d) == sentinel)
      fail("the floor's second part lies out of a distance's reach");
    store_u32(v, static_cast<u32>(d));
    return t;
  }
  static u8 *index(u8 *v) { return has_index(v) ? top(v) : build_index(v); }

  static u8 *make() {
    auto *v = static_cast<u8 *>(std::malloc(value_bytes));
    store_u32(v, sentinel);
    std::memset(first_part(v), 0, F / 8);
    if constexpr (F == 0) build_index(v);
    return v;
  }

  static void release(u8 *v) {
    if (has_index(v)) {
      u8 *t = top(v);
      const auto release_block = [](u32, u8 *b) {
        std::free(b);
        return true;
      };
      if constexpr (levels == 1) {
        each_entry(t, slices, slots, release_block);
      } else {
        each_entry(t, 0, tops, [&](u32 i, u8 *tab) {
          const u32 base = i << l2;
          each_entry(tab,
                     base >= slices              ? 0
                     : slices - base < per_table ? slices - base
                                                 : per_table,
                     per_table, release_block);
          std::free(tab);
          return true;
        });
      }
      std::free(t - header_fields);
    }
    std::free(v);
  }

  static void add(u8 *v, u32 x) {
    if (x < F) {
      first_part(v)[x >> 3] |= static_cast<u8>(0x80u >> (x & 7));
      return;
    }
    u8 *t = index(v);
    u8 *b = block(t, x >> 9);
    if (b == nullptr) {
      b = static_cast<u8 *>(std::calloc(1, block_bytes));
      store_pointer(entry_made(t, x >> 9), b);
    }
    b[(x & 511) >> 3] |= static_cast<u8>(0x80u >> (x & 7));
  }

  static void remove(u8 *v, u32 x) {
    if (x < F) {
      first_part(v)[x >> 3] &= static_cast<u8>(~(0x80u >> (x & 7)));
      return;
    }
    if (!has_index(v)) return;
    if (u8 *b = block(top(v), x >> 9)) b[(x & 511) >> 3] &= static_cast<u8>(~(0x80u >> (x & 7)));
  }

  // An absent table or block reads through a zero stand-in, so that the
  // lookups of unrelated bits need not wait on a branch.
  static bool contains(u8 *v, u32 x) {
    if (x < F) return (first_part(v)[x >> 3] >> (7 - (x & 7))) & 1;
    if (!has_index(v)) return false;
    const u8 *entry;
    u8 *t = top(v);
    if constexpr (levels == 1) {
      entry = top_entry(t, x >> 9);
    } else {
      static_assert(per_table <= zero_table_entries, "the stand-in table covers a second-level table");
      entry =
          or_else(load_pointer(top_entry(t, (x >> 9) >> l2)), zero_table) + ptr_bytes * ((x >> 9) & (per_table - 1));
    }
    const u8 *b = or_else(load_pointer(entry), zero_block);
    return (b[(x & 511) >> 3] >> (7 - (x & 7))) & 1;
  }

  // The lowest set bit at or after `from`, or -1: the search that the
  // next_bit walk repeats from the bit after the last one found.
  static int find_from(u8 *v, u32 from) {
    if (from >= N) return -1;
    if (!has_index(v)) {
      if (from >= F) return -1;
      const u32 h = scan_from(first_part(v), F, from);
      return h < F ? static_cast<int>(h) : -1;
    }
    u8 *t = top(v);
    u32 s = from >> 9;
    if (const u8 *b = block(t, s)) {
      const u32 h = scan_from(b, 512, from & 511);
      if (h < 512) return static_cast<int>((s << 9) + h);
    }
    const u8 *b;
    for (s = next_block(t, s + 1, &b); s < slots; s = next_block(t, s + 1, &b)) {
      const u32 h = scan_from(b, 512, 0);
      if (h < 512) return static_cast<int>((s << 9) + h);
    }
    return -1;
  }

  template <class Visit>
  static void for_each(u8 *v, Visit f) {
    for (int b = find_from(v, 0); b != -1; b = find_from(v, static_cast<u32>(b) + 1)) f(static_cast<uint32_t>(b));
  }

  template <class Count>
  static uint64_t count_with(u8 *v, Count block_count) {
    u64 n = 0;
    if (!has_index(v)) {
      for (u32 s = 0; s < slices; ++s) n += block_count(first_part(v) + block_bytes * s);
      return n;
    }
    each_block(top(v), 0, [&](u32, const u8 *b) {
      n += block_count(b);
      return true;
    });
    return n;
  }
  // One function a way, so that neither walk keeps the other's constants
  // in its registers.
  __attribute__((noinline)) static uint64_t count_popcnt(u8 *v) {
    return count_with(v, [](const u8 *b) { return block_count_popcnt(b); });
  }
  __attribute__((noinline)) static uint64_t count_portable(u8 *v) {
    return count_with(v, [](const u8 *b) { return block_count_portable(b); });
  }
  static uint64_t count(u8 *v) { return use_popcnt ? count_popcnt(v) : count_portable(v); }

  // Into a fresh value: the first part, then every block beyond it copied
  // in ascending order, each second-level table made before its blocks.
  static u8 *copy(u8 *src) {
    u8 *d = make();
    if (!has_index(src)) {
      std::memcpy(d, src, value_bytes);
      return d;
    }
    u8 *td = index(d);
    std::memcpy(first_part(d), first_part(src), F / 8);
    each_block(top(src), slices, [&](u32 s, const u8 *b) {
      auto *c = static_cast<u8 *>(std::malloc(block_bytes));
      std::memcpy(c, b, block_bytes);
      store_pointer(entry_made(td, s), c);
      return true;
    });
    return d;
  }

  // Word by word over 64 bytes.
  template <class Op>
  static void combine(u8 *d, const u8 *s, u32 bytes, Op op) {
    for (u32 k = 0; k < bytes; k += 8) {
      u64 a, b;
      std::memcpy(&a, d + k, 8);
      std::memcpy(&b, s + k, 8);
      a = op(a, b);
      std::memcpy(d + k, &a, 8);
    }
  }

  // Driven by the source's present blocks; a slot the destination lacks
  // gets a new block copied from the source's.
  static void unite(u8 *d, u8 *s) {
    const auto op = [](u64 a, u64 b) { return a | b; };
    if (F != 0 && !has_index(d) && !has_index(s)) {
      combine(first_part(d), first_part(s), F / 8, op);
      return;
    }
    // The source first, as the library looks it up first.
    u8 *ts = index(s), *td = index(d);
    each_block_beside(ts, td, [&](u32 slot, const u8 *b, u8 *a) {
      if (a != nullptr) {
        combine(a, b, block_bytes, op);
      } else {
        auto *c = static_cast<u8 *>(std::malloc(block_bytes));
        std::memcpy(c, b, block_bytes);
        store_pointer(entry_made(td, slot), c);
      }
    });
  }

  // Driven by the destination's present blocks; one whose source slot is
  // absent is cleared and kept.
  static void intersect(u8 *d, u8 *s) {
    const auto op = [](u64 a, u64 b) { return a & b; };
    if (F != 0 && !has_index(d) && !has_index(s)) {
      combine(first_part(d), first_part(s), F / 8, op);
      return;
    }
    u8 *ts = index(s), *td = index(d);
    each_block_beside(td, ts, [&](u32, u8 *a, const u8 *b) {
      if (b != nullptr)
        combine(a, b, block_bytes, op);
      else
        std::memset(a, 0, block_bytes);
    });
  }
};

// The rows of the type list, by name: the floor takes its geometry from the
// same list the library is generated from.
#define FLOOR_GEOMETRY(T, NB, FB, SHAPE, LEVELS, L1, L2)                    \
  struct Geometry_##T {                                                     \
    static constexpr u32 N = NB, F = FB, levels = LEVELS, l1 = L1, l2 = L2; \
    static constexpr std::size_t value_size = sizeof(::T);                  \
  };
BITSLAB_SPARSE_TYPES(FLOOR_GEOMETRY)
#undef FLOOR_GEOMETRY

template <class G>
struct Floor {
  using Y = Layout<G>;
  static_assert(G::value_size == Y::value_bytes, "the value is the offset word and the first part");
  static constexpr const char *name = "floor";
  using V = u8 *;
  static V make(uint32_t) { return Y::make(); }
  static void add(V v, uint32_t x) { Y::add(v, x); }
  static void remove(V v, uint32_t x) { Y::remove(v, x); }
  static bool contains(V v, uint32_t x) { return Y::contains(v, x); }
  template <class F>
  static void for_each(V v, F f) {
    Y::for_each(v, f);
  }
  static uint64_t count(V v) { return Y::count(v); }
  static V copy(V v) { return Y::copy(v); }
  static void unite(V d, V s) { Y::unite(d, s); }
  static void intersect(V d, V s) { Y::intersect(d, s); }
  static void release(V v) { Y::release(v); }
};

}  // namespace

void register_floor_sparse(const Data &d, const Reference &ref) {
  switch (sparse_type_for(d.universe)) {
    case SparseType::sparse262144: register_sparse<Floor<Geometry_sparse262144>>(d, ref); break;
    case SparseType::sparse1048576: register_sparse<Floor<Geometry_sparse1048576>>(d, ref); break;
    case SparseType::vni_sbmp: register_sparse<Floor<Geometry_vni_sbmp>>(d, ref); break;
    default: fail("the universe is larger than any specialised sparse type");
  }
}

}  // namespace bench
