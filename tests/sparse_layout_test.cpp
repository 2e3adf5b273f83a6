// Layout and life cycle of the thirty specialised sparse types, each test run
// over every row of the type list.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sparse_values.hpp"

namespace {

using sparse_test::Api;
using sparse_test::edge_bits;
using sparse_test::header_by_distance;
using sparse_test::is_far_word;
using sparse_test::Keeping;
using sparse_test::load32;
using sparse_test::prepare;
using sparse_test::row_name;
using sparse_test::rows_where;
using sparse_test::Shape;
using sparse_test::slot_of;
using sparse_test::Value;

// ---------------------------------------------------------------------------
// Helpers over a type's functions.

// Sets a bit through the sub-bitmap accessors, installing a block where the
// slot is absent.
void set_bit(const Api &t, void *v, int b) {
  // Starts idx at -2, a value no lookup hands back, so the check below proves that get_this wrote
  // the slot number even when it returns null for an absent slot.
  int idx = -2;
  auto *p = reinterpret_cast<unsigned char *>(t.get_this(v, b, &idx));
  // A failed ASSERT leaves this helper only; the calling test carries on, with the failure
  // recorded.
  ASSERT_EQ(idx, b >> 9);
  if (p == nullptr) {
    // The block has to come from the heap, since append takes it over for an absent slot and the
    // value frees it later. Absent slots lie beyond the first part, where a block is adopted and
    // not copied, so writing through block->data afterwards still reaches the value.
    auto *block = static_cast<subbmp *>(std::calloc(1, 64));
    ASSERT_EQ(t.append(v, b, block), b);
    p = block->data;
  }
  // Inside a value the lowest bit number is the top bit of its byte. For b = 700 the slot is 700
  // >> 9 = 1, the offset in it 188, the byte 188 >> 3 = 23 and the mask 0x80 >> 4 = 0x08.
  p[(b & 511) >> 3] |= static_cast<unsigned char>(0x80 >> (b & 7));
}

// Clears the bit but leaves its block installed, even when the block becomes all zero. The
// emptiness and purge tests depend on that to get a slot that is present yet holds nothing.
void clear_bit(const Api &t, void *v, int b) {
  int idx = -2;
  auto *p = reinterpret_cast<unsigned char *>(t.get_this(v, b, &idx));
  // An absent slot already reads as zero, so there is nothing to clear and no block is installed
  // for it.
  if (p != nullptr) p[(b & 511) >> 3] &= static_cast<unsigned char>(~(0x80 >> (b & 7)));
}

// The set bits, read through the walk over present sub-bitmaps.
std::set<int> bits_of(const Api &t, void *v) {
  // The walk returns slices of the first part whether or not they hold bits, so each block's bytes
  // are scanned here. On a plain value without an index, starting the walk at bit 0 builds one;
  // callers that check the offset word do so before calling this.
  std::set<int> out;
  int bit = 0, idx = -2;
  for (subbmp *p = t.first_non_null(v, &bit, &idx); p != nullptr; p = t.next_non_null(v, &bit, &idx)) {
    // The walk reports the first bit of the slot it found, not the bit it was started from.
    EXPECT_EQ(bit, idx * 512);
    for (int j = 0; j < 64; ++j)
      if (p->data[j] != 0)
        for (int k = 0; k < 8; ++k)
          if (p->data[j] & (0x80 >> k)) out.insert(bit + 8 * j + k);
  }
  // The end of the walk is signalled through both outputs as well as by the null pointer.
  EXPECT_EQ(bit, -1);
  EXPECT_EQ(idx, -1);
  return out;
}

// Builds the byte array that to_bitarray should produce for these bits. Arrays number bits from
// the low end of a byte, the reverse of the order inside a value: bit 3 is 0x08 here but 0x10 in a
// sub-bitmap. Bits past len are dropped, and bytes without bits stay zero.
std::vector<unsigned char> array_of(const std::set<int> &bits, size_t len) {
  std::vector<unsigned char> a(len);
  for (int b : bits)
    if (static_cast<size_t>(b) / 8 < len) a[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  return a;
}

// Keeps the bits under an exclusive end. This models both a load from a short array and the loss
// of the second part, where the end is F.
std::set<int> below(const std::set<int> &bits, int64_t end) {
  std::set<int> out;
  for (int b : bits)
    if (b < end) out.insert(b);
  return out;
}

// Bits of the same slot collapse into one entry, so the size of the result is the number of slots
// that hold bits, as count_non_empty should report it.
std::set<int> slots_of(const std::set<int> &bits) {
  std::set<int> out;
  for (int b : bits) out.insert(b >> 9);
  return out;
}

// Draws count bits in equal shares from the type's edge bits, its whole range, and the
// neighbourhood of F where the storage changes. Repeats collapse in the set, so the result may
// hold fewer than count bits, though at least one when count is positive.
std::set<int> random_bits(const Api &t, std::mt19937 &rng, int count) {
  std::set<int> out;
  const std::vector<int> edges = edge_bits(t);
  std::uniform_int_distribution<int> any(0, static_cast<int>(t.N) - 1);
  // Caps the window at the type's end. The sum is taken in 64 bits so that it can't wrap before
  // std::min compares it.
  const int near_end = static_cast<int>(std::min<int64_t>(t.N, int64_t{t.F} + 4096));
  // The distribution includes both of its bounds, hence the -1. With F = 512 and N = 1024 the
  // window is 0 .. 1023; for a larger F it starts 1024 bits below F.
  std::uniform_int_distribution<int> near_f(static_cast<int>(t.F > 1024 ? t.F - 1024 : 0), near_end - 1);
  for (int i = 0; i < count; ++i) {
    switch (rng() % 3) {
      case 0: out.insert(edges[rng() % edges.size()]); break;
      case 1: out.insert(any(rng)); break;
      default: out.insert(near_f(rng)); break;
    }
  }
  return out;
}

// The fixture supplies t, the function table of the row under test, which the TEST_P bodies below
// use without declaring it.
class SparseType : public sparse_test::PerType {};

// The rows a behaviour applies to.
class SparseWithFirstPart : public SparseType {};
// googletest binds parameters to a suite by its fixture class, so each subset of rows needs a
// class of its own, even an empty one. The filters below then decide which rows run.
class SparseWithIndex : public SparseType {};
class SparseTwoLevel : public SparseType {};

INSTANTIATE_TEST_SUITE_P(AllTypes, SparseType, ::testing::ValuesIn(sparse_test::all_types()), row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, SparseWithFirstPart,
                         ::testing::ValuesIn(rows_where([](const Api &a) { return a.F > 0; })), row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, SparseWithIndex,
                         ::testing::ValuesIn(rows_where([](const Api &a) { return a.shape != Shape::dense_only; })),
                         row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, SparseTwoLevel,
                         ::testing::ValuesIn(rows_where([](const Api &a) { return a.levels == 2; })), row_name);

// ---------------------------------------------------------------------------
// Layout.

TEST_P(SparseType, ConstantsAndRounding) {
  EXPECT_EQ(t.numbits(), t.N);
  // A value is a four-byte offset word followed by the first part's bits: with F = 512 that is 4 +
  // 64 = 68 bytes, with F = 0 just the word.
  EXPECT_EQ(t.size, 4 + t.F / 8);
  // The rows fit truncating division: down is x / 3, and up is 2x / 3 plus one when x isn't a
  // multiple of three. For 7, 14 / 3 gives 4 and up is 5; for -4, -8 / 3 gives -2 and up is -1.
  // INT_MAX and INT_MIN show that doubling x must not overflow.
  struct {
    int x, up, down;
  } cases[] = {{0, 0, 0},
               {1, 1, 0},
               {2, 2, 0},
               {3, 2, 1},
               {7, 5, 2},
               {8, 6, 2},
               {10, 7, 3},
               {11, 8, 3},
               {15, 10, 5},
               {-1, 1, 0},
               {-2, 0, 0},
               {-4, -1, -1},
               {INT_MAX, 1431655765, 715827882},
               {INT_MIN, -1431655764, -715827882}};
  for (const auto &c : cases) {
    EXPECT_EQ(t.round_up(c.x), c.up) << c.x;
    EXPECT_EQ(t.round_down(c.x), c.down) << c.x;
  }
}

// The header each shape builds, its slices pointing into the value, and the
// offset word as the distance to it.
TEST_P(SparseType, SecondPartLayout) {
  void *v = t.make();
  auto *bytes = static_cast<unsigned char *>(v);
  if (t.shape == Shape::plain_sparse) {
    // A plain value from new already has its index, so the offset word is no longer 0, its mark
    // for "no second part".
    EXPECT_NE(load32(v), 0u);
  } else {
    // The other shapes start with the mark in the word and an all-zero first part; nothing is
    // allocated beyond the value itself.
    EXPECT_EQ(load32(v), t.sentinel());
    for (uint32_t i = 0; i < t.F / 8; ++i) ASSERT_EQ(bytes[4 + i], 0) << i;
  }
  sparse_second_part *h = t.expand(v);
  // A type that is all first part has nothing to expand. Both creating calls return null and the
  // word keeps its mark.
  if (t.shape == Shape::dense_only) {
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(t.set_offset(v), nullptr);
    EXPECT_EQ(load32(v), t.sentinel());
    t.del(v);
    return;
  }
  ASSERT_NE(h, nullptr);
  // The word gives the header's position only when the header is near enough for a 32-bit
  // distance. A far word is another form of entry, so the distance check is skipped for it.
  if (!is_far_word(load32(v))) EXPECT_EQ(reinterpret_cast<unsigned char *>(h), header_by_distance(v));
  // The word must differ from the mark in the opposite byte order too, not just as it is loaded.
  EXPECT_NE(__builtin_bswap32(load32(v)), t.sentinel());
  EXPECT_EQ(h->subbmp_bits, 512u);
  EXPECT_EQ(h->first_part_bits, t.F);
  EXPECT_EQ(h->numbits, t.N);
  EXPECT_EQ(h->levels, t.levels);
  EXPECT_EQ(h->reserved, 0);
  EXPECT_EQ(h->l1_bits, t.l1);
  EXPECT_EQ(h->l2_bits, t.l2);
  int tables = 0;
  for (uint32_t top = 0; top < (1u << t.l1); ++top) {
    if (t.levels == 2) {
      // A second-level table exists from the start just where it has slices to point at. With K =
      // 64 and eight entries a table, tops 0 .. 7 have tables and top 8, whose first slot is 64,
      // has none.
      bool covers_slices = (top << t.l2) < t.K();
      EXPECT_EQ(h->table[top] != nullptr, covers_slices) << top;
      tables += h->table[top] != nullptr;
    }
  }
  // Number of tables rounded up: K = 64 with eight entries gives (64 + 7) >> 3 = 8, and K = 16
  // with 32 entries gives (16 + 31) >> 5 = 1, a table that slices fill only in part.
  EXPECT_EQ(tables, t.levels == 2 ? static_cast<int>((t.K() + (1u << t.l2) - 1) >> t.l2) : 0);
  // Slots below K point into the value itself, 64 bytes apart after the word, so they are not
  // separate blocks. The slots after them start out null.
  for (uint32_t s = 0; s < t.slots(); ++s) ASSERT_EQ(slot_of(h, s), s < t.K() ? bytes + 4 + 64 * s : nullptr) << s;

  // Expanding again returns the same header. set_offset returns null when a second part already
  // exists, and the header stays where it was.
  EXPECT_EQ(t.expand(v), h);
  EXPECT_EQ(t.set_offset(v), nullptr);
  EXPECT_EQ(t.expand(v), h);
  t.del(v);
}

// ---------------------------------------------------------------------------
// Which calls create a second part.

struct CreationCase {
  const char *what;
  // Expected outcome for each shape on a value that starts without a second part. A dense_only
  // type has no column because the test expects no creation from it in any case.
  bool two_part_creates;
  bool plain_creates;
  // Runs the call on a value still owned by the test. Whatever else the operation allocates it
  // must release itself, unless the value adopted it.
  std::function<void(const Api &, void *v)> op;
};

const std::vector<CreationCase> &creation_cases() {
  static const std::vector<CreationCase> cases = {
      {"get_this_subbmp(0)", false, true,
       [](const Api &t, void *v) {
         // Bit 0 lies in the first part of a two-part value and is answered in place. A plain
         // value has no first part, so even bit 0 needs the index.
         int i;
         t.get_this(v, 0, &i);
       }},
      {"get_this_subbmp(F)", true, true,
       [](const Api &t, void *v) {
         int i;
         // With F equal to N there is no bit past the first part, so the call is skipped for such
         // a type.
         if (t.F < t.N) t.get_this(v, static_cast<int>(t.F), &i);
       }},
      {"get_this_subbmp(N)", false, false,
       [](const Api &t, void *v) {
         int i;
         // N is the first bit out of range, and a refused argument must not create anything.
         t.get_this(v, static_cast<int>(t.N), &i);
       }},
      {"get_first_subbmp(0)", true, true,
       [](const Api &t, void *v) {
         int i;
         // Unlike get_this for bit 0, this walk covers absent slots too, so it needs the index
         // from its first step, even where slot 0 is in the first part.
         t.get_first(v, 0, &i);
       }},
      {"get_next_subbmp(0)", true, true,
       [](const Api &t, void *v) {
         int i;
         t.get_next(v, 0, &i);
       }},
      {"non-null walk", false, true,
       [](const Api &t, void *v) {
         // Two starts, one at bit 0 and one past the first part. On a two-part value the first
         // finds a slice and the second returns null, neither building an index. b is set again
         // because the first call overwrote it.
         int b = 0, i;
         t.first_non_null(v, &b, &i);
         b = static_cast<int>(t.F < t.N ? t.F : 0);
         t.first_non_null(v, &b, &i);
       }},
      {"append_subbmp(0)", false, true,
       [](const Api &t, void *v) {
         // Comes from the heap because a plain value adopts it and frees it with the rest. A
         // two-part value copies it instead, which leaves it to this function.
         auto *block = static_cast<subbmp *>(std::calloc(1, 64));
         t.append(v, 0, block);
         if (t.F > 0) std::free(block);  // copied into the first part
       }},
      {"append_subbmp(-1)", false, false,
       [](const Api &t, void *v) {
         // A block on the stack will do, since a refused append doesn't keep it.
         subbmp block{};
         t.append(v, -1, &block);
       }},
      {"to_bitarray(NULL, 0)", true, true, [](const Api &t, void *v) { t.to_bitarray(v, nullptr, 0); }},
      {"from_bitarray(NULL, 0)", true, true, [](const Api &t, void *v) { t.from_bitarray(v, nullptr, 0); }},
      {"count_non_empty_subbmps", true, true, [](const Api &t, void *v) { t.count_non_empty(v); }},
      {"clear", false, true, [](const Api &t, void *v) { t.clear(v); }},
      {"bitcount", false, false, [](const Api &t, void *v) { t.bitcount(v); }},
      {"is_second_part_empty", false, false, [](const Api &t, void *v) { t.is_second_part_empty(v); }},
      {"delete_second_part", false, false, [](const Api &t, void *v) { t.delete_second_part(v); }},
      {"equal / is_second_part_equal with a value without one", false, false,
       [](const Api &t, void *v) {
         // The second operand lives in a vector and is not deleted. That works because none of
         // these comparisons gives it a second part, which would otherwise leak.
         std::vector<unsigned char> other(t.value_bytes());
         prepare(t, other.data());
         t.equal(v, other.data());
         t.is_first_part_equal(v, other.data());
         t.is_second_part_equal(v, other.data());
       }},
      {"equal with a value that has one", false, false,
       [](const Api &t, void *v) {
         // Compares in both orders, since the operand without a second part may be on either side,
         // and must still not be given one.
         void *other = t.make();
         t.expand(other);
         t.equal(v, other);
         t.equal(other, v);
         t.del(other);
       }},
      {"is_second_part_equal with a value that has one", true, true,
       [](const Api &t, void *v) {
         // Unlike equal, this comparison expands the first operand when the second has a second
         // part, even an empty one.
         void *other = t.make();
         t.expand(other);
         t.is_second_part_equal(v, other);
         t.del(other);
       }},
      {"copy from a value that has one", true, true,
       [](const Api &t, void *v) {
         // The source's second part is empty here, so its mere presence is enough for the copy to
         // build one in the destination.
         void *other = t.make();
         t.expand(other);
         t.copy(v, other);
         t.del(other);
       }},
      {"copy from a value without one", false, false,
       [](const Api &t, void *v) {
         // With no second part in the source there is nothing to build: a destination without one
         // stays that way.
         std::vector<unsigned char> other(t.value_bytes());
         prepare(t, other.data());
         t.copy(v, other.data());
       }},
  };
  return cases;
}

TEST_P(SparseType, WhichCallsCreateTheSecondPart) {
  for (const CreationCase &c : creation_cases()) {
    SCOPED_TRACE(c.what);
    // A two-part value from new, a plain one as init leaves it (offset 0).
    void *v = std::malloc(t.value_bytes());
    prepare(t, v);
    c.op(t, v);
    bool expected = t.shape == Shape::two_part_sparse ? c.two_part_creates
                    : t.shape == Shape::plain_sparse  ? c.plain_creates
                                                      : false;
    // The word leaving its mark is the sign of creation, whatever the value's shape.
    EXPECT_EQ(load32(v) != t.sentinel(), expected);
    // The storage came from malloc here, so del has to release values through the same heap.
    t.del(v);
  }
}

// ---------------------------------------------------------------------------
// Sub-bitmap lookup, the two walks and installation.

TEST_P(SparseType, LookupsRefuseBadArguments) {
  void *v = std::malloc(t.value_bytes());
  prepare(t, v);
  // Covers just below the range, the first bit past it and both extremes of int.
  for (int bad : {-1, static_cast<int>(t.N), INT_MAX, INT_MIN}) {
    // idx is reset to 7 before each call so that the -1 is seen to be written by that call and not
    // left by the one before.
    int idx = 7, bit = bad;
    EXPECT_EQ(t.get_this(v, bad, &idx), nullptr);
    EXPECT_EQ(idx, -1);
    idx = 7;
    EXPECT_EQ(t.get_first(v, bad, &idx), nullptr);
    EXPECT_EQ(idx, -1);
    idx = 7;
    EXPECT_EQ(t.first_non_null(v, &bit, &idx), nullptr);
    EXPECT_EQ(bit, -1);
    EXPECT_EQ(idx, -1);
    subbmp block{};
    EXPECT_EQ(t.append(v, bad, &block), -1);
  }
  // The stepping calls are tried with INT_MAX alone, where adding a slot's 512 bits would overflow
  // int. Small negative positions are no error for them: they restart the walk at slot 0.
  int idx = 7, bit = INT_MAX;
  EXPECT_EQ(t.get_next(v, INT_MAX, &idx), nullptr);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(t.next_non_null(v, &bit, &idx), nullptr);
  EXPECT_EQ(bit, -1);
  // A null block is refused even at a valid bit.
  EXPECT_EQ(t.append(v, 0, nullptr), -1);
  EXPECT_EQ(t.get_this(nullptr, 0, &idx), nullptr);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(load32(v), t.sentinel()) << "refused calls create nothing";
  t.del(v);

  // A null value: the error result, or nothing at all where there is none.
  EXPECT_EQ(t.bitcount(nullptr), -1);
  EXPECT_EQ(t.count_non_empty(nullptr), -1);
  EXPECT_EQ(t.clear(nullptr), -1);
  EXPECT_EQ(t.is_first_part_equal(nullptr, nullptr), -1);
  EXPECT_EQ(t.is_second_part_empty(nullptr), -1);
  EXPECT_EQ(t.is_second_part_equal(nullptr, nullptr), -1);
  EXPECT_EQ(t.expand(nullptr), nullptr);
  EXPECT_EQ(t.set_offset(nullptr), nullptr);
  // The functions below return nothing, so the test can only look for side effects: the array
  // passed with a null value must be left as it was.
  unsigned char bytes[4] = {1, 2, 3, 4};
  t.to_bitarray(nullptr, bytes, 4);
  t.from_bitarray(nullptr, bytes, 4);
  t.init(nullptr);
  EXPECT_EQ(bytes[0], 1);
}

TEST_P(SparseType, SlotWalkVisitsEverySlot) {
  void *v = t.make();
  int idx = -2;
  // For a shape with an index this first step creates the second part, so the bit set below lands
  // in a structure the walk is already using.
  subbmp *p = t.get_first(v, 0, &idx);
  if (t.shape == Shape::dense_only) {
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(t.get_next(v, 0, &idx), nullptr);
    EXPECT_EQ(idx, -1);
    t.del(v);
    return;
  }
  // Installs one block in the last slot, so the walk has a present slot at its very end.
  set_bit(t, v, static_cast<int>(t.N) - 1);
  uint32_t visited = 0, present = 0;
  // The loop ends on idx, not on p: an absent slot gives a null pointer with a valid idx. Stopping
  // at null would end the walk at the first gap.
  for (; idx != -1; p = t.get_next(v, idx * 512, &idx)) {
    ASSERT_EQ(static_cast<uint32_t>(idx), visited);
    ++visited;
    present += p != nullptr;
    if (static_cast<uint32_t>(idx) < t.K())
      EXPECT_EQ(reinterpret_cast<unsigned char *>(p), static_cast<unsigned char *>(v) + 4 + 64 * idx);
  }
  EXPECT_EQ(visited, t.slots());
  // The K slices of the first part plus the one block installed above. For N = 1024 and F = 512
  // both slots are present.
  EXPECT_EQ(present, t.K() + 1);
  // A walk continued past its end starts again at slot 0.
  p = t.get_next(v, -512, &idx);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(p), t.K() > 0 ? static_cast<unsigned char *>(v) + 4 : nullptr);
  t.del(v);
}

TEST_P(SparseWithFirstPart, LookupsAndWalkBelowF) {
  void *v = t.make();
  auto *bytes = static_cast<unsigned char *>(v);
  int idx = -2;
  const int last_first = static_cast<int>(t.F) - 1;
  EXPECT_EQ(reinterpret_cast<unsigned char *>(t.get_this(v, last_first, &idx)), bytes + 4 + 64 * (last_first >> 9));
  EXPECT_EQ(idx, last_first >> 9);
  // Starts inside the slot, so that the lookup has to move bit back to the slot's first bit. With
  // F = 512 it starts at 508 and ends at 0.
  int bit = last_first - 3;
  EXPECT_EQ(reinterpret_cast<unsigned char *>(t.first_non_null(v, &bit, &idx)), bytes + 4 + 64 * (last_first >> 9));
  EXPECT_EQ(bit, (last_first >> 9) * 512);
  if (t.F < t.N) {
    bit = static_cast<int>(t.F);
    // Without a second part the walk past F is over at once and, as the check of the word below
    // shows, builds nothing.
    EXPECT_EQ(t.first_non_null(v, &bit, &idx), nullptr);
    EXPECT_EQ(bit, -1);
    EXPECT_EQ(idx, -1);
  }
  EXPECT_EQ(load32(v), t.sentinel());
  // The same addresses once the value has a second part.
  if (t.F < t.N) {
    set_bit(t, v, static_cast<int>(t.N) - 1);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(t.get_this(v, last_first, &idx)), bytes + 4 + 64 * (last_first >> 9));
    // The start is in the last slice, and the block just installed is the one thing present after
    // it. The next step must therefore skip every absent slot and land in the last one.
    bit = last_first;
    t.first_non_null(v, &bit, &idx);
    EXPECT_NE(t.next_non_null(v, &bit, &idx), nullptr);
    EXPECT_EQ(idx, static_cast<int>(t.slots()) - 1);
  }
  t.del(v);
}

