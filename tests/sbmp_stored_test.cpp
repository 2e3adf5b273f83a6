// The stored forms of the generic sparse bitmap: what the writer lays out,
// the readers that answer on a stored block in place, and the copies back
// into stored blocks and live objects.
#include <gtest/gtest.h>

#include <random>

#include "sbmp_fixture.hpp"

using namespace sbmp_test;

namespace {

int32_t word_at(const void *p, size_t off) {
  int32_t v;
  std::memcpy(&v, static_cast<const char *>(p) + off, 4);
  return v;
}

// The stored form of o in a buffer of exactly the size the library reports,
// so that the sanitizer sees any write beyond it.  Bytes the writer leaves
// alone would keep the fill.
struct stored {
  std::vector<unsigned char> keep;
  void *block = nullptr;
  int size = 0;
  explicit stored(sbmp *o) {
    size = sbmp_size_once_serialized(o);
    if (size <= 0) return;
    block = std::malloc(static_cast<size_t>(size));
    std::memset(block, 0xA5, static_cast<size_t>(size));
    EXPECT_EQ(sbmp_serialize(o, block), block);
  }
  ~stored() { std::free(block); }
  stored(const stored &) = delete;
  stored &operator=(const stored &) = delete;
};

std::vector<int> stored_bits(const void *ser) {
  std::vector<int> out;
  for (uint32_t b = sbmp_first_bit_serialized(ser, 0); b != none; b = sbmp_next_bit_serialized(ser, b))
    out.push_back(static_cast<int>(b));
  return out;
}

TEST(SbmpStored, SparseFormLayoutAndReaders) {
  owned o(2048, 1, 2, 0);
  o.o->aux = 0x12345678;
  sbmp_set_bit(o, 600);
  sbmp_set_bit(o, 1500);
  sbmp_set_bit(o, 10);
  sbmp_clear_bit(o, 10);  // an empty sub-bitmap is not stored
  stored s(o);
  ASSERT_EQ(s.size, 156);
  EXPECT_EQ(o.o->table[0], nullptr);  // freed by the count
  const auto *p = static_cast<const unsigned char *>(s.block);
  EXPECT_EQ(word_at(p, 0), -2048);
  EXPECT_EQ(static_cast<uint32_t>(word_at(p, 4)), 0x12345678u);
  EXPECT_EQ(word_at(p, 12), 2);
  EXPECT_EQ(p[16], 0xFF);
  EXPECT_EQ(p[17], 0);
  EXPECT_EQ(p[18], 2);
  EXPECT_EQ(p[19], 0);
  EXPECT_EQ(word_at(p, 20), 1);
  EXPECT_EQ(word_at(p, 24), 2);
  EXPECT_EQ(p[28 + 88 / 8], 0x80);             // bit 600 in sub-bitmap 1
  EXPECT_EQ(p[92 + (1500 - 1024) / 8], 0x08);  // bit 1500 in sub-bitmap 2

  EXPECT_EQ(sbmp_is_bit_set_serialized(p, 1500), 1);
  EXPECT_EQ(sbmp_is_bit_set_serialized(p, 1501), 0);
  EXPECT_EQ(sbmp_is_bit_set_serialized(p, 100), 0);
  EXPECT_EQ(sbmp_is_bit_set_serialized(p, 2048), -1);
  EXPECT_EQ(sbmp_first_bit_serialized(p, 601), 1500u);
  EXPECT_EQ(sbmp_find_prev_bit_serialized(p, 1499), 600u);
  EXPECT_EQ(sbmp_find_prev_bit_serialized(p, 599), none);
  EXPECT_EQ(sbmp_first_free_bit_serialized(p, 600), 601u);
  EXPECT_EQ(sbmp_first_free_bit_serialized(p, 5), 5u);
  EXPECT_EQ(sbmp_next_free_bit_serialized(p, 599), 601u);
  EXPECT_EQ(sbmp_bitcount_serialized(p), 2);

  int32_t idx = 0;
  EXPECT_EQ(sbmp_get_this_subbmp_serialized(p, 2048, &idx), nullptr);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(sbmp_get_this_subbmp_serialized(p, 100, &idx), nullptr);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(sbmp_get_this_subbmp_serialized(p, 1100, &idx), p + 92);
  EXPECT_EQ(idx, 2);
}

TEST(SbmpStored, RefusedAndEmptyBlocks) {
  owned o(2048, 1, 2, 0);
  char buf[8];
  EXPECT_EQ(sbmp_serialize(nullptr, buf), nullptr);
  EXPECT_EQ(sbmp_serialize(o, nullptr), nullptr);
  bitset *bs = bitset_create(64);
  EXPECT_EQ(sbmp_serialize(reinterpret_cast<sbmp *>(bs), buf), nullptr);
  EXPECT_EQ(sbmp_size_once_serialized(reinterpret_cast<sbmp *>(bs)), 12);
  std::free(bs);
  EXPECT_EQ(sbmp_size_once_serialized(nullptr), -1);
  sbmp zero{};
  EXPECT_EQ(sbmp_size_once_serialized(&zero), -1);
  o.o->levels = 3;
  EXPECT_EQ(sbmp_size_once_serialized(o), -1);
  o.o->levels = 1;

  int32_t nothing = 0;
  EXPECT_EQ(sbmp_bitcount_serialized(&nothing), 0);
  EXPECT_EQ(sbmp_bitcount_serialized(nullptr), -1);
  EXPECT_EQ(sbmp_is_bit_set_serialized(&nothing, 0), -1);
  EXPECT_EQ(sbmp_first_bit_serialized(nullptr, 0), none);

  // An object without set bits is always stored densely.
  stored s(o);
  ASSERT_EQ(s.size, 4 + 256);
  EXPECT_EQ(word_at(s.block, 0), 256);
  EXPECT_EQ(sbmp_bitcount_serialized(s.block), 0);
  EXPECT_EQ(sbmp_first_free_bit_serialized(s.block, 7), 7u);
}

// The dense byte count covers N: the smallest power of two of the Part's
// rule where that reaches N, else one of at least four bytes.
TEST(SbmpStored, DenseFormHoldsEveryBit) {
  struct row {
    int n, nbytes;
  } rows[] = {{1, 1},    {8, 1},      {9, 4},      {16, 2},     {20, 4},     {100, 16},
              {512, 64}, {1000, 128}, {1025, 256}, {1027, 256}, {2048, 256}, {4096, 512}};
  for (const auto &r : rows) {
    int l1 = sbmp_count_bits((r.n + 511) / 512);
    owned o(r.n, 1, l1, 0);
    o.o->dense_bits = 0xFFFFFFFFu;
    sbmp_set_bit(o, 0);
    sbmp_set_bit(o, static_cast<uint32_t>(r.n - 1));
    stored s(o);
    ASSERT_EQ(s.size, 4 + r.nbytes) << r.n;
    EXPECT_EQ(word_at(s.block, 0), r.nbytes);
    const auto *data = static_cast<const unsigned char *>(s.block) + 4;
    for (int i = 0; i < r.nbytes; ++i)
      EXPECT_EQ(data[i], (i == 0 ? 0x80 : 0) | (i == (r.n - 1) / 8 ? 0x80 >> ((r.n - 1) % 8) : 0)) << r.n << " " << i;
    std::vector<int> want{0};
    if (r.n > 1) want.push_back(r.n - 1);
    EXPECT_EQ(stored_bits(s.block), want) << r.n;
    EXPECT_EQ(sbmp_find_prev_bit_serialized(s.block, static_cast<uint32_t>(8 * r.nbytes - 1)),
              static_cast<uint32_t>(r.n - 1));
    EXPECT_EQ(sbmp_is_bit_set_serialized(s.block, static_cast<uint32_t>(r.n - 1)), 1);
    EXPECT_EQ(sbmp_bitcount_serialized(s.block), r.n > 1 ? 2 : 1);
    EXPECT_EQ(sbmp_first_free_bit_serialized(s.block, 0), r.n > 2 ? 1u : r.n == 1 ? 1u : none) << r.n;
    owned back(r.n, 1, l1, 0);
    ASSERT_EQ(sbmp_copy_ser_to_deser(s.block, back), back.o);
    EXPECT_EQ(set_bits(back), want);
  }
}

TEST(SbmpStored, DenseThresholdChoosesTheForm) {
  owned o(2048, 1, 2, 0);
  sbmp_set_bit(o, 600);
  sbmp_set_bit(o, 1500);
  o.o->dense_bits = 4096;
  stored dense(o);
  ASSERT_EQ(dense.size, 260);
  EXPECT_EQ(word_at(dense.block, 0), 256);
  EXPECT_EQ(stored_bits(dense.block), (std::vector<int>{600, 1500}));
  o.o->dense_bits = 1500;  // the highest bit is not below it
  stored sparse(o);
  EXPECT_EQ(sparse.size, 156);
  EXPECT_EQ(word_at(sparse.block, 0), -2048);
}

TEST(SbmpStored, StackHeaderKeepsItsEmptyBlocksOutOfTheForm) {
  unsigned char a[64] = {}, b[64] = {};
  void *table[4] = {a, b, nullptr, nullptr};
  sbmp h = stack_header(2048, 1, 2, 0, table);
  sbmp_set_bit(&h, 700);
  stored s(&h);
  ASSERT_EQ(s.size, 20 + 68);
  EXPECT_EQ(word_at(s.block, 12), 1);
  EXPECT_EQ(word_at(s.block, 20), 1);
  EXPECT_EQ(table[0], a);
}

// Random objects of one and two levels, written in both forms, read in
// place and copied back into live objects that held other bits.
TEST(SbmpStored, RandomRoundTripsMatchTheModel) {
  struct geometry {
    int n, levels, l1, l2;
  } geometries[] = {{1000, 1, 1, 0}, {5000, 1, 4, 0}, {5000, 2, 2, 2}, {4096, 2, 1, 2}};
  std::mt19937 rng(11);
  for (const auto &g : geometries) {
    for (int round = 0; round < 12; ++round) {
      owned o(g.n, g.levels, g.l1, g.l2);
      std::set<int> m;
      for (int k = std::uniform_int_distribution<int>(0, 6)(rng); k > 0; --k) {
        uint32_t start = static_cast<uint32_t>(std::uniform_int_distribution<int>(0, g.n - 1)(rng));
        int count = std::uniform_int_distribution<int>(1, 700)(rng);
        sbmp_revert_range(o, start, count);
        for (int64_t b = start; b < start + int64_t{count} && b < g.n; ++b)
          if (!m.erase(static_cast<int>(b))) m.insert(static_cast<int>(b));
      }
      std::vector<int> want(m.begin(), m.end());
      for (uint32_t threshold : {0u, 0xFFFFFFFFu}) {
        o.o->dense_bits = threshold;
        stored s(o);
        ASSERT_GT(s.size, 0);
        ASSERT_EQ(stored_bits(s.block), want);
        EXPECT_EQ(sbmp_bitcount_serialized(s.block), static_cast<int>(m.size()));
        for (int probe = 0; probe < 20; ++probe) {
          auto b = static_cast<uint32_t>(std::uniform_int_distribution<int>(0, g.n - 1)(rng));
          EXPECT_EQ(sbmp_is_bit_set_serialized(s.block, b), m.count(static_cast<int>(b)) ? 1 : 0);
          auto it = m.upper_bound(static_cast<int>(b));
          EXPECT_EQ(sbmp_find_prev_bit_serialized(s.block, b),
                    it == m.begin() ? none : static_cast<uint32_t>(*std::prev(it)));
          uint32_t free_bit = b;
          while (m.count(static_cast<int>(free_bit))) ++free_bit;
          uint32_t n_stored = threshold == 0 && !m.empty() ? static_cast<uint32_t>(g.n)
                                                           : 8u * static_cast<uint32_t>(word_at(s.block, 0));
          EXPECT_EQ(sbmp_first_free_bit_serialized(s.block, b), free_bit < n_stored ? free_bit : none);
        }
        owned back(g.n, g.levels, g.l1, g.l2);
        sbmp_set_range(back, 0, 100);
        sbmp_set_bit(back, static_cast<uint32_t>(g.n - 1));
        ASSERT_EQ(sbmp_copy_ser_to_deser(s.block, back), back.o);
        EXPECT_EQ(set_bits(back), want) << "threshold " << threshold;
      }
    }
  }
}

TEST(SbmpStored, CopyToLiveRefusesOtherGeometriesAndBadBlocks) {
  owned o(2048, 1, 2, 0);
  sbmp_set_bit(o, 700);
  stored s(o);
  ASSERT_EQ(word_at(s.block, 0), -2048);
  owned other(2048, 2, 1, 1), smaller(1000, 1, 1, 0);
  sbmp_set_bit(other, 5);
  EXPECT_EQ(sbmp_copy_ser_to_deser(s.block, other), other.o);
  EXPECT_EQ(set_bits(other), std::vector<int>{5});
  EXPECT_EQ(sbmp_copy_ser_to_deser(s.block, smaller), smaller.o);
  EXPECT_EQ(sbmp_bitcount(smaller), 0);
  EXPECT_EQ(sbmp_copy_ser_to_deser(nullptr, other), nullptr);
  EXPECT_EQ(sbmp_copy_ser_to_deser(s.block, nullptr), nullptr);

  // An index entry beyond the stored capacity: nothing is taken.
  std::vector<unsigned char> bad(static_cast<unsigned char *>(s.block), static_cast<unsigned char *>(s.block) + s.size);
  int32_t far = 9;
  std::memcpy(bad.data() + 20, &far, 4);
  owned target(2048, 1, 2, 0);
  sbmp_set_bit(target, 1);
  EXPECT_EQ(sbmp_copy_ser_to_deser(bad.data(), target), target.o);
  EXPECT_EQ(set_bits(target), std::vector<int>{1});

  // A dense block with a bit the object cannot hold.
  owned wide(4096, 1, 3, 0);
  wide.o->dense_bits = 0xFFFFFFFFu;
  sbmp_set_bit(wide, 3000);
  stored dense(wide);
  EXPECT_EQ(sbmp_copy_ser_to_deser(dense.block, target), target.o);
  EXPECT_EQ(set_bits(target), std::vector<int>{1});

  // A dense block into a dense object: the bytes it holds, the rest cleared.
  bitset *live = bitset_create(4096);
  bitset_set_bit(live, 4000);
  EXPECT_EQ(sbmp_copy_ser_to_deser(dense.block, reinterpret_cast<sbmp *>(live)), reinterpret_cast<sbmp *>(live));
  EXPECT_EQ(bitset_first_bit(live), 3000);
  EXPECT_EQ(bitset_next_bit(live, 3000), -1);
  std::free(live);

  // Into a one-level header on the stack: the caller's blocks take the bits.
  unsigned char mine[64] = {0xFF};
  void *table[4] = {mine, nullptr, nullptr, nullptr};
  sbmp h = stack_header(2048, 1, 2, 0, table);
  EXPECT_EQ(sbmp_copy_ser_to_deser(s.block, &h), nullptr);  // slot 1 cannot be had
  EXPECT_EQ(mine[0], 0);                                    // the old bits are gone all the same
  unsigned char second[64] = {};
  table[1] = second;
  EXPECT_EQ(sbmp_copy_ser_to_deser(s.block, &h), &h);
  EXPECT_EQ(set_bits(&h), std::vector<int>{700});
  EXPECT_EQ(table[0], mine);
}

TEST(SbmpStored, CopyToBitsetStaysInsideTheDestination) {
  owned o(2048, 1, 2, 0);
  sbmp_set_bit(o, 10);
  bitset *small = bitset_create(64);
  bitset_set_bit(small, 63);
  EXPECT_EQ(sbmp_copy_to_bitset(o, small), small);
  EXPECT_EQ(small->nbytes, 8u);
  EXPECT_EQ(bitset_first_bit(small), 10);
  EXPECT_EQ(bitset_next_bit(small, 10), -1);
  sbmp_set_bit(o, 100);  // beyond the 64 bits the destination holds
  EXPECT_EQ(sbmp_copy_to_bitset(o, small), nullptr);
  EXPECT_EQ(bitset_first_bit(small), 10);
  bitset *big = bitset_create(4096);
  EXPECT_EQ(sbmp_copy_to_bitset(o, big), big);
  EXPECT_EQ(big->nbytes, 256u);
  EXPECT_EQ(bitset_next_bit(big, 10), 100);
  EXPECT_EQ(sbmp_copy_to_bitset(nullptr, big), nullptr);

  bitset *dense = bitset_create(4096);  // a dense object of 512 bytes
  bitset_set_bit(dense, 5);
  bitset_set_bit(dense, 4000);
  bitset *four = bitset_create(32);
  EXPECT_EQ(sbmp_copy_to_bitset(reinterpret_cast<sbmp *>(dense), four), four);
  EXPECT_EQ(bitset_first_bit(four), 5);
  EXPECT_EQ(sbmp_copy_to_bitset(reinterpret_cast<sbmp *>(dense), big), big);
  EXPECT_EQ(bitset_first_bit(big), 5);
  EXPECT_EQ(bitset_next_bit(big, 5), -1);  // 256 bytes of the 512 are copied
  for (bitset *b : {small, big, dense, four}) std::free(b);
}

TEST(SbmpStored, CopyBetweenStoredBlocks) {
  owned a(2048, 1, 2, 0), b(2048, 1, 2, 0);
  sbmp_set_bit(a, 5);
  sbmp_set_bit(a, 1000);
  sbmp_set_bit(b, 7);
  sbmp_set_bit(b, 1001);
  a.o->aux = 1;
  b.o->aux = 2;
  stored sa(a), sb(b);
  // The same count: copied in place, dst keeps its aux.
  void *r = sbmp_copy_ser_to_ser(sa.block, sb.block);
  EXPECT_EQ(r, sb.block);
  EXPECT_EQ(stored_bits(sb.block), (std::vector<int>{5, 1000}));
  EXPECT_EQ(word_at(sb.block, 4), 2);

  // Another count: a new block replaces dst, which is released.
  owned c(2048, 1, 2, 0);
  sbmp_set_bit(c, 1);
  c.o->aux = 3;
  int size = sbmp_size_once_serialized(c);
  void *dst = std::malloc(static_cast<size_t>(size));
  ASSERT_EQ(sbmp_serialize(c, dst), dst);
  std::memset(static_cast<char *>(dst) + 8, 0x5A, 4);
  void *grown = sbmp_copy_ser_to_ser(sa.block, dst);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(stored_bits(grown), (std::vector<int>{5, 1000}));
  EXPECT_EQ(word_at(grown, 4), 3);
  EXPECT_EQ(static_cast<uint32_t>(word_at(grown, 8)), 0x5A5A5A5Au);
  EXPECT_EQ(word_at(grown, 12), 2);
  std::free(grown);

  // A block too small for the copy, of other widths, is replaced as well;
  // one that is not on the heap is left to its owner.
  unsigned char local[20 + 68] = {};
  int32_t minus = -2048, one = 1;
  std::memcpy(local, &minus, 4);
  std::memcpy(local + 12, &one, 4);
  local[18] = 5;
  void *replaced = sbmp_copy_ser_to_ser(sa.block, local);
  ASSERT_NE(replaced, static_cast<void *>(local));
  EXPECT_EQ(stored_bits(replaced), (std::vector<int>{5, 1000}));
  std::free(replaced);
  EXPECT_EQ(sbmp_copy_ser_to_ser(nullptr, local), static_cast<void *>(local));
}

}  // namespace
