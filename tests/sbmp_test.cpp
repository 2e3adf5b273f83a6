// The generic sparse bitmap: geometry, bit access, searches, range algebra,
// release and text, checked against a std::set model and on the cases where
// the code changes path.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>

#include "sbmp_fixture.hpp"

using namespace sbmp_test;

namespace {

// ---------------------------------------------------------------------------
// A model of one object: the set of its bits, and every query answered from it.

struct model {
  // The ordered set is the reference for each answer; n is kept beside it because a search for a
  // clear bit needs to know where the object ends.
  std::set<int> bits;
  int n;

  // The model's answers as the library numbers bits: none for no bit.
  static uint32_t as_bit(int b) { return b < 0 ? none : static_cast<uint32_t>(b); }
  uint32_t first_from(uint32_t from) const { return as_bit(bit_model::first_set(bits, static_cast<int>(from))); }
  uint32_t first_free_from(uint32_t from) const {
    return as_bit(bit_model::first_clear(bits, n, static_cast<int>(from)));
  }
  uint32_t prev_from(uint32_t from) const { return as_bit(bit_model::prev_set(bits, static_cast<int>(from))); }
  // The bits start .. start + count - 1 that lie in the object.
  template <class F>
  void each_in_range(uint32_t start, int count, F f) const {
    // The sum is done in 64 bits so that it cannot overflow. A count of zero or less visits
    // nothing, and a range past the end is cut at n - 1.
    for (int64_t b = start; b < static_cast<int64_t>(start) + count && b < n; ++b) f(static_cast<int>(b));
  }
};

void expect_matches(const sbmp *o, const model &m, std::mt19937 &rng) {
  std::vector<int> want(m.bits.begin(), m.bits.end());
  // The whole contents are compared first and fatally, since the single queries below would only
  // repeat the same mismatch in many forms.
  ASSERT_EQ(set_bits(o), want);
  EXPECT_EQ(sbmp_bitcount(o), static_cast<int>(m.bits.size()));
  EXPECT_EQ(sprintf_of(o), bit_model::runs_text(m.bits));
  std::uniform_int_distribution<int> any(0, m.n - 1);
  for (int i = 0; i < 8; ++i) {
    uint32_t b = static_cast<uint32_t>(any(rng));
    // The first two probes sit on the highest set bit and the one after it, where searches run out
    // of set bits. The other probes are random.
    if (i < 2 && !m.bits.empty()) b = static_cast<uint32_t>(*m.bits.rbegin()) + static_cast<uint32_t>(i);
    // The bit after the highest may equal n, which queries refuse as out of range, so it is pulled
    // back to the last bit.
    if (b >= static_cast<uint32_t>(m.n)) b = static_cast<uint32_t>(m.n - 1);
    EXPECT_EQ(sbmp_is_bit_set(o, b), m.bits.count(static_cast<int>(b)) ? 1 : 0) << b;
    EXPECT_EQ(sbmp_first_bit(o, b), m.first_from(b)) << b;
    EXPECT_EQ(sbmp_first_free_bit(o, b), m.first_free_from(b)) << b;
    EXPECT_EQ(sbmp_find_prev_bit(o, b), m.prev_from(b)) << b;
    uint32_t s, e;
    uint32_t r = sbmp_get_range(o, b, &s, &e);
    uint32_t ws = m.first_from(b);
    // The start is compared even when there is no run: sbmp_get_range must then store none in s.
    // What it leaves in e is not looked at in that case.
    EXPECT_EQ(s, ws);
    if (ws == none) {
      EXPECT_EQ(r, none);
    } else {
      uint32_t f = m.first_free_from(ws + 1);
      EXPECT_EQ(e, f == none ? static_cast<uint32_t>(m.n - 1) : f - 1);
      // The return value is none in two cases: no run at all, and a run that reaches the last bit.
      // In the second, s and e are still filled in. With bits 60 to 63 of 64 set, e is 63 and the
      // result none.
      EXPECT_EQ(r, f == none ? none : f - 1);
    }
  }
}

// l1 and l2 are logarithms of the table sizes, so an object has 1 << (l1 + l2) slots of 512 bits.
// For n = 5000 with l1 = 4 that is 16 slots or 8192 bits, yet n remains the limit for valid bits.
struct geometry {
  const char *name;
  int n, levels, l1, l2;
};

// googletest finds this overload by argument-dependent lookup and prints the name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const geometry &g, std::ostream *os) { *os << g.name; }

// A start near the places where the code changes path: sub-bitmap and word
// borders and the object's last bit.
uint32_t near_border(std::mt19937 &rng, int n) {
  std::uniform_int_distribution<int> pick(0, 3), jitter(-3, 3), any(0, n - 1);
  int b;
  switch (pick(rng)) {
    case 0: b = 512 * std::uniform_int_distribution<int>(0, n / 512)(rng) + jitter(rng); break;
    case 1: b = 32 * std::uniform_int_distribution<int>(0, n / 32)(rng) + jitter(rng); break;
    case 2: b = n - 1 + jitter(rng); break;
    default: b = any(rng); break;
  }
  // The jitter can lead to -3 or past the end, so the result is clamped. Each start handed out is
  // a valid bit, and random_step relies on that when it expects set and clear to succeed.
  return static_cast<uint32_t>(std::clamp(b, 0, n - 1));
}

int random_count(std::mt19937 &rng, int n) {
  // The cases cover counts that must change nothing (zero and negative), runs about the size of a
  // byte, runs about one sub-bitmap long, runs cut at the end, and runs over several sub-bitmaps.
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0: return 0;
    case 1: return -std::uniform_int_distribution<int>(1, 5)(rng);
    case 2: return std::uniform_int_distribution<int>(1, 8)(rng);
    case 3: return 512 + std::uniform_int_distribution<int>(-3, 3)(rng);
    case 4: return n;  // reaches past the last bit from any start but 0
    default: return std::uniform_int_distribution<int>(1, 1600)(rng);
  }
}