TEST_P(SparseType, AppendCopiesIntoTheFirstPartAndAdoptsBeyond) {
  void *v = t.make();
  auto *bytes = static_cast<unsigned char *>(v);
  subbmp pattern;
  // The values j * 7 + 1, cut to a byte, are all different and nonzero for 64 positions, so a
  // shifted or partial copy shows up in the comparison.
  for (int j = 0; j < 64; ++j) pattern.data[j] = static_cast<unsigned char>(j * 7 + 1);
  if (t.F > 0) {
    const int bit = static_cast<int>(t.F) - 5;
    // append returns the bit it was given rather than the slot's start, while the block replaces
    // the whole slot, whatever the bit's place in it.
    EXPECT_EQ(t.append(v, bit, &pattern), bit);  // a stack block: copied, never kept
    EXPECT_EQ(std::memcmp(bytes + 4 + 64 * (bit >> 9), pattern.data, 64), 0);
    EXPECT_EQ(load32(v), t.sentinel());
  }
  if (t.F < t.N) {
    const int bit = static_cast<int>(t.N) - 500;  // the last slot, beyond the first part
    // Both blocks pass to the value, which frees them, so they come from malloc and the test does
    // not free them.
    auto *a = static_cast<subbmp *>(std::malloc(64));
    auto *b = static_cast<subbmp *>(std::malloc(64));
    *a = pattern;
    *b = subbmp{};
    EXPECT_EQ(t.append(v, bit, a), bit);
    int idx;
    EXPECT_EQ(t.get_this(v, bit, &idx), a);
    // Installing the pointer already in the slot must not count as a replacement. Freeing the old
    // block there would leave the slot pointing at released memory.
    EXPECT_EQ(t.append(v, bit, a), bit) << "the installed block again changes nothing";
    EXPECT_EQ(t.get_this(v, bit, &idx), a);
    // bit + 1 falls in the same slot, N - 512 .. N - 1, so b takes a's place. From here on a must
    // not be touched.
    EXPECT_EQ(t.append(v, bit + 1, b), bit + 1) << "replacing frees the old block";
    EXPECT_EQ(t.get_this(v, bit, &idx), b);
    int pattern_bits = 0;
    for (unsigned char c : pattern.data) pattern_bits += __builtin_popcount(c);
    // The slot beyond the first part now holds the zero block b, so what is left to count is the
    // pattern copied into the first part, if the type has one.
    EXPECT_EQ(t.bitcount(v), t.F > 0 ? pattern_bits : 0);
  }
  t.del(v);
}

