// Bit access, searches, runs and text of the thirty specialised sparse
// types.  Most tests run over every row of the type list; a std::set<int>
// of bit numbers is the model the library is checked against.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bit_model.hpp"
#include "sparse_values.hpp"
#include "test_support.hpp"

namespace {

using bit_model::runs_text;
using sparse_test::Api;
using sparse_test::edge_bits;
using sparse_test::Keeping;
using sparse_test::load32;
using sparse_test::row_name;
using sparse_test::rows_where;
using sparse_test::Shape;
using sparse_test::Storage;
using sparse_test::Value;

// ---------------------------------------------------------------------------
// The model: the set of bits, whose searches refuse a start outside the value
// as the library does.

struct Model {
  std::set<int> bits;
  int N;

  // The searches below ask this first and answer -1 for a start outside 0 .. N - 1, so a check can
  // pass b + 1 for the last bit and still get the library's answer.
  bool in_range(int b) const { return b >= 0 && b < N; }
  int first_set(int from) const { return in_range(from) ? bit_model::first_set(bits, from) : -1; }
  int first_clear(int from) const { return in_range(from) ? bit_model::first_clear(bits, N, from) : -1; }
  int prev_set(int bit) const { return in_range(bit) ? bit_model::prev_set(bits, bit) : -1; }
  // n counts hits from 0 and is no bit number, so it is not held against N here; a negative or too
  // large n goes on to bit_model as it is.
  int nth_set(int n) const { return bit_model::nth_set(bits, n); }
  int nth_clear(int n) const { return bit_model::nth_clear(bits, N, n); }
  // Maximal runs of set bits, or of clear bits.
  std::vector<std::pair<int, int>> runs(bool clear) const {
    return clear ? bit_model::gaps_of(bits, N) : bit_model::runs_of(bits);
  }
};

// Random bits near the edges, so that runs form across them, or anywhere.
class BitSource {
 public:
  // The seed alone fixes the sequence, so a failing run over a type can be repeated.
  BitSource(const Api &t, uint32_t seed) : edges_(edge_bits(t)), n_(static_cast<int>(t.N)), rng_(seed) {}
  int next() {
    // Each kind of bit gets about a quarter of the draws: an edge itself, up to 4 bits either side
    // of one, 550 below to 549 above one, or anywhere in the value. The third kind reaches past a
    // whole 512-bit sub-bitmap.
    switch (rng_() % 4) {
      case 0: return edges_[rng_() % edges_.size()];
      // The remainder is cast to int before 4 is taken off; in unsigned arithmetic 0 - 4 would
      // wrap to a huge number.
      case 1: return clamp(edges_[rng_() % edges_.size()] + static_cast<int>(rng_() % 9) - 4);
      case 2: return clamp(edges_[rng_() % edges_.size()] + static_cast<int>(rng_() % 1100) - 550);
      default: return static_cast<int>(rng_() % static_cast<uint32_t>(n_));
    }
  }
  // Draws from the same generator as next(), so an extra draw anywhere in a test changes each
  // operation after it.
  uint32_t operator()() { return rng_(); }

 private:
  // Keeps shifted edges inside the value, which also makes bits 0 and N - 1 come up more often
  // than chance.
  int clamp(int b) const { return std::min(std::max(b, 0), n_ - 1); }
  std::vector<int> edges_;
  int n_;
  std::mt19937 rng_;
};

// The buffer of 65536 bytes is enough for the values it is used on. In the random test each of 900
// steps adds at most one run, and an item such as "16777200-16777215," takes 18 characters, so the
// text stays below 16200. A test with longer texts has to size its own buffer.
std::string text_of(const Api &t, const void *v) {
  std::vector<char> buf(1 << 16);
  const int n = t.sprintf(buf.data(), v);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf.data())));
  return buf.data();
}

// The listing reassembled from chunks of the given size.
std::string chunked_text(const Api &t, void *v, int size) {
  // size must hold the longest single item and its terminating zero, since an item that does not
  // fit makes no progress. The address of printf_curr_idx goes along because the position between
  // chunks is kept there and not in the value.
  return chunked_listing(
      size, [&](char *buf, char restart, char *done) { return t.snprintf(buf, size, v, restart, done); },
      &printf_curr_idx);
}

// Each step starts from the last hit, so this checks first_bit and next_bit as a chain; the -1
// after the last set bit ends it.
std::vector<int> walk_set_bits(const Api &t, void *v) {
  std::vector<int> out;
  for (int b = t.first_bit(v); b != -1; b = t.next_bit(v, b)) out.push_back(b);
  return out;
}

std::vector<std::pair<int, int>> walk_runs(const Api &t, void *v, bool clear) {
  std::vector<std::pair<int, int>> out;
  // Start 1 with end 0 marks a fresh cursor, from which bit 0 is looked at too. Each successful
  // call leaves the found run in r, and the next call continues from it, so r must not be reset
  // inside the loop.
  bmp_range r = {1, 0};
  while ((clear ? t.next_free_range(v, &r) : t.next_range(v, &r)) == 0) out.emplace_back(r.start, r.end);
  return out;
}

// What get_range should report from `from`.
struct RangeAnswer {
  // result is the end of the run, or -1 when there is no run or the run reaches the last bit. Only
  // lo and hi tell these two apart: both are -1 when nothing was found.
  int result, lo, hi;
  bool operator==(const RangeAnswer &o) const { return result == o.result && lo == o.lo && hi == o.hi; }
};
// Lets a failed EXPECT_EQ print the three numbers.
std::ostream &operator<<(std::ostream &os, const RangeAnswer &r) {
  return os << "{" << r.result << ", " << r.lo << ", " << r.hi << "}";
}
// lo is the first set bit at or after from, not the start of the run around it. With bits 5 to 9
// set, from = 0 gives {9, 5, 9}, from = 7 gives {9, 7, 9} and from = 10 gives {-1, -1, -1}. With
// the last bit N - 1 set alone the answer is {-1, N - 1, N - 1}.
RangeAnswer model_range(const Model &m, int from) {
  const int s = from > m.N - 1 ? -1 : m.first_set(from);
  if (s == -1) return {-1, -1, -1};
  if (s == m.N - 1) return {-1, s, s};
  const int f = m.first_clear(s + 1);
  return f == -1 ? RangeAnswer{-1, s, m.N - 1} : RangeAnswer{f - 1, s, f - 1};
}
// The zeroed r makes a missing write visible: where nothing is found the library has to put -1
// into lo and hi.
RangeAnswer library_range(const Api &t, void *v, int from) {
  RangeAnswer r{};
  r.result = t.get_range(v, from, &r.lo, &r.hi);
  return r;
}

// Every search from one bit agrees with the model.
void check_searches_at(const Api &t, void *v, const Model &m, int b) {
  SCOPED_TRACE(testing::Message() << "at bit " << b);
  EXPECT_EQ(t.is_bit_set(v, b), m.in_range(b) ? static_cast<int>(m.bits.count(b)) : -1);
  EXPECT_EQ(t.first_bit_from(v, b), m.first_set(b));
  EXPECT_EQ(t.find_bit(v, b), m.first_set(b));
  EXPECT_EQ(t.next_bit(v, b), m.first_set(b + 1));
  EXPECT_EQ(t.first_free_bit_from(v, b), m.first_clear(b));
  EXPECT_EQ(t.find_free_bit(v, b), m.first_clear(b));
  EXPECT_EQ(t.next_free_bit(v, b), m.first_clear(b + 1));
  EXPECT_EQ(t.find_prev_bit(v, b), m.prev_set(b));
  EXPECT_EQ(library_range(t, v, b), model_range(m, b));
  for (int len : {0, 1, 40, 700}) {
    // A bmp_range names the bits after start up to and including end, so {b - 1, b + len} covers b
    // .. b + len and b = 0 needs the start -1. The end may pass N; bits there count as free.
    const bmp_range q = {b - 1, b + len};
    const int x = m.first_set(b);
    // The range is free when the first set bit from b lies behind its end. With b = 10 and len =
    // 40, a first set bit at 50 makes it taken and one at 51 leaves it free.
    EXPECT_EQ(t.is_range_free(v, &q), x == -1 || x > b + len ? 1 : 0) << "{" << q.start << ", " << q.end << "}";
  }
}