// One random step on d (or on s), applied to the models alike.
void random_step(std::mt19937 &rng, sbmp *d, model &md, sbmp *s, model &ms) {
  int n = md.n;
  uint32_t start = near_border(rng, n);
  int count = random_count(rng, n);
  int op = std::uniform_int_distribution<int>(0, 9)(rng);
  uint32_t last = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(start) + count - 1, n - 1));
  // Range functions return the index of the sub-bitmap holding the last bit reached, or that of
  // the start when the count is below 1. Start 500 with count 600 ends at 1099, and 1099 >> 9 is
  // 2.
  uint32_t want_range = count < 1 ? start >> 9 : last >> 9;
  switch (op) {
    case 0:
      ASSERT_EQ(sbmp_set_bit(d, start), start >> 9);
      md.bits.insert(static_cast<int>(start));
      break;
    case 1:
      ASSERT_EQ(sbmp_clear_bit(d, start), start >> 9);
      md.bits.erase(static_cast<int>(start));
      break;
    case 2:
      ASSERT_EQ(sbmp_set_range(d, start, count), want_range);
      md.each_in_range(start, count, [&](int b) { md.bits.insert(b); });
      break;
    case 3:
      ASSERT_EQ(sbmp_clear_range(d, start, count), want_range);
      md.each_in_range(start, count, [&](int b) { md.bits.erase(b); });
      break;
    case 4:
      ASSERT_EQ(sbmp_revert_range(d, start, count), want_range);
      md.each_in_range(start, count, [&](int b) {
        // erase returns how many elements it removed, so a bit that was absent is inserted and one
        // that was present is gone: a flip.
        if (!md.bits.erase(b)) md.bits.insert(b);
      });
      break;
    case 5:
      ASSERT_EQ(sbmp_union_range(d, s, start, count), want_range);
      md.each_in_range(start, count, [&](int b) {
        if (ms.bits.count(b)) md.bits.insert(b);
      });
      break;
    case 6:
      ASSERT_EQ(sbmp_subtract_range(d, s, start, count), want_range);
      md.each_in_range(start, count, [&](int b) {
        if (ms.bits.count(b)) md.bits.erase(b);
      });
      break;
    case 7:
      ASSERT_EQ(sbmp_intersection_range(d, s, start, count), want_range);
      md.each_in_range(start, count, [&](int b) {
        // Bits of d outside the range survive an intersection, so the model too visits just the
        // range.
        if (!ms.bits.count(b)) md.bits.erase(b);
      });
      break;
    case 8: {  // change the source too, so that it is not always empty
      ASSERT_EQ(sbmp_revert_range(s, start, count), want_range);
      ms.each_in_range(start, count, [&](int b) {
        if (!ms.bits.erase(b)) ms.bits.insert(b);
      });
      break;
    }
    // A purge may release blocks but must not change a bit, hence no change to the model.
    default: ASSERT_EQ(sbmp_purge(d), 0); break;
  }
}

class SbmpModel : public ::testing::TestWithParam<geometry> {};

// The source of the two-operand steps has another geometry of the same size
// (two levels against one, and the other way round).
geometry other_geometry(const geometry &g) {
  // Log2 of the slots needed, rounded up. For 5000 bits, 10 sub-bitmaps are needed and
  // sbmp_count_bits(10) is 4.
  int l = sbmp_count_bits((g.n + 511) / 512);
  // The slots are split so that l1 + l2 is still l: 4 becomes 3 + 1. With l = 1 the table gets 1 +
  // 1, more slots than needed, which is allowed. The bit count must stay equal, as range functions
  // refuse operands of different sizes.
  if (g.levels == 1) return {g.name, g.n, 2, l > 1 ? l - 1 : 1, 1};
  return {g.name, g.n, 1, l, 0};
}