TEST_P(SparseTwoLevel, IsSubbmpEmpty) {
  void *v = t.make();
  const int per = 1 << t.l2;
  // A slot number splits into a top index and an entry. With K = 64 and eight entries a table,
  // slot 67 is top 8, entry 3.
  const int slot = static_cast<int>(t.K()) + 3;  // beyond the first part
  EXPECT_EQ(t.is_subbmp_empty(v, slot / per, slot % per), 1);
  EXPECT_NE(load32(v), t.sentinel()) << "creates the second part";
  // The last pair of indices the table allows; a second-level table that doesn't exist counts as
  // empty.
  EXPECT_EQ(t.is_subbmp_empty(v, (1 << t.l1) - 1, per - 1), 1);
  set_bit(t, v, slot * 512 + 4);
  EXPECT_EQ(t.is_subbmp_empty(v, slot / per, slot % per), 0);
  // The block stays installed, so the next result depends on its content and not on the slot being
  // present.
  clear_bit(t, v, slot * 512 + 4);
  EXPECT_EQ(t.is_subbmp_empty(v, slot / per, slot % per), 1) << "present and all zero";
  if (t.F > 0) {
    EXPECT_EQ(t.is_subbmp_empty(v, 0, 0), 1);
    set_bit(t, v, 3);
    EXPECT_EQ(t.is_subbmp_empty(v, 0, 0), 0) << "a slice is read in place";
  }
  t.del(v);
}