// Compares complete walks, texts and counts with the model. It costs far more than
// check_searches_at, so the random test calls it only now and then.
void check_whole_value(const Api &t, void *v, const Model &m) {
  const std::vector<int> expected(m.bits.begin(), m.bits.end());
  EXPECT_EQ(walk_set_bits(t, v), expected);
  EXPECT_EQ(walk_runs(t, v, false), m.runs(false));
  EXPECT_EQ(walk_runs(t, v, true), m.runs(true));
  const std::string text = runs_text(m.bits);
  EXPECT_EQ(text_of(t, v), text);
  // 18 bytes just hold the longest item of a type with eight-digit bit numbers: 8 + 1 + 8
  // characters and the zero. Most chunks then carry very few items, while 4096 bytes carry many.
  EXPECT_EQ(chunked_text(t, v, 18), text);
  EXPECT_EQ(chunked_text(t, v, 4096), text);
  const int count = static_cast<int>(m.bits.size());
  // The last set bit has the number count - 1, so count and count + 1 must give -1. In an empty
  // value count - 1 is -1, which has to be refused as well.
  for (int n : {0, 1, count / 2, count - 1, count, count + 1}) EXPECT_EQ(t.nth_bit(v, n), m.nth_set(n)) << n;
  // A value has N - count clear bits, so N - count - 1 names the last one and N - count none. The
  // numbers around F make the count of clear bits pass from the first part to the second; f() -
  // count may be negative, and then both sides say -1.
  for (int n : {0, 1, 511, 512, t.f() - count, t.f(), t.n() - count - 1, t.n() - count, t.n() - 1})
    EXPECT_EQ(t.nth_free_bit(v, n), m.nth_clear(n)) << n;
  EXPECT_EQ(t.find_prev_bit(v, t.n() - 1), m.prev_set(t.n() - 1));
  EXPECT_EQ(t.bitcount(v), count);
}

// The fixtures add nothing to PerType. They are separate classes because googletest binds a list
// of parameters to a suite name, and each suite here runs over its own selection of types.
class AccessType : public sparse_test::PerType {};
class AccessWithIndex : public AccessType {};
class AccessTwoPart : public AccessType {};
class AccessTwoLevel : public AccessType {};
class AccessLongestText : public AccessType {};

INSTANTIATE_TEST_SUITE_P(AllTypes, AccessType, ::testing::ValuesIn(sparse_test::all_types()), row_name);
// A dense_only value never gets a second part, so it has no level count to alter.
INSTANTIATE_TEST_SUITE_P(AllTypes, AccessWithIndex,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.shape != Shape::dense_only; })),
                         row_name);
// Only these types can hold the same first part both with and without a second part.
INSTANTIATE_TEST_SUITE_P(AllTypes, AccessTwoPart, ::testing::ValuesIn(rows_where([](const Api &t) {
                           return t.shape == Shape::two_part_sparse;
                         })),
                         row_name);
// A flat index is of interest only beside a type whose own index has two levels; with one level
// the two forms would not differ in depth.
INSTANTIATE_TEST_SUITE_P(AllTypes, AccessTwoLevel,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.levels == 2; })), row_name);
// One small size, and the size whose longest text outgrows a buffer of 4N.
INSTANTIATE_TEST_SUITE_P(AllTypes, AccessLongestText,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.N == 1024 || t.N == 262144; })),
                         row_name);

// ---------------------------------------------------------------------------
// The model under random operations.

// Sets, clears and every search mixed, near the places where the paths
// change.  A two-part value must keep no second part until a bit from F up
// is set, whatever was searched, tested, cleared or printed meanwhile.
TEST_P(AccessType, RandomOperationsAgainstAModel) {
  Storage s(t);
  void *v = s.value();
  Model m{{}, t.n()};
  // N and F give each type a fixed seed of its own.
  BitSource src(t, t.N ^ (t.F * 7));
  // Stays true once a bit from F up has been set, even if it is cleared later, because an emptied
  // second part is kept.
  bool beyond_f = false;
  const int steps = 900;
  for (int step = 0; step < steps; ++step) {
    const int b = src.next();
    // Of ten values four set one bit, two clear one, two set a run and two ask for the nth bit, so
    // the value fills up over the steps but keeps getting holes.
    const uint32_t op = src() % 10;
    if (op < 4) {
      // Set and clear return the number of the 512-bit sub-bitmap that holds the bit: 700 gives 1.
      ASSERT_EQ(t.set_bit(v, b), b >> 9);
      m.bits.insert(b);
      beyond_f |= b >= t.f();
    } else if (op < 6) {
      ASSERT_EQ(t.clear_bit(v, b), b >> 9);
      m.bits.erase(b);
    } else if (op < 8) {
      // Runs of several bits, so that the run searches have runs to find.
      const int len = 1 + static_cast<int>(src() % 40);
      for (int k = b; k < std::min(b + len, t.n()); ++k) {
        ASSERT_EQ(t.set_bit(v, k), k >> 9);
        m.bits.insert(k);
      }
      // b + len - 1 is the last bit of the run, so the run reaches F exactly when b + len > F. A
      // run cut off at N reaches it too, since F is below N where the flag is used.
      beyond_f |= b + len > t.f();
    } else {
      // Goes up to two past the last valid number, so the answer -1 is asked for as well and the
      // divisor is never 0.
      const int n = static_cast<int>(src() % (m.bits.size() + 2));
      EXPECT_EQ(t.nth_bit(v, n), m.nth_set(n)) << n;
      const int f = static_cast<int>(src() % t.N);
      EXPECT_EQ(t.nth_free_bit(v, f), m.nth_clear(f)) << f;
    }
    check_searches_at(t, v, m, b);
    // A second place, away from the bit just changed, shows damage that an operation did
    // elsewhere.
    check_searches_at(t, v, m, src.next());
    // Asked after the searches, so that it also catches a search that makes a second part.
    if (t.shape == Shape::two_part_sparse && !beyond_f)
      ASSERT_EQ(s.offset(), t.sentinel()) << "no second part before a bit from F up is set";
    if (t.shape == Shape::dense_only) ASSERT_EQ(s.offset(), t.sentinel());
    if (step % 150 == 149 || step == steps - 1) check_whole_value(t, v, m);
    // The helpers record failures without ending this test. Going on with a value that differs
    // from the model would only repeat them.
    if (HasFailure()) break;
  }
}

// The same bits held through an index of one flat level, as a value rebuilt
// from a byte image has it, give the same answers as the type's own index.
TEST_P(AccessTwoLevel, OneFlatLevelSearchesAlike) {
  BitSource src(t, t.N + t.F);
  Model m{{}, t.n()};
  for (int i = 0; i < 60; ++i) {
    const int b = src.next();
    for (int k = b; k < std::min(b + 1 + static_cast<int>(src() % 600), t.n()); ++k) m.bits.insert(k);
  }
  // Makes sure the last sub-bitmap is present, so searches towards the end of the value have
  // something to find there.
  m.bits.insert(t.n() - 1);
  // own is filled through set_bit and gets the index its type makes; flat holds the same bits,
  // placed by hand under one level. Both are compared with one model, and their dumps with each
  // other.
  Storage own(t);
  for (int b : m.bits) ASSERT_EQ(t.set_bit(own.value(), b), b >> 9);
  Value flat(t, Keeping::flat);
  flat.set_by_hand(m.bits);
  // Without this the comparison could pass on two indexes of the same form.
  ASSERT_EQ(flat.flat_header()->levels, 1);

  for (int b : edge_bits(t)) check_searches_at(t, flat.get(), m, b);
  for (int i = 0; i < 200; ++i) check_searches_at(t, flat.get(), m, src.next());
  check_whole_value(t, flat.get(), m);
  const std::string dump_own = capture_stdout([&] { t.printf_hex(own.value()); });
  const std::string dump_flat = capture_stdout([&] { t.printf_hex(flat.get()); });
  // One hex digit shows 4 bits.
  EXPECT_EQ(dump_own.size(), t.N / 4);
  // Compared inside EXPECT_TRUE so that a failure does not print both dumps, which for N = 1048576
  // have 262144 digits each.
  EXPECT_TRUE(dump_own == dump_flat) << "the dumps differ";
  EXPECT_EQ(flat.flat_header()->levels, 1) << "nothing rebuilt the flat index";
}

