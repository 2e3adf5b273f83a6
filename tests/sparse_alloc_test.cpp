// The specialised sparse types when memory runs out, and where a block lies.
//
// Through the allocation hook a chosen allocation fails or returns a chosen
// address, and the blocks handed out are counted.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc_hook.hpp"
#include "sparse_values.hpp"

#if !ALLOC_HOOK_AVAILABLE

TEST(SparseAllocation, NeedsThePlainAllocator) { GTEST_SKIP() << "malloc is the sanitizer's here"; }

#else

namespace {

using alloc_hook::fail_nth;
using alloc_hook::live_blocks;
using sparse_test::Api;
using sparse_test::load32;

class SparseAllocation : public alloc_hook::Test {};

TEST_F(SparseAllocation, SecondPartThatCannotBeBuiltChangesNothing) {
  struct Case {
    const char *type;
    int failing;  // which allocation of the build fails
  } cases[] = {
      {"sparse1024t512", 1},       // the header
      {"vni_sbmp", 2},             // its one second-level table
      {"sparse1048576t32768", 5},  // the fourth of eight tables
      {"sparse524288", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const Api &t = sparse_test::api_of(c.type);
    std::vector<unsigned char> v(t.value_bytes());
    sparse_test::prepare(t, v.data());
    const long before = live_blocks();
    fail_nth(c.failing);
    EXPECT_EQ(t.expand(v.data()), nullptr);
    EXPECT_EQ(load32(v.data()), t.sentinel());
    EXPECT_EQ(live_blocks(), before) << "every block obtained is given back";
    // What depends on it reports the failure.
    int idx = 5;
    fail_nth(c.failing);
    EXPECT_EQ(t.get_this(v.data(), static_cast<int>(t.N) - 1, &idx), nullptr);
    EXPECT_EQ(idx, -1);
    fail_nth(c.failing);
    EXPECT_EQ(t.count_non_empty(v.data()), -1);
    subbmp block{};
    fail_nth(c.failing);
    EXPECT_EQ(t.append(v.data(), static_cast<int>(t.N) - 1, &block), -1);
    if (t.F == 0) {
      fail_nth(c.failing);
      EXPECT_EQ(t.clear(v.data()), -1);
    }
    EXPECT_EQ(load32(v.data()), t.sentinel());
    EXPECT_EQ(live_blocks(), before);
  }
}

TEST_F(SparseAllocation, NewEndsTheProcess) {
  EXPECT_DEATH(
      {
        fail_nth(1);
        sparse1024t512_new();
      },
      "");
  EXPECT_DEATH(
      {
        fail_nth(2);  // the header of a plain value
        sparse1048576_new();
      },
      "");
}

TEST_F(SparseAllocation, AppendWithoutASecondLevelTable) {
  sparse1048576t512 *v = sparse1048576t512_new();
  auto *block = static_cast<subbmp *>(malloc(64));
  fail_nth(3);  // header, the table of the slice, then the one for slot 9
  EXPECT_EQ(sparse1048576t512_append_subbmp(v, 5003, block), -1);
  EXPECT_NE(load32(v), 64u) << "the second part made on the way stays";
  EXPECT_EQ(sparse1048576t512_expand(v)->table[1], nullptr);
  EXPECT_EQ(sparse1048576t512_append_subbmp(v, 5003, block), 5003) << "the block is still the caller's to give";
  sparse1048576t512_delete(v);
}

TEST_F(SparseAllocation, LoadStopsWhereABlockCannotBeHad) {
  const Api &t = sparse_test::api_of("sparse4096t512");
  sparse4096t512 *v = sparse4096t512_new();
  sparse4096t512_expand(v);
  std::vector<unsigned char> all(512, 0xFF);
  fail_nth(3);  // slots 1 and 2 load, slot 3 fails
  sparse4096t512_from_bitarray(v, all.data(), 512);
  sparse_second_part *h = sparse4096t512_expand(v);
  EXPECT_NE(h->table[1], nullptr);
  EXPECT_NE(h->table[2], nullptr);
  for (int s = 3; s < 8; ++s) EXPECT_EQ(h->table[s], nullptr) << s;
  EXPECT_EQ(sparse4096t512_bitcount(v), 3 * 512);
  int idx;
  EXPECT_EQ(t.get_this(v, 1536, &idx), nullptr);
  // Loaded again with memory to spare, the value takes every bit.
  sparse4096t512_from_bitarray(v, all.data(), 512);
  EXPECT_EQ(sparse4096t512_bitcount(v), 4096);

  vni_sbmp *w = vni_sbmp_new();
  vni_sbmp_expand(w);
  std::vector<unsigned char> some(1024 + 64 * 20, 0x01);
  fail_nth(17);  // slots 16 .. 31 of the first table, then the table of top entry 1
  vni_sbmp_from_bitarray(w, some.data(), static_cast<int>(some.size()));
  EXPECT_EQ(vni_sbmp_bitcount(w), (1024 + 64 * 16));
  EXPECT_EQ(vni_sbmp_expand(w)->table[1], nullptr);
  vni_sbmp_delete(w);
  sparse4096t512_delete(v);
}

TEST_F(SparseAllocation, CopyEndsTheProcess) {
  const Api &t = sparse_test::api_of("sparse2048t512");
  sparse2048t512 *src = sparse2048t512_new(), *dst = sparse2048t512_new();
  int idx;
  t.get_this(src, 1000, &idx);
  auto *block = static_cast<subbmp *>(calloc(1, 64));
  sparse2048t512_append_subbmp(src, 1000, block);
  EXPECT_DEATH(
      {
        fail_nth(1);
        sparse2048t512_copy(dst, src);
      },
      "");
  sparse2048t512_expand(dst);
  EXPECT_DEATH(
      {
        fail_nth(1);
        sparse2048t512_copy(dst, src);
      },
      "");
  sparse2048t512_delete(src);
  sparse2048t512_delete(dst);
}

TEST_F(SparseAllocation, SecondPartEqualityAnswersFromWhatExists) {
  sparse1024t512 *a = sparse1024t512_new(), *b = sparse1024t512_new();
  reinterpret_cast<unsigned char *>(a)[4] = 0x40;
  reinterpret_cast<unsigned char *>(b)[4] = 0x40;
  sparse1024t512_expand(b);
  fail_nth(1);
  EXPECT_EQ(sparse1024t512_is_second_part_equal(a, b), 1);
  EXPECT_EQ(load32(a), 64u);
  auto *block = static_cast<subbmp *>(calloc(1, 64));
  block->data[9] = 1;
  sparse1024t512_append_subbmp(b, 600, block);
  fail_nth(1);
  EXPECT_EQ(sparse1024t512_is_second_part_equal(a, b), 0);
  fail_nth(1);
  EXPECT_EQ(sparse1024t512_is_second_part_equal(b, a), 0);
  EXPECT_EQ(load32(a), 64u);
  sparse1024t512_delete(a);
  sparse1024t512_delete(b);
}

TEST_F(SparseAllocation, SubbmpEmptinessWithoutAnIndexEndsTheProcess) {
  vni_sbmp *v = vni_sbmp_new();
  EXPECT_DEATH(
      {
        fail_nth(1);
        vni_sbmp_is_subbmp_empty(v, 0, 0);
      },
      "");
  vni_sbmp_delete(v);
}

// The distance to a header whose byte swap is the sentinel is never stored:
// for sparse4096t2048 (sentinel 256) that is a header 65536 bytes after the
// value.  The first block offered lies there; the value must end with another.
alignas(64) unsigned char area[65536 + 4096];

TEST_F(SparseAllocation, DistanceWhoseByteSwapIsTheSentinel) {
  unsigned char *value = area;
  for (int second_fails = 0; second_fails < 2; ++second_fails) {
    SCOPED_TRACE(second_fails);
    std::memset(value, 0, 260);
    uint32_t sentinel = 256;
    std::memcpy(value, &sentinel, 4);
    alloc_hook::own_blocks(area + 65536, area + 65536 + 1024);
    alloc_hook::hand_out(area + 65536);
    if (second_fails) fail_nth(1);
    sparse_second_part *h = sparse4096t2048_expand(reinterpret_cast<sparse4096t2048 *>(value));
    EXPECT_TRUE(alloc_hook::own_block_freed());
    if (second_fails) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(load32(value), 256u);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_NE(reinterpret_cast<unsigned char *>(h), area + 65536);
    EXPECT_NE(__builtin_bswap32(load32(value)), 256u);
    if (!sparse_test::is_far_word(load32(value)))
      EXPECT_EQ(reinterpret_cast<const unsigned char *>(h), sparse_test::header_by_distance(value));
    sparse4096t2048_delete_second_part(reinterpret_cast<sparse4096t2048 *>(value));
  }
}

}  // namespace

#endif