// ---------------------------------------------------------------------------
// The model: bits set at random near the path changes, checked through the
// walk, the byte arrays, copy, equal, bitcount, purge, release and clear.

TEST_P(SparseType, ModelThroughArraysCopyAndRelease) {
  // Seeding from N and F repeats the same sequence on each run of a type while types differ among
  // themselves. The product may wrap, which is well defined for unsigned values.
  std::mt19937 rng(t.N ^ (t.F * 2654435761u));
  const int rounds = t.N > 1048576 ? 2 : 5;
  const size_t full = t.N / 8;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const std::set<int> model = random_bits(t, rng, 1 + static_cast<int>(rng() % 40));
    void *v = t.make();
    for (int b : model) set_bit(t, v, b);
    ASSERT_EQ(bits_of(t, v), model);
    EXPECT_EQ(t.bitcount(v), static_cast<int>(model.size()));
    // The set is ordered, so its last element is the highest bit and decides alone whether the
    // second part holds anything.
    const bool beyond = !model.empty() && static_cast<uint32_t>(*model.rbegin()) >= t.F;
    EXPECT_EQ(t.is_second_part_empty(v), beyond ? 0 : 1);

    // Lengths on both sides of the storage change: one byte past the first part, then 70 bytes
    // past it, which ends six bytes into a second slot. The full size, five bytes more and a
    // random prefix follow.
    std::vector<size_t> lengths = {1, t.F / 8 + 1, t.F / 8 + 70, full, full + 5, 1 + rng() % full};
    if (t.F > 0) lengths.push_back(t.F / 8);
    for (size_t len : lengths) {
      SCOPED_TRACE(len);
      // The filler makes any byte that to_bitarray leaves unwritten visible, including those past
      // the type's own size, which must become zero.
      std::vector<unsigned char> out(len, 0xA5);
      t.to_bitarray(v, out.data(), static_cast<int>(len));
      ASSERT_EQ(out, array_of(model, len));
      // The target starts with bits at both ends, so the check proves that a load replaces the
      // whole value: what lies past len is cleared, not kept.
      void *w = t.make();
      set_bit(t, w, static_cast<int>(t.N) - 2);
      set_bit(t, w, 5);
      t.from_bitarray(w, out.data(), static_cast<int>(len));
      // A load covers 8 * len bits at most and stops at the type's size, so a prefix holding the
      // whole model gives a value equal to v.
      const std::set<int> loaded = below(model, 8 * static_cast<int64_t>(std::min(len, full)));
      EXPECT_EQ(bits_of(t, w), loaded);
      EXPECT_EQ(t.bitcount(w), static_cast<int>(loaded.size()));
      EXPECT_EQ(t.equal(w, v), loaded == model ? 1 : 0);
      EXPECT_EQ(t.equal(v, w), loaded == model ? 1 : 0);
      t.del(w);
    }

    // The destination begins with bits of its own, in the first slot and the last but one. They
    // must be gone after the copy unless the model has them.
    void *c = t.make();
    set_bit(t, c, 7);
    set_bit(t, c, static_cast<int>(t.N) - 600);
    t.copy(c, v);
    EXPECT_EQ(bits_of(t, c), model);
    EXPECT_EQ(t.equal(c, v), 1);
    EXPECT_EQ(t.equal(v, c), 1);
    EXPECT_EQ(t.is_second_part_equal(c, v), 1);
    // Copying a value onto itself must leave it whole. Releasing the destination's blocks before
    // reading the source would lose them here.
    t.copy(v, v);
    EXPECT_EQ(bits_of(t, v), model);
    if (!model.empty()) {
      const int b = *std::next(model.begin(), static_cast<long>(rng() % model.size()));
      // Clearing may leave an all-zero block in c, and equal still has to see the difference from
      // either side.
      clear_bit(t, c, b);
      EXPECT_EQ(t.equal(c, v), 0) << b;
      EXPECT_EQ(t.equal(v, c), 0) << b;
      // Comparing first parts notices the change just when the cleared bit lies below F.
      EXPECT_EQ(t.is_first_part_equal(c, v), static_cast<uint32_t>(b) < t.F ? 0 : 1);
      // Puts the bit back, because the checks below treat c as a full copy of the model.
      set_bit(t, c, b);
    }

    // The purge counts the slots that hold bits and keeps every bit.
    if (t.shape == Shape::dense_only) {
      EXPECT_EQ(t.count_non_empty(c), -1);
    } else {
      EXPECT_EQ(t.count_non_empty(c), static_cast<int>(slots_of(model).size()));
      // The second call runs after the first has purged the empty blocks, and must arrive at the
      // same count.
      EXPECT_EQ(t.count_non_empty(c), static_cast<int>(slots_of(model).size()));
      EXPECT_EQ(bits_of(t, c), model);
    }

    // Drops what lies at F and above and keeps the first part. The word is checked before bits_of,
    // whose walk would build a new index in a plain value.
    t.delete_second_part(v);
    EXPECT_EQ(load32(v), t.sentinel());
    const std::set<int> first = below(model, t.F);
    EXPECT_EQ(bits_of(t, v), first);
    EXPECT_EQ(t.bitcount(v), static_cast<int>(first.size()));
    // Equality goes by bits: v without a second part equals c exactly when the model had nothing
    // past F.
    EXPECT_EQ(t.equal(v, c), first == model ? 1 : 0);

    // On success clear returns the number of the last slot, so 1 for a type with two slots. This
    // holds for dense_only types as well.
    EXPECT_EQ(t.clear(c), static_cast<int>(t.slots()) - 1);
    EXPECT_EQ(t.bitcount(c), 0);
    EXPECT_EQ(t.is_second_part_empty(c), 1);
    t.del(v);
    t.del(c);
  }
}

// Random operations on two values of the type, each checked against its
// model after every step.
TEST_P(SparseType, RandomOperationsAgainstAModel) {
  std::mt19937 rng(t.N * 31 + t.F);
  // The two values start in different states, one from new and one without an index, so operations
  // meet both. Each is matched by the set with the same number.
  void *val[2] = {t.make(), std::malloc(t.value_bytes())};
  prepare(t, val[1]);  // as init leaves it: a plain value without its index
  std::set<int> model[2];
  const size_t full = t.N / 8;
  // Limits most arrays to 40 slots past the first part, which keeps the steps short for the large
  // types.
  const size_t short_cap = std::min<size_t>(full, t.F / 8 + 64 * 40);
  for (int step = 0; step < 60; ++step) {
    const int i = static_cast<int>(rng() % 2), j = 1 - i;
    void *a = val[i], *b = val[j];
    std::set<int> &ma = model[i], &mb = model[j];
    const unsigned op = rng() % 8;
    SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op << " on " << i);
    switch (op) {
      case 0:
      case 1:
        // Adding has two of the eight op numbers, which offsets the operations that remove bits.
        for (int bit : random_bits(t, rng, 1 + static_cast<int>(rng() % 6))) {
          set_bit(t, a, bit);
          ma.insert(bit);
        }
        break;
      case 2:
        // Clears up to four bits through clear_bit, so later steps also meet blocks that are
        // present but all zero.
        for (int n = 0; n < 4 && !ma.empty(); ++n) {
          const int bit = *std::next(ma.begin(), static_cast<long>(rng() % ma.size()));
          clear_bit(t, a, bit);
          ma.erase(bit);
        }
        break;
      case 3: {
        // Through a byte array of a prefix of the other value.
        const size_t len = rng() % 8 == 0 ? full + rng() % 3 : 1 + rng() % short_cap;
        // One length in eight is the full size or up to two bytes more, the rest are prefixes. The
        // load replaces a entirely, so its model becomes the other's bits below the cut.
        std::vector<unsigned char> bytes(len);
        t.to_bitarray(b, bytes.data(), static_cast<int>(len));
        ASSERT_EQ(bytes, array_of(mb, len));
        t.from_bitarray(a, bytes.data(), static_cast<int>(len));
        ma = below(mb, 8 * static_cast<int64_t>(std::min(len, full)));
        break;
      }
      case 4:
        t.copy(a, b);
        ma = mb;
        break;
      case 5:
        // The model loses its bits from F upwards. For a plain value that is all of them.
        t.delete_second_part(a);
        ma = below(ma, t.F);
        break;
      case 6:
        EXPECT_EQ(t.clear(a), static_cast<int>(t.slots()) - 1);
        ma.clear();
        break;
      default:
        // Only blocks without bits may be purged, so the model stays as it is and the common
        // checks below confirm it.
        EXPECT_EQ(t.count_non_empty(a), t.shape == Shape::dense_only ? -1 : static_cast<int>(slots_of(ma).size()));
        break;
    }
    // Reading a back also leaves a plain value with an index, so calls on values lacking one
    // happen mainly right after a release.
    ASSERT_EQ(bits_of(t, a), ma);
    EXPECT_EQ(t.bitcount(a), static_cast<int>(ma.size()));
    // The second part counts as empty when filtering by F removes nothing from the model, even if
    // blocks are still installed.
    EXPECT_EQ(t.is_second_part_empty(a), below(ma, t.F) == ma ? 1 : 0);
    EXPECT_EQ(t.equal(a, b), ma == mb ? 1 : 0);
    EXPECT_EQ(t.equal(b, a), ma == mb ? 1 : 0);
  }
  t.del(val[0]);
  t.del(val[1]);
}