// ---------------------------------------------------------------------------
// Single bits.

TEST_P(AccessType, BitsOutsideTheValueAreRefused) {
  Storage s(t);
  void *v = s.value();
  // The bits next to both ends and the extremes of int: an implementation that shifts or adds
  // before it checks would go wrong on the latter.
  for (int b : {-1, INT_MIN, t.n(), INT_MAX}) {
    EXPECT_EQ(t.set_bit(v, b), -1) << b;
    EXPECT_EQ(t.clear_bit(v, b), -1) << b;
    EXPECT_EQ(t.is_bit_set(v, b), -1) << b;
  }
  EXPECT_EQ(s.offset(), t.sentinel()) << "nothing was created";
  EXPECT_EQ(t.set_bit(nullptr, 0), -1);
  EXPECT_EQ(t.clear_bit(nullptr, 0), -1);
  EXPECT_EQ(t.is_bit_set(nullptr, 0), -1);
  // The last valid bit is accepted right after its neighbour N was refused. The result is the
  // highest sub-bitmap number, 1 for N = 1024.
  EXPECT_EQ(t.set_bit(v, t.n() - 1), t.n() / 512 - 1);
  EXPECT_EQ(t.is_bit_set(v, t.n() - 1), 1);
  EXPECT_EQ(t.clear_bit(v, t.n() - 1), t.n() / 512 - 1);
  EXPECT_EQ(t.is_bit_set(v, t.n() - 1), 0);
}

// Where each bit lands: the first part while there is no second part, the
// sub-bitmap of its slot otherwise, with the first part seen through its
// slices; a cleared sub-bitmap stays, clearing allocates nothing.
TEST(AccessCases, BitsOfSparse1024t512) {
  // Here F = 512 and N = 1024, so slot 0 stands for the first part and slot 1 for bits 512 to
  // 1023.
  const Api &t = sparse_test::api_of("sparse1024t512");
  Storage s(t);
  auto *v = static_cast<unsigned char *>(s.value());
  EXPECT_EQ(t.set_bit(v, 100), 0);
  EXPECT_EQ(s.offset(), 64u);
  // The bits follow the 4 bytes of the offset word, the highest bit of a byte first. Bit 100 is in
  // byte 100 / 8 = 12 at position 4, and 0x80 >> 4 is 0x08.
  EXPECT_EQ(v[4 + 12], 0x08);
  EXPECT_EQ(t.clear_bit(v, 700), 1);
  EXPECT_EQ(t.is_bit_set(v, 700), 0);
  EXPECT_EQ(s.offset(), 64u) << "clearing and testing beyond F create nothing";

  EXPECT_EQ(t.set_bit(v, 700), 1);
  ASSERT_NE(s.offset(), 64u);
  const sparse_second_part *h = t.expand(v);
  // Slot 0 points into the value itself instead of a copy, so bits set before the second part
  // existed remain where they were.
  ASSERT_EQ(h->table[0], v + 4);
  ASSERT_NE(h->table[1], nullptr);
  const auto *sub = static_cast<const unsigned char *>(h->table[1]);
  // Bit 700 is bit 188 of its sub-bitmap: byte 23, position 4, again 0x08.
  EXPECT_EQ(sub[23], 0x08);
  EXPECT_EQ(t.is_bit_set(v, 700), 1);
  EXPECT_EQ(t.is_bit_set(v, 701), 0);
  EXPECT_EQ(t.set_bit(v, 5), 0);
  EXPECT_EQ(v[4], 0x04) << "through the slice, in the first part";
  EXPECT_EQ(t.clear_bit(v, 700), 1);
  // h and sub are still usable here because clearing the last bit releases nothing.
  EXPECT_EQ(h->table[1], sub) << "the emptied sub-bitmap stays";
  EXPECT_EQ(std::count(sub, sub + 64, 0), 64);
  EXPECT_EQ(t.is_bit_set(v, 700), 0);
}

TEST(AccessCases, BitsThroughTwoLevels) {
  {
    const Api &t = sparse_test::api_of("vni_sbmp");
    Storage s(t);
    // Bit 16777215 is in sub-bitmap 16777215 >> 9 = 32767. The top entry is 16777215 >> 14 = 1023,
    // and the low five bits of 32767 choose slot 31 in the table below it.
    EXPECT_EQ(t.set_bit(s.value(), 16777215), 32767);
    const sparse_second_part *h = t.expand(s.value());
    ASSERT_NE(h->table[1023], nullptr);
    auto **tab = static_cast<void **>(h->table[1023]);
    EXPECT_NE(tab[31], nullptr);
    for (int e = 0; e < 31; ++e) EXPECT_EQ(tab[e], nullptr);
    for (int top = 1; top < 1023; ++top) EXPECT_EQ(h->table[top], nullptr);
    // Clearing under an absent table or slot allocates nothing.
    EXPECT_EQ(t.clear_bit(s.value(), 40000), 40000 >> 9);
    // 40000 >> 14 is 2, and that top entry was never filled, so the clear returns the sub-bitmap
    // number 78 and leaves the entry null.
    EXPECT_EQ(h->table[40000 >> 14], nullptr);
    // One sub-bitmap lower, the table exists but slot 30 is empty. This is the other place where a
    // clear can stop early.
    EXPECT_EQ(t.clear_bit(s.value(), 16777215 - 512), 32766);
    EXPECT_EQ(tab[30], nullptr);
  }
  {
    const Api &t = sparse_test::api_of("sparse1048576");
    void *v = t.make();
    EXPECT_EQ(t.set_bit(v, 0), 0);
    const sparse_second_part *h = t.expand(v);
    // This type has no first part, so even bit 0 goes through a second-level table and a
    // sub-bitmap of its own.
    ASSERT_NE(h->table[0], nullptr);
    EXPECT_NE(static_cast<void **>(h->table[0])[0], nullptr);
    EXPECT_EQ(t.is_bit_set(v, 0), 1);
    t.del(v);
  }
}

TEST_P(AccessType, DenseOnlyAndPlainPaths) {
  Storage s(t);
  void *v = s.value();
  if (t.shape == Shape::dense_only) {
    EXPECT_EQ(t.set_bit(v, t.n() - 1), t.n() / 512 - 1);
    // The last bit is the lowest one of the last byte, which lies N / 8 - 1 bytes after the offset
    // word.
    EXPECT_EQ(static_cast<unsigned char *>(v)[4 + t.N / 8 - 1], 0x01);
    EXPECT_EQ(t.set_bit(v, 0), 0);
    EXPECT_EQ(s.offset(), t.sentinel()) << "a dense_only value is never anything but its bits";
  } else if (t.shape == Shape::plain_sparse) {
    // Set up as init does it: offset 0, no index.  A clear creates nothing;
    // a test gives the value its empty index.
    EXPECT_EQ(t.clear_bit(v, 700), 700 >> 9);
    EXPECT_EQ(s.offset(), 0u);
    EXPECT_EQ(t.is_bit_set(v, 700), 0);
    EXPECT_NE(s.offset(), 0u);
    // The index made by the test is empty: it holds no sub-bitmap with a set bit.
    EXPECT_EQ(t.count_non_empty(v), 0);
    EXPECT_EQ(t.set_bit(v, 700), 700 >> 9);
    EXPECT_EQ(t.is_bit_set(v, 700), 1);
  } else {
    // F - 1 is the last bit that fits the first part and F the first that does not, so the second
    // part has to appear between these two calls. Both bits must read as set afterwards.
    EXPECT_EQ(t.set_bit(v, t.f() - 1), (t.f() - 1) >> 9);
    EXPECT_EQ(s.offset(), t.sentinel());
    EXPECT_EQ(t.set_bit(v, t.f()), t.f() >> 9);
    EXPECT_NE(s.offset(), t.sentinel());
    EXPECT_EQ(t.is_bit_set(v, t.f() - 1), 1);
    EXPECT_EQ(t.is_bit_set(v, t.f()), 1);
  }
}

// ---------------------------------------------------------------------------
// Searches.

