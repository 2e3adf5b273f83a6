// The set and range algebra of the specialised types and the allocator:
// which calls allocate, in which order new sub-bitmaps come, and what a
// failed allocation leaves behind.
//
// Through the allocation hook the blocks handed out are counted, the 64-byte
// ones logged, and a chosen allocation fails.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "alloc_hook.hpp"
#include "sparse_values.hpp"

#if !ALLOC_HOOK_AVAILABLE

TEST(SparseAlgebraAllocation, NeedsThePlainAllocator) { GTEST_SKIP() << "malloc is the sanitizer's here"; }

#else

namespace {

using alloc_hook::allocations;
using alloc_hook::fail_nth;
using alloc_hook::live_blocks;
using alloc_hook::without_memory;
using sparse_test::Api;
using sparse_test::api_of;
using sparse_test::has_second_part;
using sparse_test::load32;
using sparse_test::Shape;
using sparse_test::slot_of;

class SparseAlgebraAllocation : public alloc_hook::Test {};

// The slots of v whose sub-bitmaps were handed out while logging, in the
// order they were allocated.
std::vector<int> slots_in_allocation_order(const Api &t, void *v) {
  std::map<void *, int> slot_by_block;
  const sparse_second_part *h = t.expand(v);
  for (uint32_t s = t.K(); s < t.slots(); ++s)
    if (void *b = slot_of(h, s)) slot_by_block[b] = static_cast<int>(s);
  std::vector<int> order;
  for (void *block : alloc_hook::logged_blocks()) {
    auto it = slot_by_block.find(block);
    order.push_back(it == slot_by_block.end() ? -1 : it->second);
  }
  return order;
}

template <class F>
std::vector<int> allocation_order(const Api &t, void *v, F call) {
  alloc_hook::log_blocks(true);
  call();
  alloc_hook::log_blocks(false);
  return slots_in_allocation_order(t, v);
}

const unsigned char *subbmp_at(const Api &t, void *v, uint32_t s) { return slot_of(t.expand(v), s); }

bool all_bytes(const unsigned char *p, unsigned char x) {
  for (int i = 0; i < 64; ++i)
    if (p[i] != x) return false;
  return true;
}

// ---------------------------------------------------------------------------

// While the operands have no second part every range operation works the
// first part in place: nothing is allocated, so a malloc that would fail
// changes nothing either.
TEST_F(SparseAlgebraAllocation, FirstPartPathsAllocateNothing) {
  for (const Api *row : sparse_test::all_types()) {
    const Api &t = *row;
    if (t.shape == Shape::plain_sparse) continue;
    SCOPED_TRACE(t.name);
    const int F = static_cast<int>(t.F);
    void *a = t.make(), *b = t.make();
    ASSERT_EQ(t.set_range(a, 3, F - 3), (F - 1) >> 9);
    ASSERT_EQ(t.set_range(b, 0, 100), 0);
    const long before = allocations();
    fail_nth(1);
    EXPECT_EQ(t.revert_range(a, 0, 10), 0);
    EXPECT_EQ(t.union_range(a, b, 0, 5), 0);
    EXPECT_EQ(t.subtract_range(a, b, 50, F - 50), (F - 1) >> 9);
    EXPECT_EQ(t.intersection_range(b, a, 0, 60), 0);
    EXPECT_EQ(t.clear_range(b, 1, 1), 0);
    EXPECT_EQ(t.set_range(b, F - 1, 1), (F - 1) >> 9);
    EXPECT_EQ(t.subset(b, a), 0);
    EXPECT_EQ(alloc_hook::countdown(), 1) << "nothing asked for memory";
    EXPECT_EQ(t.bitcount(a), F - 55) << "and the work is done";
    EXPECT_EQ(t.bitcount(b), 85);
    fail_nth(0);
    // The forms that stop at F cost nothing beyond it.
    const int N = static_cast<int>(t.N);
    EXPECT_EQ(t.union_all(a, b), N / 512 - 1);
    if (N > F) {
      EXPECT_EQ(t.intersection_range(a, b, F, N - F), N / 512 - 1);
      EXPECT_EQ(t.subtract_range(a, b, F - 1, 2), F >> 9);
    }
    EXPECT_EQ(t.clear_range(a, 0, N), N / 512 - 1);
    EXPECT_EQ(t.clear(b), N / 512 - 1);
    EXPECT_EQ(allocations(), before);
    EXPECT_FALSE(has_second_part(t, a));
    EXPECT_FALSE(has_second_part(t, b));
    EXPECT_EQ(t.bitcount(b), 0);
    t.del(a);
    t.del(b);
  }
}

TEST_F(SparseAlgebraAllocation, NewBlocksComeInTheirOrder) {
  const Api &t = api_of("sparse4096t1024");
  void *v = t.make();
  // Setting: the last slot, the first, then the middle upwards.
  EXPECT_EQ(allocation_order(t, v, [&] { EXPECT_EQ(t.fill(v), 7); }), (std::vector<int>{7, 2, 3, 4, 5, 6}));
  EXPECT_EQ(allocation_order(t, v, [&] { EXPECT_EQ(t.fill(v), 7); }), std::vector<int>{}) << "all held";
  t.del(v);

  // Inversion: the first edge, the last, then the middle.
  v = t.make();
  EXPECT_EQ(allocation_order(t, v, [&] { EXPECT_EQ(t.revert_all(v), 7); }), (std::vector<int>{2, 7, 3, 4, 5, 6}));
  for (uint32_t s = 2; s < 8; ++s) EXPECT_TRUE(all_bytes(subbmp_at(t, v, s), 0xFF)) << s;
  t.del(v);

  // Union and subtraction: where the source holds a block and the
  // destination none; first edge, last edge, middle.
  void *d = t.make(), *s = t.make();
  for (int slot : {3, 4, 6, 7}) ASSERT_EQ(t.set_range(s, 512 * slot + 5, 1), slot);
  EXPECT_EQ(allocation_order(t, d, [&] { EXPECT_EQ(t.union_range(d, s, 1600, 2000), 7); }),
            (std::vector<int>{3, 7, 4, 6}));
  EXPECT_EQ(allocation_order(t, d, [&] { EXPECT_EQ(t.subtract_range(d, s, 0, 4096), 7); }), std::vector<int>{});
  t.del(d);
  d = t.make();
  EXPECT_EQ(allocation_order(t, d, [&] { EXPECT_EQ(t.subtract_range(d, s, 2000, 2000), 7); }),
            (std::vector<int>{3, 7, 4, 6}));
  for (int slot : {3, 4, 6, 7})
    EXPECT_TRUE(all_bytes(subbmp_at(t, d, slot), 0)) << "subtraction's new blocks stay clear";
  // Clearing and intersection allocate nothing, whatever the values hold.
  const long before = allocations();
  EXPECT_EQ(t.intersection_all(d, s), 7);
  EXPECT_EQ(t.intersection_all(s, d), 7);
  EXPECT_EQ(t.clear_range(s, 700, 3000), 7);
  EXPECT_EQ(t.clear(d), 7);
  EXPECT_EQ(allocations(), before);
  t.del(d);
  t.del(s);
}

TEST_F(SparseAlgebraAllocation, SettingKeepsWhatWasDoneBeforeAFailure) {
  const Api &t = api_of("sparse4096");
  void *v = t.make();
  const long before = live_blocks();
  fail_nth(2);  // the first slot's block, after the last slot's
  EXPECT_EQ(t.set_range(v, 100, 2900), -1);
  ASSERT_NE(subbmp_at(t, v, 5), nullptr);
  EXPECT_TRUE(all_bytes(subbmp_at(t, v, 5), 0)) << "the last edge is set only after the first";
  EXPECT_EQ(subbmp_at(t, v, 0), nullptr);
  EXPECT_EQ(live_blocks(), before + 1);

  fail_nth(3);  // the block of middle slot 2, after those of slots 0 and 1
  EXPECT_EQ(t.set_range(v, 100, 2900), -1);
  EXPECT_EQ(t.bitcount(v), (512 - 100) + 512 + (2999 - 2560 + 1));
  EXPECT_EQ(subbmp_at(t, v, 2), nullptr);
  EXPECT_EQ(subbmp_at(t, v, 3), nullptr);
  EXPECT_EQ(live_blocks(), before + 3);

  EXPECT_EQ(t.set_range(v, 100, 2900), 5) << "the rest is set when memory returns";
  EXPECT_EQ(t.bitcount(v), 2900);
  t.del(v);
}

TEST_F(SparseAlgebraAllocation, CombiningKeepsWhatWasDoneBeforeAFailure) {
  const Api &t = api_of("sparse4096t512");
  void *d = t.make(), *s = t.make();
  ASSERT_EQ(t.set_range(s, 0, 4096), 7);
  ASSERT_NE(t.expand(d), nullptr);
  const long before = live_blocks();

  fail_nth(2);  // the last edge's block, after the first edge's
  EXPECT_EQ(t.union_range(d, s, 700, 3000), -1);
  EXPECT_EQ(t.bitcount(d), 1024 - 700) << "the first edge is united";
  EXPECT_EQ(subbmp_at(t, d, 7), nullptr);
  EXPECT_EQ(live_blocks(), before + 1);

  fail_nth(3);  // the block of middle slot 3, after those of slots 7 and 2
  EXPECT_EQ(t.subtract_range(d, s, 0, 4096), -1);
  EXPECT_NE(subbmp_at(t, d, 2), nullptr);
  EXPECT_EQ(subbmp_at(t, d, 3), nullptr);
  EXPECT_EQ(t.bitcount(d), 0);

  void *r = t.make();
  fail_nth(5);  // the second part, the edges' slots 1 and 7, slot 2; slot 3 fails
  EXPECT_EQ(t.revert_range(r, 0, 4096), -1);
  EXPECT_EQ(t.bitcount(r), 512 * 4) << "the first part, slots 1, 7 and 2";
  EXPECT_EQ(subbmp_at(t, r, 3), nullptr);
  t.del(r);
  t.del(d);
  t.del(s);
}

TEST_F(SparseAlgebraAllocation, ABlockThatCannotBeInstalledIsGivenBack) {
  // Two levels of eight slots a table: slot 9 lies under a missing table.
  const Api &t = api_of("sparse1048576");
  void *v = t.make(), *src = t.make();
  ASSERT_EQ(t.set_range(src, 0, 9000), 17);
  const long before = live_blocks();
  fail_nth(2);  // the block, then its table
  EXPECT_EQ(t.set_range(v, 5003, 1), -1);
  fail_nth(2);
  EXPECT_EQ(t.revert_range(v, 4700, 10), -1);
  fail_nth(2);
  EXPECT_EQ(t.union_range(v, src, 4700, 10), -1);
  EXPECT_EQ(live_blocks(), before) << "nothing taken, nothing kept";
  // The same in the walk between the edges.  The edges take a block and a
  // table each (slots 0 and 17, tables 0 and 2), slots 1 to 7 a block each
  // under table 0; slot 8's block is had, its table 1 is not.
  fail_nth(13);
  EXPECT_EQ(t.union_range(v, src, 0, 9000), -1);
  EXPECT_EQ(t.bitcount(v), 512 * 8 + (9000 - 8704));
  EXPECT_EQ(subbmp_at(t, v, 8), nullptr);
  EXPECT_EQ(live_blocks(), before + 11);
  t.del(v);
  t.del(src);
}

TEST_F(SparseAlgebraAllocation, ASecondPartThatCannotBeMade) {
  const Api &t = api_of("sparse1024t512");
  void *v = t.make(), *w = t.make();
  const long before = live_blocks();
  EXPECT_EQ(without_memory([&] { return t.set_range(v, 600, 10); }), -1);
  EXPECT_EQ(without_memory([&] { return t.revert_range(v, 500, 20); }), -1);
  EXPECT_EQ(t.bitcount(v), 12) << "the first part's share stays inverted";
  EXPECT_EQ(load32(v), t.sentinel());
  EXPECT_EQ(live_blocks(), before);

  // Both ends are looked up before either is tested: when only the first
  // lookup fails, the second makes the second part, and it stays.
  fail_nth(1);
  EXPECT_EQ(t.set_range(v, 600, 10), -1);
  EXPECT_NE(load32(v), t.sentinel());
  EXPECT_EQ(t.bitcount(v), 12);

  // subset: a's second part is needed for the walk, b's only beyond F.
  void *x = t.make();
  ASSERT_EQ(t.set_range(w, 700, 1), 1);
  EXPECT_EQ(without_memory([&] { return t.subset(x, w); }), -1);
  EXPECT_EQ(load32(x), t.sentinel());
  EXPECT_EQ(without_memory([&] { return t.subset(w, x); }), 0)
      << "b holds nothing beyond F when it cannot have a second part";
  EXPECT_EQ(load32(x), t.sentinel());
  ASSERT_EQ(t.subtract_all(w, w), 1);
  EXPECT_EQ(without_memory([&] { return t.subset(w, x); }), 1) << "w's block beyond F is empty";
  t.del(v);
  t.del(w);
  t.del(x);

  // A plain value that the caller prepared gets its second part from any call.
  const Api &p = api_of("sparse4096");
  auto *y = static_cast<unsigned char *>(malloc(p.size));
  p.init(y);
  EXPECT_EQ(without_memory([&] { return p.clear_range(y, 0, 1); }), -1);
  EXPECT_EQ(without_memory([&] { return p.intersection_range(y, y, 0, 4096); }), -1);
  EXPECT_EQ(load32(y), 0u);
  EXPECT_EQ(p.clear_range(y, 0, 1), 0);
  EXPECT_NE(load32(y), 0u);
  p.finalize(y);
}

}  // namespace

#endif