// Whole-value walks read table entries 32 at a time: blocks at the edges of
// those groups, of second-level tables and of the type are counted, copied,
// dropped by a copy and released like any other.
TEST_P(SparseWithIndex, WalksOverEntryGroupEdges) {
  std::set<int> edges;
  // With one level the single table has an entry for each slot, so its edge is the end of the
  // type. The slots at or past that end are filtered out below.
  const int64_t per_table = t.levels == 2 ? int64_t{1} << t.l2 : int64_t{t.slots()};
  for (int64_t slot :
       {int64_t{31}, int64_t{32}, int64_t{33}, int64_t{63}, int64_t{64}, int64_t{95}, per_table - 1, per_table,
        per_table + 31, per_table + 32, int64_t{t.slots()} - 33, int64_t{t.slots()} - 32, int64_t{t.slots()} - 1})
    if (slot >= t.F / 512 && slot < t.slots()) {
      // The first and the last bit of each slot, so that a block read short at either end changes
      // the count.
      edges.insert(static_cast<int>(slot * 512));
      edges.insert(static_cast<int>(slot * 512 + 511));
    }
  void *a = t.make(), *b = t.make(), *c = t.make();
  for (int bit : edges) set_bit(t, a, bit);
  // The slot list contains the type's last slot, so this is bit N - 1.
  const int lone = *edges.rbegin();
  set_bit(t, c, lone);
  EXPECT_EQ(t.bitcount(a), static_cast<int>(edges.size()));
  t.copy(b, a);
  EXPECT_EQ(bits_of(t, b), edges);
  EXPECT_EQ(t.bitcount(b), static_cast<int>(edges.size()));
  EXPECT_EQ(t.equal(a, b), 1);
  // Copying a value of one block over it drops every other block.
  t.copy(b, c);
  EXPECT_EQ(bits_of(t, b), (std::set<int>{lone}));
  EXPECT_EQ(t.bitcount(b), 1);
  // The reverse case: a destination with a single block has to gain all the others.
  t.copy(c, a);
  EXPECT_EQ(t.equal(a, c), 1);
  t.del(a);
  t.del(b);
  t.del(c);
}

// Copy from a value without a second part releases the destination's.
TEST_P(SparseType, CopyFromAValueWithoutSecondPart) {
  std::vector<unsigned char> src(t.value_bytes());
  prepare(t, src.data());
  if (t.F > 0) src[4] = 0x81;  // bits 0 and 7
  // The destination holds bits the source lacks. For a type with a first part of at least 101
  // bits, bit 100 is there and has to be overwritten, not just left behind when the second part
  // goes.
  void *dst = t.make();
  set_bit(t, dst, static_cast<int>(t.N) - 1);
  set_bit(t, dst, 100);
  t.copy(dst, src.data());
  EXPECT_EQ(load32(dst), t.sentinel());
  // The two values match byte for byte, offset word included, as neither has a second part.
  EXPECT_EQ(std::memcmp(dst, src.data(), t.value_bytes()), 0);
  EXPECT_EQ(t.bitcount(dst), t.F > 0 ? 2 : 0);
  t.del(dst);
}

// ---------------------------------------------------------------------------
// Values of one type whose second parts differ in geometry: a one-level
// value laid out by hand, as a byte image's reader rebuilds one, against a
// two-level value built by the type itself.

TEST_P(SparseTwoLevel, OperandsOfDifferentGeometry) {
  std::mt19937 rng(t.N + t.F);
  // One model fills both values, so any difference found below comes from how they are laid out.
  const std::set<int> model = random_bits(t, rng, 30);
  Value flat(t, Keeping::flat);
  flat.set_by_hand(model);
  void *own = t.make();
  for (int b : model) set_bit(t, own, b);

  EXPECT_EQ(bits_of(t, flat.get()), model);
  EXPECT_EQ(t.bitcount(flat.get()), static_cast<int>(model.size()));
  EXPECT_EQ(t.equal(flat.get(), own), 1);
  EXPECT_EQ(t.equal(own, flat.get()), 1);
  EXPECT_EQ(t.is_second_part_equal(own, flat.get()), 1);
  std::vector<unsigned char> a(t.N / 8), b(t.N / 8);
  t.to_bitarray(flat.get(), a.data(), static_cast<int>(a.size()));
  t.to_bitarray(own, b.data(), static_cast<int>(b.size()));
  // Byte arrays do not reflect geometry: the same bits give the same bytes from one level or two.
  EXPECT_EQ(a, b);

  // A bit that only one of them holds, in a top entry the other lacks.
  const int extra = static_cast<int>(t.N) - 7;
  set_bit(t, own, extra);
  EXPECT_EQ(t.equal(flat.get(), own), model.count(extra) ? 1 : 0);
  EXPECT_EQ(t.equal(own, flat.get()), model.count(extra) ? 1 : 0);

  // Copies each way, each destination keeping its own geometry.
  void *dst = t.make();
  // Puts blocks in dst before the copy, so that it has to reuse or drop them and not merely fill
  // an empty index.
  set_bit(t, dst, static_cast<int>(t.F) + 1);
  set_bit(t, dst, static_cast<int>(t.N) / 2 + 9);
  t.copy(dst, flat.get());
  EXPECT_EQ(t.expand(dst)->levels, 2);
  EXPECT_EQ(bits_of(t, dst), model);
  EXPECT_EQ(t.equal(dst, flat.get()), 1);
  // Emptied second-level tables beyond the first part are dropped.
  const auto *hd = t.expand(dst);
  for (uint32_t top = 0; top < (1u << t.l1); ++top) {
    // Skips the tables that hold slices, which stay whatever the copy brings, and the tops that
    // have no table.
    if ((top << t.l2) < t.K() || hd->table[top] == nullptr) continue;
    bool any = false;
    // Each table still there must have at least one block; one with nothing but null entries
    // should have been released by the copy.
    for (uint32_t j = 0; j < (1u << t.l2); ++j) any |= static_cast<void **>(hd->table[top])[j] != nullptr;
    EXPECT_TRUE(any) << top;
  }
  // Now from two levels to one: flat takes the bits, the extra one included, and keeps its single
  // level.
  t.copy(flat.get(), own);
  EXPECT_EQ(flat.flat_header()->levels, 1);
  std::set<int> with_extra = model;
  with_extra.insert(extra);
  EXPECT_EQ(bits_of(t, flat.get()), with_extra);
  EXPECT_EQ(t.equal(flat.get(), own), 1);

  t.del(own);
  t.del(dst);
}

// ---------------------------------------------------------------------------
// Storage: stack, static and heap, registered by init and ended by finalize.

alignas(16) unsigned char static_storage[32772 + 16];

// Sets three different bits, at the start, at the end and just past the middle, so that types with
// an index get blocks that finalize later has to release.
void grow(const Api &t, void *v) {
  set_bit(t, v, 0);
  set_bit(t, v, static_cast<int>(t.N) - 1);
  set_bit(t, v, static_cast<int>(t.N / 2 + 7));
}

TEST_P(SparseType, InitAndFinalizeInAnyStorage) {
  // Has room for a value of up to 32772 bytes, plus slack for a start at an odd address.
  // value_bytes() of each row must fit, as the memset below fills that much.
  alignas(16) unsigned char on_stack[32772 + 16];
  struct Place {
    const char *what;
    unsigned char *at;
    // False for storage from malloc, which finalize releases along with the value. Reading that
    // storage afterwards, or freeing it again, would be an error, so the checks after finalize are
    // limited to the other two.
    bool storage_kept;
  } places[] = {
      {"stack, unaligned", on_stack + 1, true},
      {"static storage", static_storage + 3, true},
      {"heap", static_cast<unsigned char *>(std::malloc(t.value_bytes())), false},
  };
  for (const Place &p : places) {
    SCOPED_TRACE(p.what);
    // Fills the storage with nonzero bytes, so init has to write the word and clear the rest
    // itself.
    std::memset(p.at, 0xEE, t.value_bytes());
    t.init(p.at);
    t.init(p.at);  // registered once, however often
    EXPECT_EQ(load32(p.at), t.sentinel());
    for (uint32_t i = 4; i < t.value_bytes(); ++i) ASSERT_EQ(p.at[i], 0) << i;
    grow(t, p.at);
    EXPECT_EQ(bits_of(t, p.at).size(), 3u);
    void *copy = t.make();
    // The copy is a value of its own: deleting it before finalize must not affect the registered
    // one.
    t.copy(copy, p.at);
    EXPECT_EQ(t.equal(copy, p.at), 1);
    t.del(copy);
    t.finalize(p.at);
    if (p.storage_kept) {
      EXPECT_EQ(load32(p.at), t.sentinel()) << "the storage stays, without a second part";
      // init ran twice, yet one finalize ended the registration, so this call finds nothing to do.
      t.finalize(p.at);  // no longer registered: nothing happens
      EXPECT_EQ(load32(p.at), t.sentinel());
    }
  }
  // A value from new is not registered: finalize leaves it alone.
  void *v = t.make();
  t.finalize(v);
  // The value is still usable after finalize and still needs its del.
  EXPECT_EQ(t.bitcount(v), 0);
  t.del(v);
  t.del(nullptr);
  t.finalize(nullptr);
}