// Start bits outside the value give -1 from every search, and a plain value
// without an index gets none from them; the first real search makes it.
TEST_P(AccessType, SearchBoundsAndWhatTheyCreate) {
  Storage s(t);
  void *v = s.value();
  const uint32_t before = s.offset();
  for (int b : {-1, -2, INT_MIN, t.n(), INT_MAX}) {
    EXPECT_EQ(t.first_bit_from(v, b), -1) << b;
    EXPECT_EQ(t.first_free_bit_from(v, b), -1) << b;
    EXPECT_EQ(t.find_prev_bit(v, b), -1) << b;
    // The marks show that even a refused start writes -1 to both out-parameters.
    int lo = 7, hi = 7;
    EXPECT_EQ(t.get_range(v, b, &lo, &hi), -1);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, -1);
  }
  // next_bit starts one above its argument, so -2 leads to the invalid start -1 and n - 1 to the
  // invalid start n. For INT_MAX the addition itself has no valid int result. An argument of -1 is
  // allowed and means a search from bit 0.
  for (int b : {-2, INT_MAX, t.n() - 1}) {
    EXPECT_EQ(t.next_bit(v, b), -1) << b;
    EXPECT_EQ(t.next_free_bit(v, b), -1) << b;
  }
  // Up to here the calls were refused or had no valid start, which the unchanged offset word below
  // relies on. A real search placed earlier would give a plain value its index.
  EXPECT_EQ(t.nth_bit(v, -1), -1);
  EXPECT_EQ(t.nth_free_bit(v, -1), -1);
  EXPECT_EQ(s.offset(), before) << "no refused search creates anything";
  for (auto *f : {t.first_bit_from, t.find_bit, t.first_free_bit_from, t.find_free_bit, t.find_prev_bit, t.next_bit,
                  t.next_free_bit, t.nth_bit, t.nth_free_bit})
    EXPECT_EQ(f(nullptr, 0), -1);
  EXPECT_EQ(t.first_bit(nullptr), -1);
  EXPECT_EQ(t.first_free_bit(nullptr), -1);

  EXPECT_EQ(t.first_bit(v), -1);
  EXPECT_EQ(t.next_bit(v, -1), -1);
  EXPECT_EQ(t.first_free_bit(v), 0);
  EXPECT_EQ(t.next_free_bit(v, -1), 0);
  EXPECT_EQ(t.first_free_bit_from(v, t.n() - 1), t.n() - 1);
  // In an empty value the nth clear bit is bit n, so n - 1 is the last answer and n has none.
  EXPECT_EQ(t.nth_free_bit(v, t.n() - 1), t.n() - 1);
  EXPECT_EQ(t.nth_free_bit(v, t.n()), -1);
  EXPECT_EQ(t.nth_free_bit(v, INT_MAX), -1);
  if (t.shape == Shape::plain_sparse)
    EXPECT_NE(s.offset(), 0u) << "a plain value's search gives it its index";
  else
    EXPECT_EQ(s.offset(), t.sentinel());
}

// Searches at the ends of words: the lowest and highest bit of a word, a
// start inside a word whose lower bits hold hits, a full first part.
TEST_P(AccessTwoPart, SearchesOfTheFirstPartWithAndWithoutIndex) {
  // Both rounds expect identical answers. Without a second part the searches read the first part
  // directly; with one they go through the slots, and the empty sub-bitmap at F must not stop or
  // mislead them.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with a second part" : "without a second part");
    Storage s(t);
    void *v = s.value();
    if (indexed) {
      ASSERT_NE(t.expand(v), nullptr);
      // A present sub-bitmap holding no bit beyond F is passed over like an absent one.
      t.set_bit(v, t.f());
      t.clear_bit(v, t.f());
    }
    // Both bits lie among bits 32 to 63. A search from 34 has to ignore bit 33, and a search down
    // from 39 has to ignore bit 40.
    for (int b : {33, 40}) t.set_bit(v, b);
    EXPECT_EQ(t.first_bit_from(v, 34), 40);
    EXPECT_EQ(t.first_bit_from(v, 41), -1);
    EXPECT_EQ(t.find_prev_bit(v, 39), 33);
    EXPECT_EQ(t.find_prev_bit(v, t.n() - 1), 40);
    t.clear_bit(v, 33);
    t.clear_bit(v, 40);
    // Bit 31 is the last of the first 32 bits, and bit 0, tried next, is the first; a shift or a
    // count that is off by one shows at these two.
    t.set_bit(v, 31);
    EXPECT_EQ(t.first_bit(v), 31);
    EXPECT_EQ(t.find_prev_bit(v, 30), -1);
    EXPECT_EQ(t.find_prev_bit(v, 512), 31);
    t.clear_bit(v, 31);
    t.set_bit(v, 0);
    EXPECT_EQ(t.first_bit(v), 0);
    EXPECT_EQ(t.find_prev_bit(v, t.n() - 1), 0);
    // Leaves one hole at bit 10 in the first 64 bits. A search that starts on the hole finds it,
    // and one that starts at 11 must run past the full rest to 64.
    for (int b = 0; b < 64; ++b)
      if (b != 10) t.set_bit(v, b);
    EXPECT_EQ(t.first_free_bit(v), 10);
    EXPECT_EQ(t.first_free_bit_from(v, 10), 10);
    EXPECT_EQ(t.first_free_bit_from(v, 11), 64);
    // With the first part full, the N - F clear bits all lie beyond it, whether or not anything is
    // allocated there. The nth clear bit is thus F + n, up to n = N - F - 1.
    for (int b = 0; b < t.f(); ++b) t.set_bit(v, b);
    EXPECT_EQ(t.first_free_bit(v), t.f());
    EXPECT_EQ(t.nth_free_bit(v, 0), t.f());
    EXPECT_EQ(t.nth_free_bit(v, t.n() - t.f() - 1), t.n() - 1);
    EXPECT_EQ(t.nth_free_bit(v, t.n() - t.f()), -1);
    EXPECT_EQ(t.first_free_bit_from(v, t.f() + 88), t.f() + 88);
    EXPECT_EQ(t.find_prev_bit(v, t.n() - 1), t.f() - 1);
    EXPECT_EQ(t.nth_bit(v, t.f() - 1), t.f() - 1);
    EXPECT_EQ(t.nth_bit(v, t.f()), -1);
    // No call after the preparation may add or drop the second part.
    EXPECT_EQ(s.offset() != t.sentinel(), indexed);
  }
}

TEST(AccessCases, TwoLevelSearchesPassAbsentTables) {
  {
    const Api &t = sparse_test::api_of("sparse1048576t32768");
    Storage s(t);
    void *v = s.value();
    t.set_bit(v, 5);
    t.set_bit(v, 70000);
    // The way from bit 6 to 70000 leaves the first part and crosses slots with nothing behind
    // them, which hold no set bit.
    EXPECT_EQ(t.first_bit_from(v, 6), 70000);
    EXPECT_EQ(t.first_bit_from(v, 70001), -1);
    EXPECT_EQ(t.find_prev_bit(v, 69999), 5);
    EXPECT_EQ(t.find_prev_bit(v, 1048575), 70000);
  }
  {
    // A second-level table covers 4096 bits.
    const Api &t = sparse_test::api_of("sparse1048576");
    void *v = t.make();
    EXPECT_EQ(t.first_free_bit_from(v, 123456), 123456);
    // Fills the second table completely: 8 sub-bitmaps of 512 bits. The next clear bit is then
    // 8192, under a table that does not exist and so counts as clear.
    for (int b = 4096; b < 8192; ++b) t.set_bit(v, b);
    EXPECT_EQ(t.first_free_bit_from(v, 4096), 8192);
    EXPECT_EQ(t.first_free_bit_from(v, 5000), 8192);
    // Only bit 4096 stays set, but all 8 sub-bitmaps are still present. The search now has to look
    // into them, and finds 4097 in the first and 4608, the start of the second, when it begins
    // there.
    for (int b = 4097; b < 8192; ++b) t.clear_bit(v, b);
    EXPECT_EQ(t.first_free_bit_from(v, 4096), 4097);
    EXPECT_EQ(t.first_free_bit_from(v, 4608), 4608);
    // Fills the last sub-bitmap under the first table. With bit 4096 cleared, the search from 3584
    // has to step from slot 7 of one table to slot 0 of the next.
    for (int b = 3584; b < 4096; ++b) t.set_bit(v, b);
    t.clear_bit(v, 4096);
    EXPECT_EQ(t.first_free_bit_from(v, 3584), 4096);
    t.set_bit(v, 65536);
    t.clear_bit(v, 3584);
    // Bit 3584 was just cleared and the slots below it are absent, so nothing is left on the way
    // down to bit 0.
    EXPECT_EQ(t.find_prev_bit(v, 3584), -1);
    EXPECT_EQ(t.find_prev_bit(v, 3585), 3585);
    // The way down passes absent tables, then the second table, whose sub-bitmaps are present but
    // empty, and ends in the first table at bit 4095.
    EXPECT_EQ(t.find_prev_bit(v, 65535), 4095);
    EXPECT_EQ(t.find_prev_bit(v, 1048575), 65536);
    for (int b = 1048576 - 512; b < 1048576; ++b) t.set_bit(v, b);
    // The last sub-bitmap is full and nothing follows it, so the answer is -1 and must not be N.
    // The bit just below it is clear and answers for itself.
    EXPECT_EQ(t.first_free_bit_from(v, 1048576 - 512), -1);
    EXPECT_EQ(t.first_free_bit_from(v, 1048576 - 513), 1048576 - 513);
    EXPECT_EQ(t.next_free_bit(v, 1048576 - 513), -1);
    t.del(v);
  }
}