TEST_P(SbmpModel, RandomOperationsMatchTheModel) {
  const geometry g = GetParam();
  geometry sg = other_geometry(g);
  owned d(g.n, g.levels, g.l1, g.l2), s(sg.n, sg.levels, sg.l1, sg.l2);
  model md{{}, g.n}, ms{{}, g.n};
  // A fixed seed per geometry makes a failing run repeatable. Adding the level count separates the
  // two geometries of 5000 bits.
  std::mt19937 rng(static_cast<unsigned>(g.n * 31 + g.levels));
  for (int step = 0; step < 400; ++step) {
    random_step(rng, d, md, s, ms);
    // A fatal assertion leaves just the function it stands in, so the loop must check for it. The
    // library may by then have made a change that the model has not.
    if (HasFatalFailure()) return;
    expect_matches(d, md, rng);
    if (step % 50 == 0) expect_matches(s, ms, rng);
    // Stops at the first mismatch, since later steps would pile up failures that all follow from
    // it.
    ASSERT_FALSE(HasFailure()) << "after step " << step;
  }
  EXPECT_EQ(sbmp_subset(d, d), 1);
  // std::includes needs sorted input, which the sets provide.
  bool d_in_s = std::includes(ms.bits.begin(), ms.bits.end(), md.bits.begin(), md.bits.end());
  EXPECT_EQ(sbmp_subset(d, s), d_in_s ? 1 : 0);
}