// ---------------------------------------------------------------------------
// Level counts and geometries that must not occur.

TEST_P(SparseWithIndex, LevelCountOtherThanOneOrTwo) {
  void *v = t.make();
  set_bit(t, v, static_cast<int>(t.N) - 1);
  if (t.F > 0) set_bit(t, v, 1);
  auto *h = t.expand(v);
  // Alters the header in place while the tables stay intact, so putting levels back at the end
  // makes the value usable again.
  h->levels = 3;
  int idx = 0, bit = 0;
  EXPECT_EQ(t.get_first(v, 0, &idx), nullptr);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(t.get_this(v, static_cast<int>(t.N) - 1, &idx), nullptr);
  EXPECT_EQ(idx, -1);
  t.first_non_null(v, &bit, &idx);
  EXPECT_EQ(idx, -1);
  // A stack block is fine here, as the refused append must not keep it.
  subbmp block{};
  EXPECT_EQ(t.append(v, static_cast<int>(t.N) - 1, &block), -1);
  EXPECT_EQ(t.bitcount(v), -1);
  EXPECT_EQ(t.count_non_empty(v), -1);
  EXPECT_EQ(t.clear(v), -1);
  std::vector<unsigned char> out(t.N / 8);
  t.to_bitarray(v, out.data(), static_cast<int>(out.size()));
  // The first part can be read without the index, so bit 1 still arrives. Everything past F is
  // written as zero although bit N - 1 is set.
  EXPECT_EQ(out, array_of(t.F > 0 ? std::set<int>{1} : std::set<int>{}, out.size())) << "the first part only";
  // The calls that return no error for this state end the process. EXPECT_DEATH runs its statement
  // in a child process, so v is still intact here for the checks that follow.
  EXPECT_DEATH(t.is_second_part_empty(v), "");
  EXPECT_DEATH(t.delete_second_part(v), "");
  EXPECT_DEATH(t.del(v), "");
  void *other = t.make();
  EXPECT_DEATH(t.copy(other, v), "");
  EXPECT_DEATH(t.is_second_part_equal(v, other), "");
  t.del(other);
  // Restored before del, which would otherwise end the process, as checked above.
  h->levels = static_cast<uint8_t>(t.levels);
  t.del(v);
}

// A table that does not cover the type's slots cannot be walked.
TEST(SparseGeometry, IndexNotCoveringTheTypeEndsTheProcess) {
  sparse1024t512 *v = sparse1024t512_new();
  sparse_second_part *h = sparse1024t512_expand(v);
  // Claims 1 << 5 = 32 entries, while the type has 1024 / 512 = 2 slots and an l1_bits of 1.
  // Lookups past the first part, installation and counting all have to notice the mismatch.
  h->l1_bits = 5;
  int idx;
  subbmp block{};
  EXPECT_DEATH(sparse1024t512_get_this_subbmp(v, 700, &idx), "");
  EXPECT_DEATH(sparse1024t512_append_subbmp(v, 700, &block), "");
  EXPECT_DEATH(sparse1024t512_bitcount(v), "");
  // The true size has to be back before delete walks the table.
  h->l1_bits = 1;
  sparse1024t512_delete(v);
}

// ---------------------------------------------------------------------------
// Cases of single types.

TEST(SparseCases, WalksOfSparse1024t512) {
  sparse1024t512 *v = sparse1024t512_new();
  auto *bytes = reinterpret_cast<unsigned char *>(v);
  // Bit 300 is inside slot 0, so the walk moves bit back to 0 and returns the first part, right
  // after the offset word.
  int bit = 300, idx = -2;
  EXPECT_EQ(reinterpret_cast<unsigned char *>(sparse1024t512_get_first_non_null_subbmp(v, &bit, &idx)), bytes + 4);
  EXPECT_EQ(bit, 0);
  EXPECT_EQ(idx, 0);
  bit = 600;
  EXPECT_EQ(sparse1024t512_get_first_non_null_subbmp(v, &bit, &idx), nullptr);
  // The mark is unchanged, so neither walk has created a second part. The lookup of bit 700 below
  // does create one, even though it returns null.
  EXPECT_EQ(load32(v), 64u);
  EXPECT_EQ(sparse1024t512_get_this_subbmp(v, 700, &idx), nullptr);
  EXPECT_EQ(idx, 1);
  EXPECT_NE(load32(v), 64u);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(sparse1024t512_get_first_subbmp(v, 0, &idx)), bytes + 4);
  // Null with idx 1 means an absent slot; null with idx -1, as in the next step, means the end of
  // the walk.
  EXPECT_EQ(sparse1024t512_get_next_subbmp(v, 0, &idx), nullptr);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(sparse1024t512_get_next_subbmp(v, 512, &idx), nullptr);
  EXPECT_EQ(idx, -1);
  // After a walk has ended a further step starts from slot 0 again.
  bit = -1;
  EXPECT_EQ(reinterpret_cast<unsigned char *>(sparse1024t512_get_next_non_null_subbmp(v, &bit, &idx)), bytes + 4);
  EXPECT_EQ(bit, 0);
  sparse1024t512_delete(v);
}

TEST(SparseCases, TwoLevelSlotUnderAnAbsentTable) {
  sparse1048576t512 *v = sparse1048576t512_new();
  int idx;
  // Bit 5003 lies in slot 5003 >> 9 = 9, which with eight entries a table is top 1, entry 1. The
  // slot number is reported although not even its table exists.
  EXPECT_EQ(sparse1048576t512_get_this_subbmp(v, 5003, &idx), nullptr);
  EXPECT_EQ(idx, 9);
  sparse_second_part *h = sparse1048576t512_expand(v);
  EXPECT_EQ(h->table[1], nullptr) << "a lookup allocates no table";
  auto *block = static_cast<subbmp *>(std::calloc(1, 64));
  // Bit 5003 is 395 bits into the slot that starts at 4608: byte 395 >> 3 = 49, mask 0x80 >> 3 =
  // 0x10.
  block->data[49] = 0x10;  // bit 5003
  EXPECT_EQ(sparse1048576t512_append_subbmp(v, 5003, block), 5003);
  ASSERT_NE(h->table[1], nullptr);
  EXPECT_EQ(static_cast<void **>(h->table[1])[1], block);
  int bit = 0;
  EXPECT_NE(sparse1048576t512_get_first_non_null_subbmp(v, &bit, &idx), nullptr);
  EXPECT_EQ(idx, 0);
  // The step goes from slot 0 straight to slot 9, over the other entries of the first table, and
  // gives bit as 9 * 512 = 4608.
  EXPECT_EQ(sparse1048576t512_get_next_non_null_subbmp(v, &bit, &idx), block);
  EXPECT_EQ(bit, 4608);
  EXPECT_EQ(sparse1048576t512_get_next_non_null_subbmp(v, &bit, &idx), nullptr);
  EXPECT_EQ(bit, -1);
  EXPECT_EQ(sparse1048576t512_bitcount(v), 1);
  sparse1048576t512_delete(v);
}

TEST(SparseCases, VniSubbmpEmptiness) {
  vni_sbmp *v = vni_sbmp_new();
  EXPECT_EQ(vni_sbmp_is_subbmp_empty(v, 0, 3), 1);
  auto *bytes = reinterpret_cast<unsigned char *>(v);
  // Bit 1540 is four bits into slot 3, which starts at 1536: byte 192 of the first part, mask
  // 0x08. Writing straight into the value works because slices are read in place.
  bytes[4 + 1540 / 8] |= 0x80 >> (1540 % 8);
  EXPECT_EQ(vni_sbmp_is_subbmp_empty(v, 0, 3), 0);
  EXPECT_EQ(vni_sbmp_is_subbmp_empty(v, 1, 0), 1);
  // Slot 20 shares its table with the 16 slices but lies past them, so its entry is null and
  // counts as empty.
  EXPECT_EQ(vni_sbmp_is_subbmp_empty(v, 0, 20), 1);
  // Bit 8191 is the first part's last, 8192 the first beyond it.
  EXPECT_EQ(vni_sbmp_is_second_part_empty(v), 1);
  bytes[4 + 8191 / 8] |= 0x01;
  EXPECT_EQ(vni_sbmp_is_second_part_empty(v), 1);
  auto *block = static_cast<subbmp *>(std::calloc(1, 64));
  // The top bit of the block's first byte is its bit 0, which in slot 16 is bit 8192 of the value.
  block->data[0] = 0x80;
  EXPECT_EQ(vni_sbmp_append_subbmp(v, 8192, block), 8192);
  EXPECT_EQ(vni_sbmp_is_second_part_empty(v), 0);
  EXPECT_EQ(vni_sbmp_is_subbmp_empty(v, 0, 16), 0);
  vni_sbmp_delete(v);
}