// ---------------------------------------------------------------------------
// Runs and ranges.

TEST_P(AccessType, RunCursors) {
  Storage s(t);
  void *v = s.value();
  const int n = t.n();
  bmp_range r = {1, 0};
  EXPECT_EQ(t.next_range(v, &r), -1);
  // A search that finds no further run sets start to -1 and leaves end as it was.
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(r.end, 0);
  r = {1, 0};
  EXPECT_EQ(t.next_free_range(v, &r), 0);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, n - 1);
  EXPECT_EQ(t.next_free_range(v, &r), -1);
  EXPECT_EQ(r.start, 0) << "an end beyond N - 3 leaves the cursor as it is";

  t.set_bit(v, 0);
  t.set_bit(v, 1);
  r = {1, 0};
  EXPECT_EQ(t.next_range(v, &r), 0);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, 1);
  EXPECT_EQ(t.next_range(v, &r), -1);
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(r.end, 1);

  // Not a fresh cursor: a run of bit 0 alone ended, the search starts at 2.
  t.set_bit(v, 2);
  // Bit end + 1 is taken as known to be outside the run, so the search goes on at end + 2. Bit 1
  // is set here and is still skipped: the run reported is 2 to 2, not 1 to 2.
  r = {0, 0};
  EXPECT_EQ(t.next_range(v, &r), 0);
  EXPECT_EQ(r.start, 2);
  EXPECT_EQ(r.end, 2);
  // A negative end starts the search at end + 2.
  struct {
    int end, start;
  } from_negative[] = {{-1, 1}, {-2, 0}, {-3, -1}, {INT_MIN, -1}};
  // Bits 0 to 2 are set. End -1 starts at bit 1, -2 at bit 0, and -3 at -1, which is refused. Bit
  // 0 being skipped for {5, -1} shows that a start above the end does not alone make a cursor
  // fresh.
  for (auto c : from_negative) {
    r = {5, c.end};
    EXPECT_EQ(t.next_range(v, &r), c.start == -1 ? -1 : 0) << c.end;
    EXPECT_EQ(r.start, c.start) << c.end;
  }
  // With such an end the next start, end + 2, is N or more and for INT_MAX would overflow. Both
  // walks refuse it and keep the cursor, unlike a search that ran and found nothing, which sets
  // start to -1.
  for (int end : {n - 2, n - 1, INT_MAX}) {
    r = {7, end};
    EXPECT_EQ(t.next_range(v, &r), -1);
    EXPECT_EQ(t.next_free_range(v, &r), -1);
    EXPECT_EQ(r.start, 7);
    EXPECT_EQ(r.end, end);
  }
  for (int b = 0; b < 3; ++b) t.clear_bit(v, b);

  // A run that reaches the last bit is reported once.
  t.set_bit(v, n - 1);
  int lo = 0, hi = 0;
  // Returns -1 although a run was found, because no clear bit follows it. lo and hi hold the run.
  EXPECT_EQ(t.get_range(v, 0, &lo, &hi), -1);
  EXPECT_EQ(lo, n - 1);
  EXPECT_EQ(hi, n - 1);
  // The walk over runs does report a run at the end with 0; it stops on the following call, since
  // end is then N - 1.
  r = {1, 0};
  EXPECT_EQ(t.next_range(v, &r), 0);
  EXPECT_EQ(r.start, n - 1);
  EXPECT_EQ(r.end, n - 1);
  EXPECT_EQ(t.next_range(v, &r), -1);
  t.clear_bit(v, n - 1);

  for (int b = 5; b < 10; ++b) t.set_bit(v, b);
  EXPECT_EQ(t.get_range(v, 0, &lo, &hi), 9);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 9);
  EXPECT_EQ(t.get_range(v, 7, &lo, &hi), 9);
  EXPECT_EQ(lo, 7);
  EXPECT_EQ(t.get_range(v, 10, &lo, &hi), -1);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  EXPECT_EQ(t.get_range(nullptr, 0, &lo, &hi), -1);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  r = {1, 0};
  EXPECT_EQ(t.next_range(nullptr, &r), -1);
  // A null value is treated as one without set bits: start becomes -1 and end keeps its value.
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(r.end, 0);
}

TEST_P(AccessType, IsRangeFree) {
  Storage s(t);
  void *v = s.value();
  const int n = t.n();
  const bmp_range everything = {-1, n - 1};
  EXPECT_EQ(t.is_range_free(v, &everything), 1);
  t.set_bit(v, 100);
  t.set_bit(v, 300);
  struct Case {
    bmp_range q;
    int free;
  } cases[] = {
      {{-1, n - 1}, 0}, {{-1, 99}, 1},           {{-1, 100}, 0},      {{100, 299}, 1},
      {{100, 300}, 0},  {{99, 100}, 0},          {{300, 200}, 1},     {{300, n - 1}, 1},
      {{150, 150}, 1},  {{INT_MAX, INT_MAX}, 1}, {{n - 1, n + 5}, 1},
  };
  // Start is left out and end is taken in. {100, 299} is free though bit 100 is set, {99, 100} is
  // not, and {300, 200} names no bits and so is free. Bits from N on count as free, as {n - 1, n +
  // 5} shows.
  for (const Case &c : cases) EXPECT_EQ(t.is_range_free(v, &c.q), c.free) << "{" << c.q.start << ", " << c.q.end << "}";
  // A null value and a start below -1, which names no bit, are refused.
  for (int start : {-2, INT_MIN}) {
    const bmp_range q = {start, n - 1};
    EXPECT_EQ(t.is_range_free(v, &q), -1) << start;
  }
  EXPECT_EQ(t.is_range_free(nullptr, &everything), -1);
}

// ---------------------------------------------------------------------------
// Text.

struct TextCase {
  const char *type;
  std::vector<std::pair<int, int>> runs;  // bits a .. b set
  // The expected run list in both number forms. Bit 0 has no 0x in hex.
  const char *decimal, *hex;
};

// An ASSERT here leaves only this helper. The calling test goes on and will then also fail on the
// text.
void set_runs(const Api &t, void *v, const std::vector<std::pair<int, int>> &runs) {
  for (auto [lo, hi] : runs)
    for (int b = lo; b <= hi; ++b) ASSERT_EQ(t.set_bit(v, b), b >> 9);
}