// The sizes include one that fills its slots exactly (2048), ones that end inside a sub-bitmap
// (1000, 5000) and one with spare slots (600 bits in four). Test names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Geometries, SbmpModel,
    ::testing::Values(geometry{"one_level_1000", 1000, 1, 1, 0}, geometry{"one_level_2048", 2048, 1, 2, 0},
                      geometry{"one_level_5000", 5000, 1, 4, 0}, geometry{"two_levels_4096", 4096, 2, 1, 2},
                      geometry{"two_levels_5000", 5000, 2, 2, 2}, geometry{"two_levels_600", 600, 2, 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Geometry and navigation.

TEST(SbmpCountBits, BitLengthOfTheCountLessOne) {
  // This is the number of index bits needed for x items: 512 gives 9, 513 gives 10. Negative
  // values answer as their magnitude does, so -513 gives 10, and INT32_MIN must come through
  // without overflow.
  struct row {
    int x, bits;
  } rows[] = {{0, 0},     {1, 0},  {2, 1},    {3, 2},     {511, 9},        {512, 9},        {513, 10},
              {1024, 10}, {-1, 0}, {-512, 9}, {-513, 10}, {INT32_MAX, 31}, {INT32_MIN, 31}, {INT32_MIN + 1, 31}};
  for (const auto &r : rows) EXPECT_EQ(sbmp_count_bits(r.x), r.bits) << r.x;
}

TEST(SbmpNavigation, LookupsAddressTheIndexOnly) {
  owned one(2048, 1, 2, 0);
  uint32_t idx = 0;
  EXPECT_EQ(sbmp_get_this_subbmp(one, 2048, &idx), nullptr);
  EXPECT_EQ(idx, none);
  void *block = std::calloc(1, 64);
  // Any bit of the sub-bitmap names its slot: 2047 >> 9 is 3. The block comes from the heap
  // because the object takes it over.
  ASSERT_EQ(sbmp_append_subbmp(one, 2047, block), 2047u);
  EXPECT_EQ(sbmp_get_this_subbmp(one, 2047, &idx), block);
  EXPECT_EQ(idx, 3u);
  EXPECT_EQ(one.o->table[3], block);

  owned two(4096, 2, 1, 2);
  EXPECT_EQ(sbmp_get_this_subbmp(two, 2600, &idx), nullptr);
  // The index is reported even where nothing is installed: 2600 >> 9 is 5, that is top entry 1,
  // second-level slot 1. The lookup must not create the missing table, as the next line checks.
  EXPECT_EQ(idx, 5u);
  EXPECT_EQ(two.o->table[1], nullptr);
  void *b5 = std::calloc(1, 64);
  ASSERT_EQ(sbmp_append_subbmp(two, 2600, b5), 2600u);
  ASSERT_NE(two.o->table[1], nullptr);
  EXPECT_EQ(static_cast<void **>(two.o->table[1])[1], b5);
  // Bit 4 * 512 lies in sub-bitmap 4, so the next one is 5.
  EXPECT_EQ(sbmp_get_next_subbmp(two, 4 * 512, &idx), b5);
  EXPECT_EQ(idx, 5u);
}

TEST(SbmpNavigation, NonNullWalkSkipsAbsentSlotsAndWraps) {
  owned o(2048, 1, 2, 0);
  uint32_t bit = 700, idx = 0;
  void *b0 = std::calloc(1, 64);
  sbmp_append_subbmp(o, 0, b0);
  // Bit 700 starts the walk at slot 1, and the single block is in slot 0. A fruitless walk sets
  // both bit and index to none.
  EXPECT_EQ(sbmp_get_first_non_null_subbmp(o, &bit, &idx), nullptr);
  EXPECT_EQ(bit, none);
  EXPECT_EQ(idx, none);
  // A walk that has ended starts again at slot 0: the addition wraps.
  EXPECT_EQ(sbmp_get_next_non_null_subbmp(o, &bit, &idx), b0);
  EXPECT_EQ(bit, 0u);
  void *b1 = std::calloc(1, 64);  // all clear, still present
  sbmp_append_subbmp(o, 1000, b1);
  bit = 700;
  EXPECT_EQ(sbmp_get_first_non_null_subbmp(o, &bit, &idx), b1);
  // The walk moves the bit back to the first one of the sub-bitmap found, from 700 to 512.
  EXPECT_EQ(bit, 512u);
  EXPECT_EQ(idx, 1u);

  owned two(1 << 14, 2, 3, 2);
  void *far = std::calloc(1, 64);
  sbmp_append_subbmp(two, 29 * 512, far);
  bit = 0;
  EXPECT_EQ(sbmp_get_first_non_null_subbmp(two, &bit, &idx), far);
  // Slot 29 is top entry 7, second-level slot 1, so the walk must step over seven absent tables on
  // its way.
  EXPECT_EQ(idx, 29u);
  EXPECT_EQ(sbmp_get_next_non_null_subbmp(two, &bit, &idx), nullptr);
}

TEST(SbmpNavigation, AppendReplacesFreesAndRefuses) {
  owned o(2048, 1, 2, 0);
  void *a = std::calloc(1, 64), *b = std::calloc(1, 64);
  EXPECT_EQ(sbmp_append_subbmp(o, 1000, a), 1000u);
  EXPECT_EQ(sbmp_append_subbmp(o, 1000, a), 1000u);  // the same block again: kept, not freed
  // Writing to a is valid only because appending the same block did not free it. Bit numbering
  // starts at the high end of a byte, so 0x80 in byte 0 of slot 1 is bit 512.
  static_cast<unsigned char *>(a)[0] = 0x80;
  EXPECT_EQ(sbmp_is_bit_set(o, 512), 1);
  EXPECT_EQ(sbmp_append_subbmp(o, 600, b), 600u);  // frees a
  EXPECT_EQ(sbmp_is_bit_set(o, 512), 0);
  EXPECT_EQ(sbmp_append_subbmp(o, 2048, nullptr), none);
  o.o->levels = 3;
  EXPECT_EQ(sbmp_append_subbmp(o, 0, nullptr), none);
  o.o->levels = 1;

  // A one-level header on the stack takes no block; a two-level one does.
  void *table[4] = {};
  sbmp h = stack_header(2048, 1, 2, 0, table);
  void *c = std::calloc(1, 64);
  // After a refusal the block still belongs to the caller, which is why c can be handed to h2
  // below.
  EXPECT_EQ(sbmp_append_subbmp(&h, 10, c), none);
  EXPECT_EQ(table[0], nullptr);
  sbmp h2 = stack_header(2048, 2, 1, 1, table);
  EXPECT_EQ(sbmp_append_subbmp(&h2, 10, c), 10u);
  EXPECT_EQ(sbmp_is_bit_set(&h2, 10), 0);
  // Frees c and the second-level table made by the append, and clears the top entry. The header
  // itself stays on the stack.
  sbmp_delete(&h2);
  EXPECT_EQ(table[0], nullptr);
}

TEST(SbmpNavigation, PlaceholdersDoNothing) {
  EXPECT_EQ(sbmp_copy(nullptr, nullptr), 0);
  EXPECT_EQ(sbmp_is_range_free(nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Bit access and searches, where the Parts give exact answers.

TEST(SbmpBits, SparseCornerCases) {
  owned o(1000, 1, 1, 0);
  // Two slots could hold 1024 bits, but the object ends at bit 999, and that limit decides.
  EXPECT_EQ(sbmp_is_bit_set(o, 1000), -1);
  EXPECT_EQ(sbmp_set_bit(o, 1000), none);
  EXPECT_EQ(sbmp_clear_bit(o, 300), 0u);  // nothing to clear, nothing allocated
  EXPECT_EQ(o.o->table[0], nullptr);
  EXPECT_EQ(sbmp_set_bit(o, 700), 1u);
  EXPECT_EQ(sbmp_first_bit(o, 0), 700u);
  // none + 1 wraps to 0, so asking for the bit after none starts a search from the beginning.
  EXPECT_EQ(sbmp_next_bit(o, none), 700u);
  EXPECT_EQ(sbmp_find_prev_bit(o, 999), 700u);
  // A start beyond the object is refused, not pulled back to the last bit.
  EXPECT_EQ(sbmp_find_prev_bit(o, 1000), none);
  EXPECT_EQ(sbmp_first_free_bit(o, 3), 3u);  // absent sub-bitmap
  EXPECT_EQ(sbmp_set_bit_to_value(o, 701, 5), 1u);
  EXPECT_EQ(sbmp_next_bit(o, 700), 701u);
  EXPECT_EQ(sbmp_set_bit_to_value(o, 701, 0), 1u);
  EXPECT_EQ(sbmp_is_bit_set(o, 701), 0);
  EXPECT_EQ(sbmp_is_bit_set(nullptr, 0), -1);
  EXPECT_EQ(sbmp_bitcount(nullptr), -1);
  sbmp empty{};
  // An empty header has a count of 0, while a null pointer is an error and gives -1.
  EXPECT_EQ(sbmp_bitcount(&empty), 0);
  EXPECT_EQ(sbmp_first_bit(&empty, 0), none);
}

TEST(SbmpBits, FreeBitSearchStopsAtTheLastBit) {
  // Both objects have two slots. With n = 512 the second lies past the last bit and must not be
  // offered as free; with n = 1000 bit 512 is really free.
  for (int n : {512, 1000}) {
    owned o(n, 1, 1, 0);
    ASSERT_EQ(sbmp_set_range(o, 0, 512), 0u);
    EXPECT_EQ(sbmp_first_free_bit(o, 0), n == 512 ? none : 512u) << n;
  }
}

TEST(SbmpBits, DenseObjectIsABitset) {
  bitset *bs = bitset_create(1024);
  auto *o = reinterpret_cast<sbmp *>(bs);
  EXPECT_EQ(sbmp_set_bit(o, 700), 1u);
  EXPECT_EQ(bitset_is_bit_set(bs, 700), 1);
  EXPECT_EQ(sbmp_first_bit(o, 0), 700u);
  // A dense object answers 0 here, where a sparse one would give the sub-bitmap index 1.
  EXPECT_EQ(sbmp_clear_bit(o, 700), 0u);
  EXPECT_EQ(sbmp_set_bit(o, 1024), none);
  bitset *small = bitset_create(64);
  auto *so = reinterpret_cast<sbmp *>(small);
  sbmp_set_range(so, 60, 4);
  uint32_t s, e;
  EXPECT_EQ(sbmp_get_range(so, 0, &s, &e), none);
  EXPECT_EQ(s, 60u);
  EXPECT_EQ(e, 63u);
  // For a dense object the result is the last bit reached, not a sub-bitmap index. The range set
  // below likewise gives 63 for 10 + 100 - 1 = 109, cut at the end.
  EXPECT_EQ(sbmp_fill(so), 63u);
  EXPECT_EQ(sbmp_bitcount(so), 64);
  EXPECT_EQ(sbmp_set_range(so, 10, 100), 63u);  // cut at the last bit
  EXPECT_EQ(sbmp_revert_range(so, 0, 8), 0u);
  EXPECT_EQ(bitset_first_bit(small), 8);
  // sbmp_delete releases dense objects too, so bs and small must not be freed again.
  sbmp_delete(o);
  sbmp_delete(so);
}

TEST(SbmpBits, BadLevelCountFindsNothing) {
  owned o(2048, 1, 2, 0);
  sbmp_set_bit(o, 5);
  o.o->levels = 3;
  EXPECT_EQ(sbmp_first_bit(o, 0), none);
  EXPECT_EQ(sbmp_first_free_bit(o, 7), none);
  EXPECT_EQ(sbmp_find_prev_bit(o, 100), none);
  EXPECT_EQ(sbmp_is_bit_set(o, 5), -1);
  EXPECT_EQ(sbmp_bitcount(o), -1);
  EXPECT_EQ(sbmp_set_range(o, 0, 10), none);
  EXPECT_EQ(sbmp_count_non_empty_subbmp(o), -1);
  EXPECT_EQ(sbmp_purge(o), -1);
  // Comparing an object with itself gives 1 even with a level count that the other queries reject.
  EXPECT_EQ(sbmp_subset(o, o), 1);
  o.o->levels = 1;
}

TEST(SbmpBitsDeathTest, ClearWithABadLevelCountAborts) {
  owned o(2048, 1, 2, 0);
  o.o->levels = 3;
  // The statement runs in a child process, so the abort leaves this test's object untouched and
  // the level count can be restored afterwards.
  EXPECT_DEATH(sbmp_clear(o), "");
  EXPECT_DEATH(sbmp_delete(o), "");
  o.o->levels = 1;
}

// ---------------------------------------------------------------------------
// Range algebra.

TEST(SbmpRange, SetAndClearAcrossSubBitmaps) {
  owned o(2048, 1, 2, 0);
  EXPECT_EQ(sbmp_set_range(o, 100, 0), 0u);
  EXPECT_EQ(o.o->table[0], nullptr);
  EXPECT_EQ(sbmp_set_range(o, 2048, 1), none);
  // The range ends at bit 1099, so slots 0 to 2 get blocks and slot 3 stays absent.
  EXPECT_EQ(sbmp_set_range(o, 500, 600), 2u);
  EXPECT_NE(o.o->table[0], nullptr);
  EXPECT_NE(o.o->table[2], nullptr);
  EXPECT_EQ(o.o->table[3], nullptr);
  EXPECT_EQ(sbmp_clear_range(o, 510, 4), 1u);
  EXPECT_EQ(sprintf_of(o), "500-509,514-1099");
  EXPECT_EQ(sbmp_set_range_to_value(o, 0, 3, 1), 0u);
  EXPECT_EQ(sbmp_set_range_to_value(o, 1, 1, 0), 0u);
  EXPECT_EQ(sprintf_of(o), "0,2,500-509,514-1099");
}

TEST(SbmpRange, RangesStopAtTheLastBit) {
  owned o(1000, 1, 1, 0);  // capacity 1024
  // Bits 990 to 1019 would fit into the 1024 bits of the two slots, but only those up to 999 may
  // be set, hence ten.
  EXPECT_EQ(sbmp_set_range(o, 990, 30), 1u);
  EXPECT_EQ(sbmp_bitcount(o), 10);
  EXPECT_EQ(sbmp_revert_range(o, 995, 100), 1u);
  EXPECT_EQ(sprintf_of(o), "990-994");
  EXPECT_EQ(sbmp_set_range(o, 10, -4), 0u);
  EXPECT_EQ(sbmp_bitcount(o), 5);
  EXPECT_EQ(sbmp_fill(o), 1u);
  EXPECT_EQ(sbmp_bitcount(o), 1000);
  // The spare bits 1000 to 1023 of the last sub-bitmap must not be reported as free.
  EXPECT_EQ(sbmp_first_free_bit(o, 0), none);
  EXPECT_EQ(sbmp_fill(nullptr), none);
}

TEST(SbmpRange, TwoOperandCases) {
  owned d(2048, 1, 2, 0), s(2048, 2, 1, 1);
  sbmp_set_bit(s, 600);
  // The range covers slots 0 to 2 and the result names the last. A block is made just for slot 1,
  // the one slot where the source has one.
  EXPECT_EQ(sbmp_union_range(d, s, 0, 1536), 2u);
  EXPECT_EQ(d.o->table[0], nullptr);
  ASSERT_NE(d.o->table[1], nullptr);
  EXPECT_EQ(d.o->table[2], nullptr);
  EXPECT_EQ(sprintf_of(d), "600");

  // Subtracting where the destination lacks the sub-bitmap installs an
  // all-zero one.
  owned d2(2048, 1, 2, 0), s2(2048, 1, 2, 0);
  sbmp_set_bit(s2, 3);
  EXPECT_EQ(sbmp_subtract_range(d2, s2, 0, 512), 0u);
  ASSERT_NE(d2.o->table[0], nullptr);
  EXPECT_EQ(sbmp_bitcount(d2), 0);

  // Intersection with an empty source zero-fills and keeps the blocks.
  owned d3(2048, 1, 2, 0), empty(2048, 1, 2, 0);
  sbmp_set_range(d3, 0, 1536);
  EXPECT_EQ(sbmp_intersection_range(d3, empty, 0, 1536), 2u);
  EXPECT_NE(d3.o->table[2], nullptr);
  EXPECT_EQ(sbmp_bitcount(d3), 0);
  // Counting also frees all-zero blocks, so the check that the blocks are still there has to come
  // before it.
  EXPECT_EQ(sbmp_count_non_empty_subbmp(d3), 0);
  EXPECT_EQ(d3.o->table[0], nullptr);

  // An object with itself.
  owned e(2048, 1, 2, 0);
  // With both operands the same object, source words change while they are read. Union and
  // intersection must leave 200 bits, and subtraction must clear exactly the range.
  sbmp_set_range(e, 0, 200);
  EXPECT_EQ(sbmp_union_range(e, e, 0, 100), 0u);
  EXPECT_EQ(sbmp_intersection_range(e, e, 0, 100), 0u);
  EXPECT_EQ(sbmp_bitcount(e), 200);
  EXPECT_EQ(sbmp_subtract_range(e, e, 0, 100), 0u);
  EXPECT_EQ(sprintf_of(e), "100-199");

  owned other(1000, 1, 1, 0);
  EXPECT_EQ(sbmp_union_range(e, other, 0, 10), none);
  EXPECT_EQ(sbmp_union_range(e, nullptr, 0, 10), none);
}

TEST(SbmpRange, Subset) {
  owned a(2048, 1, 2, 0), b(2048, 2, 1, 1), c(1000, 1, 1, 0);
  EXPECT_EQ(sbmp_subset(a, b), 1);
  sbmp_set_bit(b, 1500);
  EXPECT_EQ(sbmp_subset(a, b), 1);
  sbmp_set_bit(a, 10);
  EXPECT_EQ(sbmp_subset(a, b), 0);
  sbmp_set_bit(b, 10);
  EXPECT_EQ(sbmp_subset(a, b), 1);
  sbmp_clear_bit(b, 10);
  sbmp_clear_bit(a, 10);  // a keeps an empty sub-bitmap that b lacks
  EXPECT_EQ(sbmp_subset(a, b), 1);
  // Different sizes cannot be compared, which gives -1 and not the 0 of a plain no.
  EXPECT_EQ(sbmp_subset(a, c), -1);
  EXPECT_EQ(sbmp_subset(nullptr, a), -1);
}

// ---------------------------------------------------------------------------
// Headers on the stack, in static storage and on the heap.

TEST(SbmpStorage, OneLevelStackHeaderKeepsTheCallersBlocks) {
  unsigned char mine[64] = {};
  void *table[4] = {nullptr, mine, nullptr, nullptr};
  sbmp h = stack_header(2048, 1, 2, 0, table);
  // No new sub-bitmap: a refused installation gives -1 and leaks nothing.
  EXPECT_EQ(sbmp_set_bit(&h, 5), none);
  EXPECT_EQ(sbmp_set_range(&h, 0, 10), none);
  // Bits 500 to 519 need slot 0, which is absent and cannot be filled under this header.
  EXPECT_EQ(sbmp_revert_range(&h, 500, 20), none);
  EXPECT_EQ(table[0], nullptr);
  EXPECT_EQ(sbmp_set_bit(&h, 600), 1u);
  // Bit 600 is bit 88 of slot 1: byte 11, highest bit.
  EXPECT_EQ(mine[11], 0x80);
  EXPECT_EQ(sbmp_set_range(&h, 512, 4), 1u);
  // Subtracting into an absent slot changes no bit and needs no block.
  owned s(2048, 1, 2, 0);
  sbmp_set_bit(s, 3);
  EXPECT_EQ(sbmp_subtract_range(&h, s, 0, 600), 1u);
  // Bit 3 of the source would need a block in slot 0, so the union is refused although the
  // subtraction above was not.
  EXPECT_EQ(sbmp_union_range(&h, s, 0, 600), none);
  EXPECT_EQ(sbmp_count_non_empty_subbmp(&h), 1);
  sbmp_clear(&h);
  EXPECT_EQ(table[1], mine);  // zero-filled, kept
  EXPECT_EQ(sbmp_bitcount(&h), 0);
  // On a heap object this count would free the empty block. Here the block is the caller's array,
  // which must never reach free.
  EXPECT_EQ(sbmp_count_non_empty_subbmp(&h), 0);
  EXPECT_EQ(table[1], mine);
  sbmp_delete(&h);  // the header and the caller's block stay
  EXPECT_EQ(table[1], mine);
}

sbmp static_header;
void *static_table[8];

TEST(SbmpStorage, StaticHeaderTakesBlocksAndIsNeverFreed) {
  // Starts from a zeroed header so that a repeated run of the test in one process does not depend
  // on the run before.
  static_header = sbmp{};
  static_header.size = -4096;
  static_header.levels = 1;
  static_header.l1_bits = 3;
  static_header.table = static_table;
  // The last bit is 3099, and 3099 >> 9 is 6. Unlike a one-level header on the stack, this one
  // accepts new blocks.
  EXPECT_EQ(sbmp_set_range(&static_header, 100, 3000), 6u);
  EXPECT_EQ(sbmp_bitcount(&static_header), 3000);
  sbmp_delete(&static_header);  // releases the sub-bitmaps, keeps the header
  for (void *e : static_table) EXPECT_EQ(e, nullptr);
  EXPECT_EQ(static_header.size, -4096);
  // After the delete the header is still usable: a new bit installs a new block, which the second
  // delete releases.
  EXPECT_EQ(sbmp_set_bit(&static_header, 7), 0u);
  sbmp_delete(&static_header);
}

TEST(SbmpStorage, TwoLevelPurgeFreesEmptiedTables) {
  owned o(8192, 2, 2, 2);
  // A top entry covers 4 * 512 = 2048 bits, so 0 falls under entry 0, and 2100 and 3000 under
  // entry 1, in two different sub-bitmaps.
  sbmp_set_bit(o, 0);
  sbmp_set_bit(o, 3000);  // top entry 1
  sbmp_set_bit(o, 2100);
  sbmp_clear_bit(o, 3000);
  sbmp_clear_bit(o, 2100);
  EXPECT_NE(o.o->table[1], nullptr);
  // Clearing bits left the blocks in place. This call frees the two empty ones and then their
  // table, as no slot in it is used any more.
  EXPECT_EQ(sbmp_count_non_empty_subbmp(o), 1);
  EXPECT_EQ(o.o->table[1], nullptr);
  EXPECT_NE(o.o->table[0], nullptr);
  EXPECT_EQ(sbmp_purge(o), 0);
  sbmp_clear(o);
  EXPECT_EQ(o.o->table[0], nullptr);
  EXPECT_EQ(sbmp_bitcount(o), 0);
  sbmp empty{};
  EXPECT_EQ(sbmp_purge(&empty), -1);
  EXPECT_EQ(sbmp_purge(nullptr), -1);
  sbmp_delete(nullptr);
}

// The random model on headers that do not live on the heap.
TEST(SbmpStorage, ModelOnStackAndStaticTwoLevelHeaders) {
  static void *static_top[4];
  // The top tables must start out all null, since a stray value would be taken for a second-level
  // table. The static array gets that from the language, this one from its braces.
  void *stack_top[4] = {};
  sbmp on_stack = stack_header(5000, 2, 2, 2, stack_top);
  sbmp in_static = stack_header(5000, 2, 2, 2, static_top);
  for (sbmp *o : {&on_stack, &in_static}) {
    owned s(5000, 1, 4, 0);
    model md{{}, 5000}, ms{{}, 5000};
    // The same seed for both passes gives both headers the same sequence of steps.
    std::mt19937 rng(7);
    for (int step = 0; step < 150; ++step) {
      random_step(rng, o, md, s, ms);
      if (HasFatalFailure()) return;
    }
    expect_matches(o, md, rng);
    sbmp_delete(o);
    // Reading the size after the delete is valid because the header was not freed; it must still
    // hold the negated bit count.
    EXPECT_EQ(o->size, -5000);
  }
}

// ---------------------------------------------------------------------------
// Text.

TEST(SbmpText, RunListsAndPrintedForms) {
  owned o(1000, 1, 1, 0);
  for (uint32_t b : {3u, 4u, 5u, 9u}) sbmp_set_bit(o, b);
  char buf[64];
  EXPECT_EQ(sbmp_sprintf(buf, o), 5);
  EXPECT_STREQ(buf, "3-5,9");

  // The number passed to the format call is the first bit to print, so a run that begins earlier
  // is cut: 3-5 from bit 5 prints as 5. An empty list drops the end mark but keeps the newline if
  // asked for.
  struct row {
    std::function<void()> print;
    const char *text;
  } rows[] = {
      {[&] { sbmp_to_string(o, 1); }, "3-5,9.\n"},
      {[&] { sbmp_printf(o); }, "3-5,9."},
      {[&] { sbmp_to_string_format(o, 5, ':', ';', '!', 0); }, "5;9!"},
      {[&] { sbmp_to_string_format(o, 10, ':', ';', '!', 1); }, "<empty>\n"},
      {[&] { sbmp_to_string(nullptr, 0); }, "<empty>"},
      {[&] { sbmp_printf(nullptr); }, ""},
  };
  for (const auto &r : rows) {
    testing::internal::CaptureStdout();
    r.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.text);
  }

  owned tail(1000, 1, 1, 0);
  // The run ends at the object's last bit, with no clear bit after it to close it, and must be
  // printed all the same.
  sbmp_set_range(tail, 998, 2);
  EXPECT_EQ(sprintf_of(tail), "998-999");
  sbmp_clear_bit(tail, 998);
  EXPECT_EQ(sprintf_of(tail), "999");
  sbmp_clear_bit(tail, 999);
  EXPECT_EQ(sbmp_sprintf(buf, tail), 0);
  EXPECT_STREQ(buf, "");
  testing::internal::CaptureStdout();
  sbmp_to_string(tail, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "<empty>\n");
  // The stale character shows that a null object still gets a terminator written.
  buf[0] = 'x';
  EXPECT_EQ(sbmp_sprintf(buf, nullptr), 0);
  EXPECT_STREQ(buf, "");
}

TEST(SbmpText, DenseObjectPrintsItsRuns) {
  bitset *bs = bitset_create(64);
  for (int b : {0, 1, 2, 40}) bitset_set_bit(bs, b);
  auto *o = reinterpret_cast<sbmp *>(bs);
  char want[64], got[64];
  EXPECT_EQ(sbmp_sprintf(got, o), bitset_sprintf(want, bs));
  EXPECT_STREQ(got, "0-2,40");
  testing::internal::CaptureStdout();
  // Starting at bit 1 cuts the run 0-2 to 1-2. Starting at 64, past the last bit, prints the empty
  // form.
  sbmp_to_string_format(o, 1, '-', ',', '.', 1);
  sbmp_printf(o);
  sbmp_to_string_format(o, 64, '-', ',', '.', 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1-2,40.\n0-2,40<empty>");
  std::free(bs);
}

TEST(SbmpText, SnprintfCutsAndTerminates) {
  owned o(100000, 1, 8, 0);
  std::set<int> m;
  // Every third bit makes each number a run of its own, 33334 in all, so the text is far longer
  // than any buffer in the list below.
  for (int b = 0; b < 100000; b += 3) {
    sbmp_set_bit(o, static_cast<uint32_t>(b));
    m.insert(b);
  }
  std::string want = bit_model::runs_text(m);
  EXPECT_EQ(sprintf_of(o, want.size() + 1), want);
  for (int size : {1, 2, 7, 100, 4096}) {
    // The eight extra bytes filled with # lie beyond the size passed in. The first of them is
    // checked to reveal a write past the limit.
    std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
    // As with the C function snprintf, the result is the length of the full text, however little
    // of it fits. With size 1 just the terminator is stored.
    EXPECT_EQ(sbmp_snprintf(buf.data(), size, o), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(buf.data()), want.substr(0, static_cast<size_t>(size) - 1));
    EXPECT_EQ(buf[static_cast<size_t>(size)], '#') << size;
  }
  // No buffer and size 0 is the way to measure the text before allocating; one more byte is needed
  // for the terminator.
  EXPECT_EQ(sbmp_snprintf(nullptr, 0, o), static_cast<int>(want.size()));
}

}  // namespace