TEST(SparseCases, DeathOfImpossibleStates) {
  sparse1024t512 *v = sparse1024t512_new();
  sparse1024t1024 *d = sparse1024t1024_new();
  // Each statement dies in a child process, so v, d and w live on in the test and are deleted
  // normally at the end.
  EXPECT_DEATH(sparse1024t512_copy(nullptr, v), "");
  EXPECT_DEATH(sparse1024t512_copy(v, nullptr), "");
  EXPECT_DEATH(sparse1024t512_equal(nullptr, v), "");
  EXPECT_DEATH(sparse1024t512_delete_second_part(nullptr), "");
  EXPECT_DEATH(sparse1024t512_is_subbmp_empty(v, 0, 0), "") << "one level";
  EXPECT_DEATH(sparse1024t512_is_subbmp_empty(nullptr, 0, 0), "");
  EXPECT_DEATH(sparse1024t1024_is_subbmp_empty(d, 0, 0), "") << "dense_only";
  vni_sbmp *w = vni_sbmp_new();
  // Each index is one past its limit, with the other one valid, so both bounds are tested
  // separately.
  EXPECT_DEATH(vni_sbmp_is_subbmp_empty(w, 1024, 0), "") << "outside the table";
  EXPECT_DEATH(vni_sbmp_is_subbmp_empty(w, 0, 32), "");
  // Value 0 ends the process here, while the list form of remove returns 0 for it.
  EXPECT_DEATH(vni_sbmp__sbmp_hash_remove(-2, 0), "");
  vni_sbmp_delete(w);
  sparse1024t512_delete(v);
  sparse1024t1024_delete(d);
}

TEST(SparseCases, CopyReusesAndFreesBlocks) {
  // One level, K = 1: src holds 700 and 1500, dst 600 and 1900.
  sparse2048t512 *src = sparse2048t512_new(), *dst = sparse2048t512_new();
  const Api &t = sparse_test::api_of("sparse2048t512");
  // Bits 700 and 600 share slot 1, 1500 is in slot 2 and 1900 in slot 3. The copy thus meets a
  // slot both hold, one only the source holds and one only the destination holds.
  set_bit(t, src, 700);
  set_bit(t, src, 1500);
  set_bit(t, dst, 600);
  set_bit(t, dst, 1900);
  sparse_second_part *hd = sparse2048t512_expand(dst);
  // Remembers the block's address, to show that the copy overwrites it in place and doesn't
  // install a new one.
  void *kept = hd->table[1];
  sparse2048t512_copy(dst, src);
  // The destination's slice pointer has to stay its own. Copying the source's entry would make dst
  // point into src.
  EXPECT_EQ(hd->table[0], reinterpret_cast<unsigned char *>(dst) + 4);
  EXPECT_EQ(hd->table[1], kept);
  EXPECT_NE(hd->table[2], nullptr);
  // The new block is a duplicate: sharing the source's would have both values free it.
  EXPECT_NE(hd->table[2], sparse2048t512_expand(src)->table[2]);
  EXPECT_EQ(hd->table[3], nullptr);
  EXPECT_EQ(bits_of(t, dst), (std::set<int>{700, 1500}));
  sparse2048t512_delete(src);
  sparse2048t512_delete(dst);

  // Two levels, eight entries a table, K = 64.
  const Api &u = sparse_test::api_of("sparse1048576t32768");
  sparse1048576t32768 *s2 = sparse1048576t32768_new(), *d2 = sparse1048576t32768_new();
  set_bit(u, s2, 40000);   // top 9, entry 6
  set_bit(u, d2, 524288);  // top 128, entry 0
  sparse1048576t32768_copy(d2, s2);
  sparse_second_part *h2 = sparse1048576t32768_expand(d2);
  // The copy frees d2's one block under top 128 and then its table, as no entry is left in it.
  EXPECT_EQ(h2->table[128], nullptr);
  ASSERT_NE(h2->table[9], nullptr);
  // Bit 40000 is in slot 78, and 78 = 9 * 8 + 6, so the new table has a block at entry 6 and null
  // elsewhere.
  for (int j = 0; j < 8; ++j) EXPECT_EQ(static_cast<void **>(h2->table[9])[j] != nullptr, j == 6) << j;
  // The 64 slices fill tables 0 .. 7, which stay although the first part holds no bits.
  for (int top = 0; top < 8; ++top) EXPECT_NE(h2->table[top], nullptr);
  EXPECT_EQ(bits_of(u, d2), (std::set<int>{40000}));
  sparse1048576t32768_delete(s2);
  sparse1048576t32768_delete(d2);
}

TEST(SparseCases, PurgeFreesEmptyBlocksAndTables) {
  const Api &t = sparse_test::api_of("sparse1048576t32768");
  sparse1048576t32768 *v = sparse1048576t32768_new();
  set_bit(t, v, 600000);
  // Leaves an all-zero block in slot 1171, entry 3 of table 146. Counting has to free the block
  // and then the table it leaves empty.
  clear_bit(t, v, 600000);
  EXPECT_EQ(sparse1048576t32768_count_non_empty_subbmps(v), 0);
  sparse_second_part *h = sparse1048576t32768_expand(v);
  EXPECT_EQ(h->table[600000 >> 12], nullptr);
  for (int top = 0; top < 8; ++top) EXPECT_NE(h->table[top], nullptr) << "tables of slices stay";
  sparse1048576t32768_delete(v);

  sparse1024t512 *w = sparse1024t512_new();
  // Slot 0 is all zero and so is not counted, but its entry points into the value and not at a
  // block, so the purge must leave it in place.
  EXPECT_EQ(sparse1024t512_count_non_empty_subbmps(w), 0);
  sparse_second_part *hw = sparse1024t512_expand(w);
  EXPECT_EQ(hw->table[0], reinterpret_cast<unsigned char *>(w) + 4);
  set_bit(sparse_test::api_of("sparse1024t512"), w, 700);
  clear_bit(sparse_test::api_of("sparse1024t512"), w, 700);
  EXPECT_EQ(sparse1024t512_count_non_empty_subbmps(w), 0);
  EXPECT_EQ(hw->table[1], nullptr);
  EXPECT_EQ(hw->table[0], reinterpret_cast<unsigned char *>(w) + 4);
  sparse1024t512_delete(w);
}

TEST(SparseCases, ByteArraysOfSparse1024t512) {
  const Api &t = sparse_test::api_of("sparse1024t512");
  sparse1024t512 *v = sparse1024t512_new();
  set_bit(t, v, 3);
  set_bit(t, v, 600);
  unsigned char out[200];
  // The filler shows both that zero bytes are written and that nothing past len is touched.
  std::memset(out, 0xFF, sizeof out);
  sparse1024t512_to_bitarray(v, out, 128);
  // Bit 3 gives byte 0 the value 1 << 3 = 0x08. Bit 600 is bit 0 of byte 75, so 0x01.
  for (int k = 0; k < 128; ++k) EXPECT_EQ(out[k], k == 0 ? 0x08 : k == 75 ? 0x01 : 0) << k;
  EXPECT_EQ(out[128], 0xFF) << "nothing beyond len";
  sparse1024t512_to_bitarray(v, out, 200);
  for (int k = 128; k < 200; ++k) EXPECT_EQ(out[k], 0) << k;
  // 70 bytes: bits 512 .. 559 from bytes 64 .. 69, slot 1 present.
  unsigned char in[70];
  std::memset(in, 0xFF, sizeof in);
  sparse1024t512 *w = sparse1024t512_new();
  sparse1024t512_from_bitarray(w, in, 70);
  // 70 bytes of ones are 560 bits: 512 fill the first part and 48 go into a block for slot 1.
  EXPECT_EQ(sparse1024t512_bitcount(w), 560);
  EXPECT_NE(sparse1024t512_expand(w)->table[1], nullptr);
  sparse1024t512_delete(w);
  sparse1024t512_delete(v);

  // One set of bits, one array, whatever the shape.
  sparse1024t1024 *d = sparse1024t1024_new();
  sparse1024 *p = sparse1024_new();
  const Api &td = sparse_test::api_of("sparse1024t1024"), &tp = sparse_test::api_of("sparse1024");
  // The first and last bit of both slots, which is where a layout difference between the two
  // shapes would show.
  for (int b : {0, 511, 512, 1023}) {
    set_bit(td, d, b);
    set_bit(tp, p, b);
  }
  unsigned char a1[128], a2[128];
  sparse1024t1024_to_bitarray(d, a1, 128);
  sparse1024_to_bitarray(p, a2, 128);
  EXPECT_EQ(std::memcmp(a1, a2, 128), 0);
  // Bit 0 is the low bit of the first byte and bit 1023 the high bit of the last, in the array's
  // own order.
  EXPECT_EQ(a1[0], 0x01);
  EXPECT_EQ(a1[127], 0x80);
  EXPECT_EQ(sparse1024t1024_expand(d), nullptr);
  sparse1024t1024_delete(d);
  sparse1024_delete(p);
}