TEST(AccessText, ExactTexts) {
  const TextCase cases[] = {
      {"sparse1024t512", {{3, 3}, {5, 7}}, "3,5-7", "0x3,0x5-0x7"},
      {"sparse1024t512", {{510, 515}}, "510-515", "0x1fe-0x203"},
      {"sparse1024", {{1000, 1023}}, "1000-1023", "0x3e8-0x3ff"},
      {"sparse1024", {{1023, 1023}}, "1023", "0x3ff"},
      {"sparse1024", {{0, 1023}}, "0-1023", "0-0x3ff"},
      {"sparse1024t1024", {{0, 0}}, "0", "0"},
      {"sparse2048t2048", {{0, 5}}, "0-5", "0-0x5"},
      {"sparse4096", {{16, 16}, {255, 256}}, "16,255-256", "0x10,0xff-0x100"},
      {"sparse1048576", {{4095, 4097}, {1048575, 1048575}}, "4095-4097,1048575", "0xfff-0x1001,0xfffff"},
      {"vni_sbmp",
       {{8190, 8193}, {16384, 16384}, {16777215, 16777215}},
       "8190-8193,16384,16777215",
       "0x1ffe-0x2001,0x4000,0xffffff"},
      {"sparse512k3",
       {{131071, 131072}, {147455, 147457}},
       "131071-131072,147455-147457",
       "0x1ffff-0x20000,0x23fff-0x24001"},
      {"dummy_bd_bitset", {{0, 4095}}, "0-4095", "0-0xfff"},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.decimal);
    const Api &t = sparse_test::api_of(c.type);
    Storage s(t);
    void *v = s.value();
    set_runs(t, v, c.runs);
    const std::string decimal = c.decimal, hex = c.hex;
    EXPECT_EQ(text_of(t, v), decimal);
    EXPECT_EQ(capture_stdout([&] { t.printf(v); }), decimal);
    int printed = 0;
    EXPECT_EQ(capture_stdout([&] { printed = t.hex_printf(v); }), hex);
    const size_t comma = hex.rfind(',');
    // hex_printf returns the length of the last item it printed and not that of the whole text:
    // "0x3,0x5-0x7" gives 7, the length of "0x5-0x7".
    EXPECT_EQ(printed, static_cast<int>(comma == std::string::npos ? hex.size() : hex.size() - comma - 1));
    char buf[64], done = 7;
    EXPECT_EQ(t.snprintf(buf, sizeof buf, v, 1, &done), static_cast<int>(decimal.size()));
    EXPECT_EQ(buf, decimal);
    EXPECT_EQ(done, 1);
    // A completed listing puts the shared cursor back to 0.
    EXPECT_EQ(printf_curr_idx, 0);
  }
}

// The second part, once made, changes nothing in the text; the writers
// make none.
TEST_P(AccessType, WritersCreateNothing) {
  Storage s(t);
  void *v = s.value();
  const std::vector<std::pair<int, int>> runs = {{3, 3}, {5, 7}};
  set_runs(t, v, runs);
  const uint32_t offset = s.offset();
  char buf[64], done;
  EXPECT_EQ(text_of(t, v), "3,5-7");
  capture_stdout([&] {
    t.printf(v);
    // 7 is the length of the last item, "0x5-0x7".
    EXPECT_EQ(t.hex_printf(v), 7);
  });
  EXPECT_EQ(t.snprintf(buf, 16, v, 1, &done), 5);
  EXPECT_EQ(s.offset(), offset);
  if (t.shape == Shape::two_part_sparse) {
    EXPECT_EQ(offset, t.sentinel());
    // Setting and clearing a bit beyond F leaves a second part with an empty sub-bitmap, so the
    // writer now goes through the slots and has to give the same text.
    t.set_bit(v, t.f() + 1);
    t.clear_bit(v, t.f() + 1);
    EXPECT_NE(s.offset(), t.sentinel());
    EXPECT_EQ(text_of(t, v), "3,5-7");
  }
}

TEST_P(AccessType, EmptyAndNullValues) {
  for (bool null : {false, true}) {
    Storage s(t);
    void *v = null ? nullptr : s.value();
    char buf[16] = "xyz", done = 7;
    EXPECT_EQ(t.sprintf(buf, v), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(capture_stdout([&] { t.printf(v); }), "");
    int printed = 0;
    EXPECT_EQ(capture_stdout([&] { printed = t.hex_printf(v); }), "");
    EXPECT_EQ(printed, -1);
    for (char restart : {1, 0}) {
      // A position left by some other listing. With nothing to list, the call must end at 0 and
      // report done both with and without a restart.
      printf_curr_idx = 9;
      std::strcpy(buf, "xyz");
      EXPECT_EQ(t.snprintf(buf, sizeof buf, v, restart, &done), 0);
      EXPECT_EQ(buf[0], 0);
      EXPECT_EQ(done, 1);
      EXPECT_EQ(printf_curr_idx, 0);
    }
    // Only a null value prints nothing here; an empty one would give a full dump of zeros.
    if (null) EXPECT_EQ(capture_stdout([&] { t.printf_hex(v); }), "");
  }
}

// A plain value set up by init, with no index yet: sprintf and printf make
// none; hex_printf and snprintf search, and so make it.
TEST(AccessText, PlainValueWithoutIndex) {
  const Api &t = sparse_test::api_of("sparse1024");
  Storage s(t);
  char buf[16], done;
  EXPECT_EQ(t.sprintf(buf, s.value()), 0);
  EXPECT_EQ(capture_stdout([&] { t.printf(s.value()); }), "");
  EXPECT_EQ(s.offset(), 0u);
  EXPECT_EQ(t.hex_printf(s.value()), -1);
  EXPECT_NE(s.offset(), 0u);
  // hex_printf has given the first value its index, so snprintf needs a new value to show that it
  // makes one too.
  Storage s2(t);
  EXPECT_EQ(t.snprintf(buf, sizeof buf, s2.value(), 1, &done), 0);
  EXPECT_NE(s2.offset(), 0u);
}

// One snprintf call and what it must leave behind. cursor is printf_curr_idx afterwards: the last
// bit of the last item written while the listing is unfinished, and 0 when it is complete.
struct Chunk {
  int size;
  char restart;
  const char *text;
  char done;
  int cursor;
};

void run_chunks(const Api &t, void *v, const std::vector<Chunk> &chunks) {
  // The calls depend on each other through printf_curr_idx, so the order of the chunks matters,
  // and a list that begins without restart continues from what the previous list left.
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk &c = chunks[i];
    SCOPED_TRACE(testing::Message() << "call " << i << ", size " << c.size);
    std::vector<char> buf(static_cast<size_t>(c.size) + 1, 'x');
    char done = 7;
    EXPECT_EQ(t.snprintf(buf.data(), c.size, v, c.restart, &done), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buf.data(), c.text);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(printf_curr_idx, c.cursor);
  }
}

TEST(AccessText, ChunkedListing) {
  const Api &t = sparse_test::api_of("sparse1024");
  Storage s(t);
  set_runs(t, s.value(), {{1, 1}, {3, 5}, {9, 9}});
  // "1,3-5" and its zero need exactly 6 bytes. The cursor then stands on 5, and the second call
  // goes on behind it.
  run_chunks(t, s.value(), {{6, 1, "1,3-5", 0, 5}, {6, 0, "9", 1, 0}});
  // With one byte less the run 3-5 is not split but held back as a whole for the next call.
  run_chunks(t, s.value(), {{5, 1, "1", 0, 1}, {5, 0, "3-5", 0, 5}, {5, 0, "9", 1, 0}});
  // Size 1 holds no item: no progress, until nothing is left to write.
  run_chunks(t, s.value(), {{1, 1, "", 0, 0}, {1, 0, "", 0, 0}, {16, 0, "1,3-5,9", 1, 0}});
  run_chunks(t, s.value(), {{6, 1, "1,3-5", 0, 5}, {1, 0, "", 0, 5}, {2, 0, "9", 1, 0}, {1, 0, "", 0, 0}});
  // After a completed listing a call without restart lists again from the
  // first set bit above bit 0.
  run_chunks(t, s.value(), {{16, 0, "1,3-5,9", 1, 0}});

  Storage w(t);
  set_runs(t, w.value(), {{0, 9}});
  // "0-9" needs 4 bytes, so size 3 writes nothing and the cursor stays at 0. Without restart a
  // cursor of 0 means that listing goes on above bit 0, hence "1-9".
  run_chunks(t, w.value(), {{3, 1, "", 0, 0}, {16, 0, "1-9", 1, 0}});
}