// ---------------------------------------------------------------------------
// Key-value lists.

TEST(SparseKeyValue, AddFindRemove) {
  sbmp_kv_node *n = sparse1024__sbmp_hash_add(-2, 5);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(bucket__sbmp[5], n);
  // Adding a key that is already there returns its node and keeps the old value, whatever value is
  // passed, even 0.
  EXPECT_EQ(sparse1024__sbmp_hash_add(-2, 0), n);
  EXPECT_EQ(sparse1024__sbmp_hash_add(-2, 7), n);
  EXPECT_EQ(n->value, 5u);
  EXPECT_EQ(sparse4096__sbmp_hash_add(-2, 0), n) << "one table for every type";
  // Keys from -1 upwards are refused; those accepted in these tests are -2 and below.
  for (int32_t key : {-1, 0, 100}) EXPECT_EQ(vni_sbmp__sbmp_hash_add(key, 9), nullptr) << key;

  // -39 shares bucket 5 and goes in front; removal is by value.
  sbmp_kv_node *m = sparse2048__sbmp_hash_add(-39, 5);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(bucket__sbmp[5], m);
  EXPECT_EQ(m->next, n);
  EXPECT_EQ(n->prev, m);
  // Both nodes hold 5, so the front one, m, goes first although the key passed is n's. The key
  // serves to pick the bucket.
  EXPECT_EQ(sparse1024__sbmp_hash_remove(-2, 5), 5u);
  EXPECT_EQ(bucket__sbmp[5], n);
  EXPECT_EQ(n->prev, nullptr);
  EXPECT_EQ(sparse1024__sbmp_hash_remove(-2, 5), 5u);
  // 0 reports that nothing was removed. The test ends with the bucket empty again, since the table
  // is shared by all types in the process.
  EXPECT_EQ(sparse1024__sbmp_hash_remove(-2, 5), 0u);
  EXPECT_EQ(bucket__sbmp[5], nullptr);
}

TEST(SparseKeyValue, ListsOfTheCaller) {
  sbmp_kv_node *head = nullptr;
  EXPECT_EQ(sparse1024__sbmp_list_add(nullptr, -5, 1), nullptr);
  // Value 0 can't be stored, which keeps it free as the result of a removal that found nothing.
  EXPECT_EQ(sparse1024__sbmp_list_add(&head, -5, 0), nullptr);
  EXPECT_EQ(sparse1024__sbmp_list_add(&head, -1, 1), nullptr);
  // New nodes go in front, so the list ends up as c, b, a with the values 1, 2, 1.
  sbmp_kv_node *a = sparse1024__sbmp_list_add(&head, -5, 1);
  sbmp_kv_node *b = sparse1024__sbmp_list_add(&head, -6, 2);
  sbmp_kv_node *c = sparse1024__sbmp_list_add(&head, -7, 1);
  EXPECT_EQ(head, c);
  EXPECT_EQ(sparse1024__sbmp_list_find(&head, -6), b);
  EXPECT_EQ(sparse1024__sbmp_list_find(&head, -8), nullptr);
  EXPECT_EQ(sparse1024__sbmp_list_find(&head, 0), nullptr);
  EXPECT_EQ(sparse1024__sbmp_list_find(nullptr, -6), nullptr);
  EXPECT_EQ(sparse1024__sbmp_list_remove(&head, 0), 0u);
  EXPECT_EQ(sparse1024__sbmp_list_remove(&head, 9), 0u);
  EXPECT_EQ(sparse1024__sbmp_list_remove(nullptr, 1), 0u);
  EXPECT_EQ(sparse1024__sbmp_list_remove(&head, 2), 2u) << "a middle node";
  // The neighbours of the removed node have to be joined in both directions.
  EXPECT_EQ(c->next, a);
  EXPECT_EQ(a->prev, c);
  // Both c and a hold 1. The search runs from the head, so c goes and a becomes the head with no
  // predecessor.
  EXPECT_EQ(sparse1024__sbmp_list_remove(&head, 1), 1u) << "the first holding it, from the front";
  EXPECT_EQ(head, a);
  EXPECT_EQ(a->prev, nullptr);
  EXPECT_EQ(sparse1024__sbmp_list_remove(&head, 1), 1u);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(sparse1024__sbmp_list_remove(&head, 1), 0u);
}

// ---------------------------------------------------------------------------
// Values anywhere, and two threads on unrelated values at once.

// far: the value lies where no heap block is within a 32-bit distance.
void exercise(const Api &t, void *v, unsigned seed, bool far = false) {
  // Expects an empty value in v, and leaves it without a second part, so the caller may drop
  // stack, static or mapped storage without a del. The storage itself remains the caller's.
  std::mt19937 rng(seed);
  const std::set<int> model = random_bits(t, rng, 25);
  for (int b : model) set_bit(t, v, b);
  EXPECT_EQ(bits_of(t, v), model);
  // expand returns null for a dense_only type, which has no header to be far from.
  if (far && t.expand(v) != nullptr) EXPECT_TRUE(is_far_word(load32(v)));
  if (t.shape != Shape::dense_only && !is_far_word(load32(v)))
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(t.expand(v)), header_by_distance(v));
  // The copy lies on the heap wherever v is, so the operations run between values in different
  // kinds of storage.
  void *c = t.make();
  t.copy(c, v);
  EXPECT_EQ(t.equal(c, v), 1);
  // Skips the byte arrays for the larger types; at this limit an array is 131072 bytes.
  if (t.N <= 1048576) {
    std::vector<unsigned char> a(t.N / 8);
    t.to_bitarray(v, a.data(), static_cast<int>(a.size()));
    t.from_bitarray(c, a.data(), static_cast<int>(a.size()));
    EXPECT_EQ(t.equal(c, v), 1);
  }
  EXPECT_EQ(t.count_non_empty(c), t.shape == Shape::dense_only ? -1 : static_cast<int>(slots_of(model).size()));
  t.del(c);
  t.delete_second_part(v);
  EXPECT_EQ(bits_of(t, v), below(model, t.F));
  // The walk in bits_of gives a plain value a new index, which would leak with storage that is
  // never deleted. For other values this is a second release, which must do nothing.
  t.delete_second_part(v);
}

TEST(SparsePlacement, ValuesInStackStaticHeapAndMappedStorage) {
  for (const char *name : {"vni_sbmp", "sparse1048576", "sparse4096t1536", "sparse64k_bitset"}) {
    SCOPED_TRACE(name);
    const Api &t = sparse_test::api_of(name);
    // Room for 1028 bytes at an offset of 5. The odd offsets here and below put the offset word at
    // unaligned addresses.
    alignas(16) unsigned char on_stack[1028 + 8];
    prepare(t, on_stack + 5);
    exercise(t, on_stack + 5, 1);
    prepare(t, static_storage + 1);
    exercise(t, static_storage + 1, 2);
    // A mapping of the caller's, far from the heap where one is to be had.
    const size_t len = 1 << 16;
    // The address is a hint, used with 64-bit pointers alone. Without MAP_FIXED the kernel may
    // place the mapping elsewhere, so the far check is asked for just when the hint was honoured.
    void *hint = sizeof(void *) == 8 ? reinterpret_cast<void *>(static_cast<uintptr_t>(0x3f0000000000ull)) : nullptr;
    void *far = mmap(hint, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(far, MAP_FAILED);
    prepare(t, static_cast<unsigned char *>(far) + 7);
    exercise(t, static_cast<unsigned char *>(far) + 7, 3, hint != nullptr && far == hint);
    // Safe to unmap at this point because exercise has already released the second part, which
    // would be out of reach once the offset word is gone.
    munmap(far, len);
    void *heap = t.make();
    exercise(t, heap, 4);
    t.del(heap);
  }
}

TEST(SparseThreads, UnrelatedValuesAtOnce) {
  auto worker = [](const char *name, unsigned seed) {
    const Api &t = sparse_test::api_of(name);
    for (int i = 0; i < 6; ++i) {
      // Storage on the thread's own stack, so values in different threads share nothing but the
      // library's own state. exercise releases their second parts before the round ends.
      alignas(16) unsigned char local[1028 + 4];
      prepare(t, local + 1);
      exercise(t, local + 1, seed + i);
      void *v = t.make();
      // The offset of 100 gives the heap value a different sequence from the stack value of the
      // same round.
      exercise(t, v, seed + 100 + i);
      t.del(v);
    }
  };
  std::thread a(worker, "vni_sbmp", 10), b(worker, "sparse1048576t512", 20), c(worker, "sparse2048", 30);
  // The test's own thread works alongside the other three, with a fourth type and seeds of its
  // own.
  worker("sparse1024t512", 40);
  // Every thread has to be joined before its object goes out of scope, or std::thread's destructor
  // ends the process.
  a.join();
  b.join();
  c.join();
}

}  // namespace