// The cursor is the one shared with the fixed-size types' writers: a chunk
// of another listing in between moves it.
TEST(AccessText, SharedCursor) {
  const Api &t = sparse_test::api_of("sparse2048t1024");
  Storage s(t);
  set_runs(t, s.value(), {{1, 1}, {3, 5}, {1500, 1500}, {1502, 1503}});
  char buf[16], done;
  // Seven bytes hold "1,3-5" but not also ",1500", so the listing stops with the cursor on 5.
  EXPECT_EQ(t.snprintf(buf, 7, s.value(), 1, &done), 5);
  EXPECT_EQ(printf_curr_idx, 5);
  bmp64 other;
  bmp64_init(&other);
  bmp64_set_bit(&other, 40);
  // The listing of the bmp64 completes and so resets the cursor; the place reached in the sparse
  // value is lost.
  EXPECT_EQ(bmp64_snprintf(buf, sizeof buf, &other, 1, &done), 2);
  EXPECT_EQ(printf_curr_idx, 0);
  // Putting the cursor on 1500 by hand makes the next call go on with the run after that bit.
  printf_curr_idx = 1500;
  EXPECT_EQ(t.snprintf(buf, sizeof buf, s.value(), 0, &done), 9);
  EXPECT_STREQ(buf, "1502-1503");
  EXPECT_EQ(done, 1);
}

// A size below 1 has no room for the terminating zero: nothing is written.
TEST_P(AccessType, ChunkSizeBelowOne) {
  Storage s(t);
  t.set_bit(s.value(), 3);
  for (int size : {0, -1, INT_MIN}) {
    char buf[4] = "xyz", done = 7;
    // A mark: despite restart = 1 the call must leave the cursor alone. Of the outputs only done
    // is written, as 0, since the listing is not finished.
    printf_curr_idx = 2;
    EXPECT_EQ(t.snprintf(buf, size, s.value(), 1, &done), 0);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(printf_curr_idx, 2);
  }
  // The refused calls left the mark in place, and later tests share this cursor.
  printf_curr_idx = 0;
}

// The longest text of N bits: every bit set but those numbered 3k + 2.
TEST_P(AccessLongestText, PrintedWhole) {
  Storage s(t);
  void *v = s.value();
  std::set<int> bits;
  for (int b = 0; b < t.n(); ++b)
    if (b % 3 != 2) bits.insert(b);
  for (int b : bits) ASSERT_EQ(t.set_bit(v, b), b >> 9);
  const std::string expected = runs_text(bits);
  // The 683 set bits below 1024 have 7 + 120 + 1800 + 64 = 1991 digits. They form 341 pairs and
  // the single bit 1023, which adds 341 dashes and 341 commas: 2673.
  if (t.N == 1024) EXPECT_EQ(expected.size(), 2673u);
  // Exactly the text and its zero, so sprintf gets no spare room.
  std::vector<char> buf(expected.size() + 1);
  EXPECT_EQ(t.sprintf(buf.data(), v), static_cast<int>(expected.size()));
  EXPECT_TRUE(expected == buf.data());
  EXPECT_TRUE(capture_stdout([&] { t.printf(v); }) == expected) << "printed whole";
  EXPECT_TRUE(chunked_text(t, v, 1000) == expected);
}

// ---------------------------------------------------------------------------
// The raw dump.

std::string expected_dump(const Api &t, const std::set<int> &bits) {
  // Two digits per byte and N / 8 bytes, starting from all clear.
  std::string d(t.N / 4, '0');
  for (int b : bits) {
    const size_t byte = static_cast<size_t>(b) / 8;
    // The byte is put together from all its bits each time one of them comes up, so several set
    // bits in one byte write the same two digits again. Bits 4 to 7 give 0x08 + 0x04 + 0x02 +
    // 0x01, written "0f".
    unsigned v = 0;
    for (int k = 0; k < 8; ++k)
      if (bits.count(static_cast<int>(byte * 8) + k)) v |= 0x80u >> k;
    char two[3];
    std::snprintf(two, sizeof two, "%02x", v);
    d[2 * byte] = two[0];
    d[2 * byte + 1] = two[1];
  }
  return d;
}

TEST_P(AccessType, RawDump) {
  Storage s(t);
  void *v = s.value();
  // The dump of an empty value comes first, before any bit is set, so that the offset word checked
  // next shows what the dump alone did.
  EXPECT_TRUE(capture_stdout([&] { t.printf_hex(v); }) == expected_dump(t, {}));
  if (t.shape == Shape::dense_only)
    EXPECT_EQ(s.offset(), t.sentinel()) << "no second part for a dense_only value";
  else
    EXPECT_NE(s.offset(), t.sentinel()) << "the dump gives the value its second part";
  std::set<int> bits;
  BitSource src(t, t.N + 1);
  for (int i = 0; i < 40; ++i) bits.insert(src.next());
  for (int b : bits) t.set_bit(v, b);
  EXPECT_TRUE(capture_stdout([&] { t.printf_hex(v); }) == expected_dump(t, bits));
}

TEST(AccessText, RawDumpCases) {
  const Api &t = sparse_test::api_of("sparse1024t512");
  {
    Storage s(t);
    set_runs(t, s.value(), {{0, 0}, {1023, 1023}});
    // 1024 bits are 256 digits: "80" for bit 0, 252 zeros, and "01" for bit 1023.
    EXPECT_EQ(capture_stdout([&] { t.printf_hex(s.value()); }), "80" + std::string(252, '0') + "01");
  }
  {
    Storage s(t);
    set_runs(t, s.value(), {{4, 7}});
    EXPECT_EQ(capture_stdout([&] { t.printf_hex(s.value()); }).substr(0, 2), "0f");
    t.clear_bit(s.value(), 4);
    t.clear_bit(s.value(), 5);
    t.clear_bit(s.value(), 6);
    t.clear_bit(s.value(), 7);
    t.set_bit(s.value(), 600);
    const std::string d = capture_stdout([&] { t.printf_hex(s.value()); });
    // Bit 600 is the first bit of byte 75, whose digits stand at 150 and 151. With bits 4 to 7
    // cleared the "8" is the only digit that is not 0, which leaves 255 zeros.
    EXPECT_EQ(d.substr(150, 2), "80");
    EXPECT_EQ(std::count(d.begin(), d.end(), '0'), 255);
  }
  {
    const Api &b = sparse_test::api_of("sparse1048576t32768");
    Storage s(b);
    b.set_bit(s.value(), 32768);
    // The 32768 bits of the first part fill 8192 digits, so the first bit of the second part shows
    // directly behind them.
    EXPECT_TRUE(capture_stdout([&] { b.printf_hex(s.value()); }) ==
                std::string(8192, '0') + "80" + std::string(262144 - 8194, '0'));
  }
}

// ---------------------------------------------------------------------------
// Null out-pointers, cursors and buffers: the call is refused with -1 (NULL
// for the calls that give a sub-bitmap) before it does anything, so the value
// keeps its offset word and its bits, the other out-parameters keep what they
// held, and the shared cursor printf_curr_idx stays where it was.

// The out-parameters of a call, each holding a mark that a refused call leaves.
struct OutParameters {
  // Each mark is different, so a value written to the wrong parameter shows up too.
  int lo = 7001, hi = 7002, idx = 7003;
  int bit = 0;  // the start of a non-null walk, given by the case
  char done = 7;
  char buf[16] = "untouched";
};

// A sub-bitmap result read as the int results are: -1 for NULL.
int result_of(const subbmp *p) { return p == nullptr ? -1 : 0; }

// run gets the out-parameters from outside, so that the test can compare them with the marks after
// the call. It is a std::function because many cases capture a size, a bit or a function pointer.
struct NullArgumentCase {
  std::string call;
  int start;  // OutParameters::bit before the call
  std::function<int(const Api &, void *, OutParameters &)> run;
};

std::vector<NullArgumentCase> null_argument_cases(const Api &t) {
  std::vector<NullArgumentCase> cases = {
      {"get_range(v, 0, NULL, NULL)", 0,
       [](const Api &t, void *v, OutParameters &) { return t.get_range(v, 0, nullptr, nullptr); }},
      {"get_range(v, 0, &lo, NULL)", 0,
       [](const Api &t, void *v, OutParameters &o) { return t.get_range(v, 0, &o.lo, nullptr); }},
      {"get_range(v, 0, NULL, &hi)", 0,
       [](const Api &t, void *v, OutParameters &o) { return t.get_range(v, 0, nullptr, &o.hi); }},
      {"next_range(v, NULL)", 0, [](const Api &t, void *v, OutParameters &) { return t.next_range(v, nullptr); }},
      {"next_free_range(v, NULL)", 0,
       [](const Api &t, void *v, OutParameters &) { return t.next_free_range(v, nullptr); }},
      {"is_range_free(v, NULL)", 0, [](const Api &t, void *v, OutParameters &) { return t.is_range_free(v, nullptr); }},
      {"sprintf(NULL, v)", 0, [](const Api &t, void *v, OutParameters &) { return t.sprintf(nullptr, v); }},
  };
  // A null buffer or done is refused whatever the size.
  for (int size : {10, 1, 0, -1}) {
    const std::string n = std::to_string(size);
    cases.push_back({"snprintf(NULL, " + n + ", v, 1, &done)", 0, [size](const Api &t, void *v, OutParameters &o) {
                       return t.snprintf(nullptr, size, v, 1, &o.done);
                     }});
    cases.push_back({"snprintf(buf, " + n + ", v, 1, NULL)", 0, [size](const Api &t, void *v, OutParameters &o) {
                       return t.snprintf(o.buf, size, v, 1, nullptr);
                     }});
  }
  // In the first part, and beyond it where the type has a second part.
  for (int b : {0, t.n() - 1}) {
    const std::string n = std::to_string(b);
    cases.push_back({"get_this_subbmp(v, " + n + ", NULL)", 0,
                     [b](const Api &t, void *v, OutParameters &) { return result_of(t.get_this(v, b, nullptr)); }});
    cases.push_back({"get_first_subbmp(v, " + n + ", NULL)", 0,
                     [b](const Api &t, void *v, OutParameters &) { return result_of(t.get_first(v, b, nullptr)); }});
    cases.push_back({"get_next_subbmp(v, " + n + ", NULL)", 0,
                     [b](const Api &t, void *v, OutParameters &) { return result_of(t.get_next(v, b, nullptr)); }});
  }
  // Both walks have the same signature, so each is paired with its name and goes through the same
  // cases.
  for (auto [name, walk] : {std::pair{"get_first_non_null_subbmp", t.first_non_null},
                            std::pair{"get_next_non_null_subbmp", t.next_non_null}}) {
    const std::string call = name;
    cases.push_back({call + "(v, NULL, &idx)", 0,
                     [walk](const Api &, void *v, OutParameters &o) { return result_of(walk(v, nullptr, &o.idx)); }});
    cases.push_back({call + "(v, NULL, NULL)", 0,
                     [walk](const Api &, void *v, OutParameters &) { return result_of(walk(v, nullptr, nullptr)); }});
    for (int start : {0, t.n() - 1})
      cases.push_back({call + "(v, &bit = " + std::to_string(start) + ", NULL)", start,
                       [walk](const Api &, void *v, OutParameters &o) { return result_of(walk(v, &o.bit, nullptr)); }});
  }
  return cases;
}

// The values the calls are refused on: some bits set, with and without a
// second part where the type has both, and a plain value as init leaves it,
// with no index yet.
struct NullArgumentValue {
  const char *what;
  std::vector<int> bits;
};

// Gives each shape the states in which a refused call could do harm: no index yet, no second part
// yet, or a second part in use. Bit F - 1 keeps a value inside its first part, and N - 1 forces
// the second.
std::vector<NullArgumentValue> null_argument_values(const Api &t) {
  switch (t.shape) {
    case Shape::plain_sparse: return {{"prepared by init, no index yet", {}}, {"bits set", {3, t.n() - 1}}};
    case Shape::two_part_sparse:
      return {{"bits in the first part, no second part", {3, t.f() - 1}},
              {"bits beyond the first part, a second part", {3, t.f() - 1, t.n() - 1}}};
    case Shape::dense_only: break;
  }
  return {{"bits set", {3, t.n() - 1}}};
}

TEST_P(AccessType, NullOutPointersAreRefused) {
  for (const NullArgumentValue &state : null_argument_values(t)) {
    for (const NullArgumentCase &c : null_argument_cases(t)) {
      SCOPED_TRACE(testing::Message() << c.call << " on a value with " << state.what);
      // A new value for each call, so that a call which wrongly did something cannot affect the
      // next case.
      Value value(t, Keeping::prepared);
      void *v = value.get();
      for (int b : state.bits) ASSERT_EQ(t.set_bit(v, b), b >> 9);
      if (state.bits.empty()) ASSERT_EQ(load32(v), 0u) << "a plain value from init has no index";
      const uint32_t offset = load32(v);
      // Covers the offset word and the first part only. Bits in sub-bitmaps elsewhere are checked
      // by the bit count at the end.
      const std::vector<unsigned char> bytes(static_cast<unsigned char *>(v),
                                             static_cast<unsigned char *>(v) + t.value_bytes());
      const int count = static_cast<int>(state.bits.size());
      OutParameters out, marks;
      out.bit = marks.bit = c.start;
      // Neither 0 nor the result of a finished listing, so a reset of the cursor would be noticed.
      printf_curr_idx = 2;

      EXPECT_EQ(c.run(t, v, out), -1);
      EXPECT_EQ(load32(v), offset) << "the offset word";
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), static_cast<unsigned char *>(v))) << "the value's bytes";
      EXPECT_EQ(printf_curr_idx, 2);
      EXPECT_EQ(out.lo, marks.lo);
      EXPECT_EQ(out.hi, marks.hi);
      EXPECT_EQ(out.idx, marks.idx);
      EXPECT_EQ(out.bit, marks.bit);
      EXPECT_EQ(out.done, marks.done);
      EXPECT_STREQ(out.buf, marks.buf);
      EXPECT_EQ(t.bitcount(v), count);
    }
  }
  printf_curr_idx = 0;
}

// ---------------------------------------------------------------------------
// Level counts that must not occur: the searches and writers find nothing,
// the bit test fails beyond the first part, set and clear end the process.

TEST_P(AccessWithIndex, LevelCountOtherThanOneOrTwo) {
  Storage s(t);
  void *v = s.value();
  const int n = t.n();
  // The last bit gives the type its second part, whose level count is then altered. Bit 1, where
  // there is a first part, shows which calls still read that part directly.
  t.set_bit(v, n - 1);
  if (t.f() > 0) t.set_bit(v, 1);
  sparse_second_part *h = t.expand(v);
  ASSERT_NE(h, nullptr);
  for (uint8_t levels : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "levels " << int{levels});
    // Written straight into the header, since the calls used here make no such index.
    h->levels = levels;
    EXPECT_EQ(t.first_bit_from(v, 0), -1);
    EXPECT_EQ(t.first_free_bit_from(v, 0), -1);
    EXPECT_EQ(t.next_bit(v, -1), -1);
    EXPECT_EQ(t.find_prev_bit(v, n - 1), -1);
    EXPECT_EQ(t.nth_bit(v, 0), -1);
    EXPECT_EQ(t.nth_free_bit(v, 0), -1);
    EXPECT_EQ(t.is_bit_set(v, n - 1), -1);
    // The test of a bit below F does not depend on the level count, unlike the searches, which
    // find nothing at all even though bit 1 is set.
    if (t.f() > 0) EXPECT_EQ(t.is_bit_set(v, 1), 1) << "read in the first part";
    char buf[16], done;
    EXPECT_EQ(t.sprintf(buf, v), 0);
    EXPECT_EQ(t.snprintf(buf, sizeof buf, v, 1, &done), 0);
    EXPECT_EQ(done, 1);
    int printed = 0;
    EXPECT_EQ(capture_stdout([&] { printed = t.hex_printf(v); }), "");
    EXPECT_EQ(printed, -1);
    // F / 4 digits cover the first part; where F is 0 nothing is printed.
    EXPECT_EQ(capture_stdout([&] { t.printf_hex(v); }).size(), t.F / 4) << "the first part alone";
    // EXPECT_DEATH runs the statement in a child process, so the value here survives and serves
    // the checks that follow.
    EXPECT_DEATH(t.set_bit(v, n - 1), "");
    EXPECT_DEATH(t.clear_bit(v, n - 1), "");
    // Setting a bit ends the process even when the bit lies in the first part, once a second part
    // exists.
    if (t.f() > 0) EXPECT_DEATH(t.set_bit(v, 1), "");
  }
  // The true count has to be back before Storage releases the second part in its destructor.
  h->levels = static_cast<uint8_t>(t.levels);
}

}  // namespace
