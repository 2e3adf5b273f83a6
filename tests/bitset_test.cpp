// The run-time-sized bitset against a model, plus the exact cases that
// callers and the other families rely on.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bit_model.hpp"
#include "test_support.hpp"

namespace {

using Model = bit_model::Bits;
using bit_model::first_clear;
using bit_model::first_set;
using bit_model::nth_clear;
using bit_model::nth_set;
using bit_model::prev_set;
using bit_model::runs_text;

// A bitset is one malloc block, the byte count followed by the data, so a plain free releases all
// of it.
struct Free {
  void operator()(bitset *b) const { std::free(b); }
};
using Owned = std::unique_ptr<bitset, Free>;

// Holds null when bitset_create refuses the size, so a test that may see that has to check before
// using it.
Owned make(int nbits) { return Owned(bitset_create(nbits)); }

Owned from_bits(int nbits, std::initializer_list<int> bits) {
  Owned b = make(nbits);
  for (int i : bits) bitset_set_bit(b.get(), i);
  return b;
}

// Asks for each bit singly, without the searches or the run walk, so a fault in those cannot hide
// itself here. The bound is the rounded size, so the rounding bits are compared too.
Model bits_of(const bitset *b) {
  Model m;
  for (int i = 0; i < static_cast<int>(bitset_numbits(b)); ++i)
    if (bitset_is_bit_set(b, i)) m.insert(i);
  return m;
}

std::string sprintf_of(const bitset *b) {
  // Sixteen bytes a bit are ample: a bit number has at most ten digits and needs one separator.
  // The 8 added keep the buffer non-empty for a bitset of no bits, whose text still needs its
  // terminator.
  std::vector<char> buf(16 * (bitset_numbits(b) + 8));
  int n = bitset_sprintf(buf.data(), b);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf.data())));
  return buf.data();
}

// The listing reassembled from chunks of the given size.  The bitset's
// writer keeps a cursor of its own, out of the caller's sight.
std::string chunked(const bitset *b, unsigned size) {
  // The size given to the joining helper and the one given to the writer must agree. It also has
  // to hold the longest single run, or the writer makes no progress and the listing never
  // completes.
  return chunked_listing(static_cast<int>(size), [&](char *buf, char restart, char *done) {
    return bitset_snprintf(buf, size, b, restart, done);
  });
}

// ---------------------------------------------------------------------------
// Randomised model test: every operation, checked after each step.

class BitsetModel : public ::testing::TestWithParam<int> {};

TEST_P(BitsetModel, RandomOperationsAgreeWithModel) {
  const int asked = GetParam();
  Owned a = make(asked), b = make(asked), m = make(asked);
  ASSERT_TRUE(a && b && m);
  // From here on n is the size held, not the size asked: 40 gives (40 + 31) / 32 * 32 = 64, and
  // 70000 gives 70016. The model has to cover the rounding bits as well, since inversion and
  // filling reach them.
  const int n = static_cast<int>(bitset_numbits(a.get()));
  ASSERT_EQ(n, ((asked + 31) / 32) * 32);
  Model ma, mb, mm;
  // The seed depends on the size alone, so a failing sequence comes back on the next run.
  std::mt19937 rng(12345u + static_cast<unsigned>(asked));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Bits near word and byte borders, and the ends, are where paths change.
  auto bit = [&]() {
    switch (pick(0, 3)) {
      case 0: return pick(0, n - 1);
      // Gives the two bits before a word border, the border itself and the one after. At the last
      // border, n, the values n and n + 1 are clamped to n - 1.
      case 1: return std::clamp(32 * pick(0, n / 32) + pick(-2, 1), 0, n - 1);
      case 2: return pick(std::max(0, n - 40), n - 1);
      default: return pick(0, std::min(n - 1, 40));
    }
  };
  auto random_set = [&](bitset *bs, Model &model) {
    bitset_clear(bs);
    model.clear();
    // One time in four the set is built from n / 2 draws and becomes dense, otherwise from at most
    // 20. About a third of the draws are stretches of up to 70 bits, long enough to cover a whole
    // word between two partial ones.
    int k = pick(0, 3) == 0 ? n / 2 : pick(0, 20);
    for (int i = 0; i < k; ++i) {
      if (pick(0, 2) == 0) {
        int s = bit(), c = pick(1, 70);
        c = std::min(c, n - s);
        bitset_set_range(bs, s, c);
        for (int j = s; j < s + c; ++j) model.insert(j);
      } else {
        int x = bit();
        bitset_set_bit(bs, x);
        model.insert(x);
      }
    }
  };
  // Counts of -2 to 0 are drawn on purpose: the library has to treat them as nothing to do, just
  // as the model's loops do. The upper limit n - s keeps the stretch inside the bitmap, because
  // those loops do not cut at the end.
  auto stretch = [&](int &s, int &c) {
    s = bit();
    c = pick(-2, std::min(200, n - s));
  };

  // The largest size gets fewer steps, since several operations and the full comparison walk every
  // bit.
  const int steps = n > 10000 ? 300 : 1500;
  for (int step = 0; step < steps; ++step) {
    // The values 22 and 23 have no case of their own and fall to the default, which only counts
    // the bits.
    int op = pick(0, 23);
    switch (op) {
      case 0: {
        int x = bit();
        bitset_set_bit(a.get(), x);
        ma.insert(x);
        break;
      }
      case 1: {
        int x = bit();
        bitset_clear_bit(a.get(), x);
        ma.erase(x);
        break;
      }
      case 2: {
        int s, c;
        stretch(s, c);
        int v = pick(0, 2) * 3;  // 0, 3 or 6: any nonzero value sets
        bitset_set_range_value(a.get(), s, c, v);
        for (int j = s; j < s + c; ++j) v ? (void)ma.insert(j) : (void)ma.erase(j);
        break;
      }
      case 3: random_set(b.get(), mb); break;
      case 4: random_set(m.get(), mm); break;
      case 5:
        bitset_union(a.get(), b.get());
        ma.insert(mb.begin(), mb.end());
        break;
      case 6:
        bitset_intersection(a.get(), b.get());
        for (auto it = ma.begin(); it != ma.end();) it = mb.count(*it) ? std::next(it) : ma.erase(it);
        break;
      case 7:
        bitset_subtract(a.get(), b.get());
        for (int x : mb) ma.erase(x);
        break;
      case 8: {
        // The model is rebuilt over all n bits, so the rounding bits are expected to flip too.
        bitset_revert(a.get());
        Model r;
        for (int i = 0; i < n; ++i)
          if (!ma.count(i)) r.insert(i);
        ma = r;
        break;
      }
      case 9: {
        // The destination is also the first operand, so the result must not depend on bytes
        // already overwritten.
        bitset_xor(a.get(), a.get(), b.get());
        for (int x : mb) ma.count(x) ? (void)ma.erase(x) : (void)ma.insert(x);
        break;
      }
      // The expected set is worked out from the three models before the library changes a. In
      // every kind a bit outside the mask keeps the value it had in a, and the revert takes no
      // second operand.
      case 10: {
        int kind = pick(0, 4);
        Model r;
        for (int i = 0; i < n; ++i) {
          bool x = ma.count(i), y = mb.count(i), k = mm.count(i);
          bool v = x;
          if (kind == 0) v = k ? y : x;
          if (kind == 1) v = k ? (x && y) : x;
          if (kind == 2) v = k ? (x || y) : x;
          if (kind == 3) v = k ? (x && !y) : x;
          if (kind == 4) v = k ? !x : x;
          if (v) r.insert(i);
        }
        if (kind == 0) bitset_maskcopy(a.get(), b.get(), m.get());
        if (kind == 1) bitset_maskintersect(a.get(), b.get(), m.get());
        if (kind == 2) bitset_maskunion(a.get(), b.get(), m.get());
        if (kind == 3) bitset_masksubtract(a.get(), b.get(), m.get());
        if (kind == 4) bitset_maskrevert(a.get(), m.get());
        ma = r;
        break;
      }
      // Each model bit is read before it is changed and depends on no other bit, so the loop can
      // update ma in place. The kinds are union, intersection, subtraction and inversion, in that
      // order.
      case 11: {
        int s, c, kind = pick(0, 3);
        stretch(s, c);
        for (int j = s; j < s + c; ++j) {
          bool x = ma.count(j), y = mb.count(j);
          bool v = kind == 0 ? (x || y) : kind == 1 ? (x && y) : kind == 2 ? (x && !y) : !x;
          v ? (void)ma.insert(j) : (void)ma.erase(j);
        }
        if (kind == 0) bitset_union_range(a.get(), b.get(), s, c);
        if (kind == 1) bitset_intersection_range(a.get(), b.get(), s, c);
        if (kind == 2) bitset_subtract_range(a.get(), b.get(), s, c);
        if (kind == 3) bitset_revert_range(a.get(), s, c);
        break;
      }
      case 12: {
        // Starts up to 40 bits past the end are included; both searches must then answer -1, as
        // the model does.
        int from = pick(0, n + 40);
        ASSERT_EQ(bitset_find_bit(a.get(), from), first_set(ma, from)) << from;
        ASSERT_EQ(bitset_find_free_bit(a.get(), from), first_clear(ma, n, from)) << from;
        break;
      }
      case 13: {
        // A start of -1 is valid for the backward searches and finds nothing. The model has no
        // backward search for clear bits, so the loop below steps down bit by bit.
        int from = pick(-1, n - 1);
        ASSERT_EQ(bitset_find_prev_bit(a.get(), from), prev_set(ma, from)) << from;
        int pf = -1;
        for (int j = from; j >= 0; --j)
          if (!ma.count(j)) {
            pf = j;
            break;
          }
        ASSERT_EQ(bitset_find_prev_free_bit(a.get(), from), pf) << from;
        break;
      }
      case 14: {
        // Reaches one below and two past the valid indexes 0 to size - 1, where the answer must be
        // -1.
        int k = pick(-1, static_cast<int>(ma.size()) + 1);
        ASSERT_EQ(bitset_nth_bit(a.get(), k), nth_set(ma, k)) << k;
        int kf = pick(0, 50);
        ASSERT_EQ(bitset_nth_free_bit(a.get(), kf), nth_clear(ma, n, kf)) << kf;
        break;
      }
      case 15: {
        // Walk every run of set bits and of clear bits with a fresh cursor.
        Model seen;
        bmp_range r = {1, 0};
        // With -2 a first run at bit 0 passes the check 0 > -1. From then on each run must start
        // at least two bits after the previous end, which proves that the runs are maximal and
        // were not split.
        int prev_end = -2;
        while (bitset_next_range(a.get(), &r) == 0) {
          ASSERT_LE(r.start, r.end);
          ASSERT_GT(r.start, prev_end + 1);
          for (int j = r.start; j <= r.end; ++j) seen.insert(j);
          prev_end = r.end;
        }
        ASSERT_EQ(seen, ma);
        Model clear_seen;
        r = {1, 0};
        while (bitset_next_free_range(a.get(), &r) == 0)
          for (int j = r.start; j <= r.end; ++j) clear_seen.insert(j);
        for (int j : clear_seen) ASSERT_FALSE(ma.count(j)) << j;
        break;
      }
      case 16: {
        // The query leaves out its start bit, which is why the model uses upper_bound and why a
        // start of -1 is drawn: it is the only way to ask about bit 0.
        bmp_range q = {pick(-1, n - 1), 0};
        q.end = pick(q.start, n - 1);
        auto it = ma.upper_bound(q.start);
        int expect = (it == ma.end() || *it > q.end) ? 1 : 0;
        ASSERT_EQ(bitset_is_range_free(a.get(), &q), expect) << q.start << " " << q.end;
        break;
      }
      case 17: {
        // These starting values are the answers for an empty a, which is a subset of anything and
        // intersects nothing.
        bool sub = true, inter = false;
        for (int x : ma) sub = sub && mb.count(x), inter = inter || mb.count(x);
        ASSERT_EQ(bitset_subset(a.get(), b.get()), sub ? 1 : 0);
        ASSERT_EQ(bitset_intersects(a.get(), b.get()), inter ? 1 : 0);
        ASSERT_EQ(bitset_equal(a.get(), b.get()), ma == mb ? 1 : 0);
        bool agree = true;
        // Only bits in the mask are compared; a and b may differ anywhere else and still count as
        // equal.
        for (int x : mm) agree = agree && (ma.count(x) == mb.count(x));
        ASSERT_EQ(bitset_maskequal(a.get(), b.get(), m.get()), agree ? 1 : 0);
        break;
      }
      case 18:
        if (pick(0, 1)) {
          bitset_fill(a.get());
          for (int i = 0; i < n; ++i) ma.insert(i);
        } else {
          bitset_clear(a.get());
          ma.clear();
        }
        break;
      case 19:
        // The destination comes first, so here b takes the contents of a.
        bitset_copy(b.get(), a.get());
        mb = ma;
        break;
      case 20: {
        ASSERT_EQ(sprintf_of(a.get()), runs_text(ma));
        unsigned size = static_cast<unsigned>(pick(12, 64));
        ASSERT_EQ(chunked(a.get(), size), runs_text(ma));
        break;
      }
      case 21: {
        // Lengths run up to 3 bytes past the data, where the output must be zero. The extra
        // element keeps 0xEE and shows any write beyond len.
        int len = pick(0, n / 8 + 3);
        std::vector<unsigned char> arr(len + 1, 0xEE);
        bitset_to_bitarray(a.get(), arr.data(), len);
        ASSERT_EQ(arr[len], 0xEE);
        for (int i = 0; i < 8 * len; ++i) {
          bool want = i < n && ma.count(i);
          // The byte array counts bits from the low end of each byte, while the bitset's own data
          // counts them from the high end.
          ASSERT_EQ((arr[i / 8] >> (i % 8)) & 1, want ? 1 : 0) << i;
        }
        // Reading back replaces the whole of b: bits past the 8 * len supplied are cleared, not
        // kept, so the model takes over only the bits below that limit.
        bitset_from_bitarray(b.get(), arr.data(), len);
        mb.clear();
        for (int x : ma)
          if (x < 8 * len) mb.insert(x);
        ASSERT_EQ(bits_of(b.get()), mb);
        break;
      }
      default: ASSERT_EQ(bitset_bitcount(a.get()), static_cast<int>(ma.size())); break;
    }
    // The count is cheap enough for every step and points to the operation that went wrong. It
    // cannot see a bit that moved, so every 64th step, and the end of the run, compare bit by bit.
    ASSERT_EQ(bitset_bitcount(a.get()), static_cast<int>(ma.size())) << "after op " << op;
    if (step % 64 == 0) ASSERT_EQ(bits_of(a.get()), ma) << "after op " << op;
  }
  ASSERT_EQ(bits_of(a.get()), ma);
}

// One word, odd word counts, a size that rounds up, and more than 64 Ki bits.
INSTANTIATE_TEST_SUITE_P(Sizes, BitsetModel, ::testing::Values(32, 40, 96, 160, 1000, 70000));

// ---------------------------------------------------------------------------
// Life cycle and sizes.

TEST(BitsetLifeCycle, CreateRoundsUpToWholeWords) {
  // Sizes go up to whole 4-byte words: 33 bits need two words, so 8 bytes. A size of 0 still
  // yields a bitset, of the 4-byte count alone, and not null.
  struct Case {
    int nbits;
    unsigned nbytes;
  } cases[] = {{0, 0}, {1, 4}, {32, 4}, {33, 8}, {40, 8}, {64, 8}, {100, 16}};
  for (auto c : cases) {
    Owned b = make(c.nbits);
    ASSERT_TRUE(b) << c.nbits;
    EXPECT_EQ(b->nbytes, c.nbytes) << c.nbits;
    EXPECT_EQ(bitset_numbits(b.get()), 8 * c.nbytes);
    EXPECT_EQ(bitset_size(b.get()), c.nbytes + 4);
    EXPECT_EQ(bitset_size_once_serialized(b.get()), c.nbytes + 4);
    EXPECT_EQ(bitset_bitcount(b.get()), 0);
  }
}

TEST(BitsetLifeCycle, BitsAboveTheAskedSizeAreOrdinaryBits) {
  // 40 bits asked, 64 held: the rounding bits are searched, inverted and listed.
  Owned b = make(40);
  EXPECT_EQ(bitset_numbits(b.get()), 64u);
  bitset_revert(b.get());
  EXPECT_EQ(sprintf_of(b.get()), "0-63");
  bitset_clear(b.get());
  bitset_set_range(b.get(), 0, 40);
  EXPECT_EQ(bitset_first_free_bit(b.get()), 40);
  EXPECT_EQ(bitset_last_free_bit(b.get()), 63);
  bmp_range r = {1, 0};
  ASSERT_EQ(bitset_next_free_range(b.get(), &r), 0);
  EXPECT_EQ(r.start, 40);
  EXPECT_EQ(r.end, 63);
}

// A refused resize must leave the pointer, the byte count and the bits as they were. The call gets
// a copy of the pointer, as resize may replace it, while the owner b still frees the block.
TEST(BitsetLifeCycle, RefusesSizesOutsideTheModel) {
  EXPECT_EQ(bitset_create(-1), nullptr);
  EXPECT_EQ(bitset_create(INT_MIN), nullptr);
  EXPECT_EQ(bitset_create(INT_MAX), nullptr);  // the rounding would overflow
  Owned b = from_bits(64, {3, 60});
  bitset *before = b.get();
  bitset *ref = b.get();
  EXPECT_EQ(bitset_resize(&ref, -5), -1);
  EXPECT_EQ(bitset_resize(&ref, INT_MAX), -1);
  EXPECT_EQ(ref, before);
  EXPECT_EQ(ref->nbytes, 8u);
  EXPECT_EQ(bits_of(ref), (Model{3, 60}));
}

// Holds a raw pointer because resize takes its address and may move the block; the test frees
// whatever it ends up with.
TEST(BitsetLifeCycle, ResizeKeepsShrinksAndGrows) {
  bitset *b = bitset_create(40);
  bitset_set_bit(b, 39);
  bitset *same = b;
  EXPECT_EQ(bitset_resize(&b, 64), 0);  // same byte count: nothing changes
  EXPECT_EQ(b, same);

  bitset_resize(&b, 256);
  // Sets bits 100 to 255. The shrink to 128 bits cuts these to 100 to 127, and the later growth to
  // 1024 bits covers the place of 128 to 255 again, so resize has to clear that memory and not let
  // the old bits reappear.
  bitset_set_range(b, 100, 156);
  bitset_set_bit(b, 5);
  bitset *grown = b;
  EXPECT_EQ(bitset_resize(&b, 128), 0);  // shrink in place
  EXPECT_EQ(b, grown);
  EXPECT_EQ(b->nbytes, 16u);
  Model expect = {5, 39};
  for (int i = 100; i < 128; ++i) expect.insert(i);
  EXPECT_EQ(bits_of(b), expect);

  EXPECT_EQ(bitset_resize(&b, 1000), 0);  // growth: new bits are clear
  EXPECT_EQ(b->nbytes, 128u);
  EXPECT_EQ(bits_of(b), expect);  // the bits dropped by the shrink stay clear
  std::free(b);
}

// The source is twice as long. Only the destination's 4 bytes may be written, and its byte count
// stays as it was.
TEST(BitsetLifeCycle, CopyUsesTheDestinationSize) {
  Owned src = make(64), dst = make(32);
  bitset_fill(src.get());
  bitset_copy(dst.get(), src.get());
  EXPECT_EQ(dst->nbytes, 4u);
  EXPECT_EQ(bitset_bitcount(dst.get()), 32);
}

// ---------------------------------------------------------------------------
// Bit access and stretches.

TEST(BitsetBits, SingleBitsUseMsbFirstOrder) {
  // Bit i lies in byte i / 8 under the mask 0x80 >> (i % 8). Bits 0 and 7 together give 0x81, bit
  // 8 opens the next byte with 0x80, and clearing bit 0 leaves 0x01.
  Owned b = make(32);
  bitset_set_bit(b.get(), 0);
  EXPECT_EQ(b->data[0], 0x80);
  EXPECT_EQ(bitset_is_bit_set(b.get(), 0), 1);  // exactly 1, not the mask
  bitset_set_bit(b.get(), 7);
  bitset_set_bit(b.get(), 8);
  EXPECT_EQ(b->data[0], 0x81);
  EXPECT_EQ(b->data[1], 0x80);
  bitset_clear_bit(b.get(), 0);
  EXPECT_EQ(b->data[0], 0x01);
}

TEST(BitsetBits, RangesTouchExactlyTheirBits) {
  Owned b = make(64);
  // Bits 6 to 9 cross a byte border: the two lowest bits of byte 0 make 0x03, the two highest of
  // byte 1 make 0xC0.
  bitset_set_range(b.get(), 6, 4);
  EXPECT_EQ(b->data[0], 0x03);
  EXPECT_EQ(b->data[1], 0xC0);
  // A count of zero or less changes nothing, so the four bits from before are still the whole set.
  bitset_set_range(b.get(), 5, 0);
  bitset_clear_range(b.get(), 5, -3);
  EXPECT_EQ(bits_of(b.get()), (Model{6, 7, 8, 9}));
  bitset_set_range_value(b.get(), 20, 30, 7);  // any nonzero value sets
  // Bits 20 to 49 add 30 to the 4 already set.
  EXPECT_EQ(bitset_bitcount(b.get()), 34);
  bitset_fill(b.get());
  EXPECT_EQ(bitset_bitcount(b.get()), 64);
}

TEST(BitsetBits, StretchesAreCutToTheData) {
  // Exactly 8 data bytes from malloc: a write outside them shows under the sanitizer.
  struct Case {
    int start, count;
    const char *text;
  } cases[] = {{-5, 10, "0-4"}, {60, 10, "60-63"}, {-10, 100, "0-63"}, {64, 5, ""}, {INT_MIN, 3, ""}};
  for (const auto &c : cases) {
    // The 12 bytes are the 4-byte count and 8 data bytes. Malloc leaves them undefined, so nbytes
    // has to be set before bitset_clear, which needs it to know how much to clear.
    auto *b = static_cast<bitset *>(std::malloc(12));
    b->nbytes = 8;
    bitset_clear(b);
    bitset_set_range(b, c.start, c.count);
    EXPECT_EQ(sprintf_of(b), c.text) << c.start << " " << c.count;
    // Inverting the same stretch must be cut in the same way as setting it, so each case ends with
    // no bit set.
    bitset_revert_range(b, c.start, c.count);
    EXPECT_EQ(bitset_bitcount(b), 0) << c.start << " " << c.count;
    std::free(b);
  }
}

// ---------------------------------------------------------------------------
// Searches and runs.

TEST(BitsetSearch, ForwardAndBackwardEdges) {
  Owned b = from_bits(64, {63});
  EXPECT_EQ(bitset_find_bit(b.get(), 64), -1);
  EXPECT_EQ(bitset_find_bit(b.get(), 1000), -1);
  EXPECT_EQ(bitset_find_bit(b.get(), 63), 63);
  // A negative start is not moved up to 0: bit 63 is set, yet the answer is -1.
  EXPECT_EQ(bitset_find_bit(b.get(), -3), -1);
  EXPECT_EQ(bitset_next_bit(b.get(), INT_MAX), -1);  // no successor to search from
  // Bit 32 is in the same word as the start but below it, so the search has to leave out the lower
  // bits of its first word.
  Owned c = from_bits(64, {32});
  EXPECT_EQ(bitset_find_bit(c.get(), 33), -1);

  Owned d = from_bits(64, {0, 7, 41});
  EXPECT_EQ(bitset_find_prev_bit(d.get(), 0), 0);
  EXPECT_EQ(bitset_find_prev_bit(d.get(), 40), 7);
  EXPECT_EQ(bitset_find_prev_bit(d.get(), -1), -1);
  EXPECT_EQ(bitset_find_prev_bit(d.get(), 1000), 41);  // a start past the end starts at the last bit

  Owned e = make(32);
  bitset_fill(e.get());
  EXPECT_EQ(bitset_find_prev_free_bit(e.get(), 5), -1);
  bitset_clear_bit(e.get(), 2);
  EXPECT_EQ(bitset_find_prev_free_bit(e.get(), 5), 2);
}

TEST(BitsetSearch, LastFreeBit) {
  Owned b = make(64);
  EXPECT_EQ(bitset_last_free_bit(b.get()), 63);
  bitset_fill(b.get());
  EXPECT_EQ(bitset_last_free_bit(b.get()), -1);
  // With no data there is no last word to look at, and the search must answer -1 without reading
  // one.
  Owned empty = make(0);
  EXPECT_EQ(bitset_last_free_bit(empty.get()), -1);
}

TEST(BitsetSearch, LastFreeBitOfAPartialWordStaysInsideTheData) {
  // A record of 6 data bytes: the searches see one whole word.  The block is
  // exactly 10 bytes, so a read past the data shows under the sanitizer.
  auto *b = static_cast<bitset *>(std::malloc(10));
  b->nbytes = 6;
  std::memset(b->data, 0, 6);
  EXPECT_EQ(bitset_last_free_bit(b), 31);
  // Only the one whole word is filled. Bytes 4 and 5 still hold clear bits, but they belong to no
  // whole word, so none is reported.
  std::memset(b->data, 0xFF, 4);
  EXPECT_EQ(bitset_last_free_bit(b), -1);
  std::free(b);
}

// The index counts from 0: among 3, 40, 41 and 95, index 2 is 41. For clear bits the sequence is
// 0, 1, 2, 4, so index 3 is 4.
TEST(BitsetSearch, NthBit) {
  Owned b = from_bits(96, {3, 40, 41, 95});
  EXPECT_EQ(bitset_nth_bit(b.get(), 0), bitset_first_bit(b.get()));
  EXPECT_EQ(bitset_nth_bit(b.get(), 2), 41);
  EXPECT_EQ(bitset_nth_bit(b.get(), 3), 95);
  EXPECT_EQ(bitset_nth_bit(b.get(), 4), -1);
  EXPECT_EQ(bitset_nth_bit(b.get(), -1), -1);
  EXPECT_EQ(bitset_nth_free_bit(b.get(), 3), 4);
}

// The end state is part of what is tested. A search that finds no further run sets start to -1 and
// keeps end, so {5, 5} becomes {-1, 5}. If end is already S - 2 or more, S being the number of
// bits held, nothing is left to search and the cursor stays as it is.
struct RangeCase {
  int nbits;
  std::vector<int> bits;
  std::vector<bmp_range> runs;
  bmp_range after;  // the cursor once the iteration has ended
};

TEST(BitsetSearch, RunIteration) {
  const RangeCase cases[] = {
      {32, {0, 1, 2, 5}, {{0, 2}, {5, 5}}, {-1, 5}},
      {32, {0, 30}, {{0, 0}, {30, 30}}, {30, 30}},  // 30 = S - 2 ends it at once
      {0, {}, {}, {-1, 0}},
      {32, {}, {}, {-1, 0}},
  };
  for (const auto &c : cases) {
    Owned b = make(c.nbits);
    for (int i : c.bits) bitset_set_bit(b.get(), i);
    bmp_range r = {1, 0};
    std::vector<std::pair<int, int>> got, want;
    while (bitset_next_range(b.get(), &r) == 0) got.emplace_back(r.start, r.end);
    // Converted to pairs, which EXPECT_EQ can compare and print as whole vectors.
    for (auto w : c.runs) want.emplace_back(w.start, w.end);
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.start, c.after.start);
    EXPECT_EQ(r.end, c.after.end);
  }
  Owned full = make(32);
  bitset_fill(full.get());
  bmp_range r = {1, 0};
  EXPECT_EQ(bitset_next_range(full.get(), &r), 0);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, 31);
  // The run ends on the last bit, so the second call fails at once and leaves {0, 31} in place.
  EXPECT_EQ(bitset_next_range(full.get(), &r), -1);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, 31);

  Owned empty = make(64);
  r = {1, 0};
  EXPECT_EQ(bitset_next_free_range(empty.get(), &r), 0);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, 63);
  EXPECT_EQ(bitset_next_free_range(empty.get(), &r), -1);
}

// The walk goes on at end + 2, as bit end + 1 is known to have ended the run before. After {0, 5}
// it therefore starts at 7 and reports {7, 7}, although 6 is set. A cursor {3, -1} ends the walk
// and does not restart it, even with start above end.
TEST(BitsetSearch, CursorResumesTwoBitsOnAndEndsOnNegativeEnd) {
  Owned b = from_bits(64, {6, 7, 10});
  bmp_range r = {0, 5};  // bit 6 is taken to be the clear bit that ended {0, 5}
  EXPECT_EQ(bitset_next_range(b.get(), &r), 0);
  EXPECT_EQ(r.start, 7);
  EXPECT_EQ(r.end, 7);
  r = {3, -1};
  EXPECT_EQ(bitset_next_range(b.get(), &r), -1);
}

// The query covers start + 1 to end. With bits 0 and 6 set, {0, 5} asks about 1 to 5 and is free,
// {5, 5} asks about nothing and is free, and {5, 6} meets bit 6.
TEST(BitsetSearch, IsRangeFreeExcludesTheStart) {
  Owned b = from_bits(32, {0, 6});
  bmp_range q = {-1, 5};
  EXPECT_EQ(bitset_is_range_free(b.get(), &q), 0);  // bit 0 counts
  q = {0, 5};
  EXPECT_EQ(bitset_is_range_free(b.get(), &q), 1);
  q = {5, 5};
  EXPECT_EQ(bitset_is_range_free(b.get(), &q), 1);
  q = {5, 6};
  EXPECT_EQ(bitset_is_range_free(b.get(), &q), 0);
}

// ---------------------------------------------------------------------------
// Algebra.

TEST(BitsetAlgebra, EmptyOperandsAndSizes) {
  // Over no bytes the comparisons hold because nothing contradicts them, while an intersection
  // would need a common bit.
  Owned z1 = make(0), z2 = make(0);
  EXPECT_EQ(bitset_equal(z1.get(), z2.get()), 1);
  EXPECT_EQ(bitset_subset(z1.get(), z2.get()), 1);
  EXPECT_EQ(bitset_maskequal(z1.get(), z2.get(), z2.get()), 1);
  EXPECT_EQ(bitset_intersects(z1.get(), z2.get()), 0);

  // The first operand sets the length, so bit 50 of the longer one is never looked at. The order
  // of the operands matters when the sizes differ.
  Owned small = from_bits(32, {4}), big = from_bits(64, {4, 50});
  EXPECT_EQ(bitset_equal(small.get(), big.get()), 1);  // over the first operand's bytes
  EXPECT_EQ(bitset_subset(small.get(), big.get()), 1);
  EXPECT_EQ(bitset_subset(small.get(), small.get()), 1);
  // All three arguments are the same bitset; each bit meets itself, so the result is empty.
  bitset_xor(small.get(), small.get(), small.get());
  EXPECT_EQ(bitset_bitcount(small.get()), 0);
}

// An empty mask makes two different bitsets equal and turns the copy into nothing; a full mask
// makes the copy equal to a plain one.
TEST(BitsetAlgebra, MaskLimits) {
  Owned a = from_bits(64, {1, 2, 40}), b = from_bits(64, {2, 3, 63}), none = make(64), all = make(64);
  bitset_fill(all.get());
  EXPECT_EQ(bitset_maskequal(a.get(), b.get(), none.get()), 1);
  bitset_maskcopy(a.get(), b.get(), none.get());
  EXPECT_EQ(bits_of(a.get()), (Model{1, 2, 40}));
  bitset_maskcopy(a.get(), b.get(), all.get());
  EXPECT_EQ(bitset_equal(a.get(), b.get()), 1);
}

TEST(BitsetAlgebra, RangedOperationsOnTheirStretchOnly) {
  Owned dst = make(64), src = make(64);
  // Bits 30 to 33 cross the word border at 32, so both words are only partly touched.
  bitset_revert_range(dst.get(), 30, 4);
  EXPECT_EQ(bits_of(dst.get()), (Model{30, 31, 32, 33}));

  bitset_clear(dst.get());
  bitset_fill(src.get());
  bitset_union_range(dst.get(), src.get(), 5, 10);
  EXPECT_EQ(bitset_bitcount(dst.get()), 10);
  // The first and last set bits, together with the count of 10, pin the stretch to exactly 5 to
  // 14.
  EXPECT_EQ(bitset_first_bit(dst.get()), 5);
  EXPECT_EQ(bitset_find_prev_bit(dst.get(), 63), 14);

  bitset_fill(dst.get());
  bitset_clear(src.get());
  // Intersecting with an empty source clears bits 8 to 15 and nothing else, which leaves 64 - 8 =
  // 56.
  bitset_intersection_range(dst.get(), src.get(), 8, 8);
  EXPECT_EQ(bitset_first_free_bit(dst.get()), 8);
  EXPECT_EQ(bitset_bitcount(dst.get()), 56);

  Owned a = from_bits(96, {1, 33, 70, 95}), b = from_bits(96, {33, 95}), c = from_bits(96, {1, 33, 70, 95});
  // A stretch over all 96 bits must give the same result as the operation without a range.
  bitset_subtract_range(a.get(), b.get(), 0, 96);
  bitset_subtract(c.get(), b.get());
  EXPECT_EQ(bitset_equal(a.get(), c.get()), 1);

  Model before = bits_of(a.get());
  for (int count : {0, -1, INT_MIN}) {
    bitset_union_range(a.get(), src.get(), 3, count);
    bitset_revert_range(a.get(), 3, count);
    bitset_intersection_range(a.get(), src.get(), 3, count);
  }
  // In 32-bit arithmetic this sum would come out as -2; taken as a true sum the stretch lies
  // wholly past the data and nothing changes.
  bitset_revert_range(a.get(), INT_MAX, INT_MAX);  // start + count as a true sum
  EXPECT_EQ(bits_of(a.get()), before);
}

// ---------------------------------------------------------------------------
// Text, bit reversal and byte arrays.

TEST(BitsetText, RunListTexts) {
  Owned b = from_bits(64, {0, 1, 2, 5, 7, 8});
  char buf[64];
  EXPECT_EQ(bitset_sprintf(buf, b.get()), 9);
  EXPECT_STREQ(buf, "0-2,5,7-8");
  Owned e = make(64);
  EXPECT_EQ(bitset_sprintf(buf, e.get()), 0);
  EXPECT_STREQ(buf, "");

  // The hex listing follows "%#x", which prints zero without a prefix, hence "0-0x2". The dump
  // shows the data bytes in order, high bit first: bits 0 to 2 make e0 and bit 16 makes 80 in the
  // third byte.
  struct Case {
    std::vector<int> bits;
    const char *decimal, *hex, *dump;
  } cases[] = {
      {{0, 1, 2, 16}, "0-2,16", "0-0x2,0x10", "e0008000"},
      {{31}, "31", "0x1f", "00000001"},
      {{0}, "0", "0", "80000000"},
      {{4, 5, 6, 7, 11, 16, 24}, "4-7,11,16,24", "0x4-0x7,0xb,0x10,0x18", "0f108080"},
  };
  for (const auto &c : cases) {
    Owned x = make(32);
    for (int i : c.bits) bitset_set_bit(x.get(), i);
    EXPECT_EQ(capture_stdout([&] { bitset_printf(x.get()); }), c.decimal);
    EXPECT_EQ(capture_stdout([&] { bitset_hex_printf(x.get()); }), c.hex);
    EXPECT_EQ(capture_stdout([&] { bitset_printf_hex(x.get()); }), c.dump);
  }
  EXPECT_EQ(capture_stdout([&] { bitset_printf(e.get()); }), "");
  Owned z = make(0);
  EXPECT_EQ(capture_stdout([&] { bitset_printf_hex(z.get()); }), "");
}

TEST(BitsetText, PrintfHandlesTextsLongerThanFourBytesPerBit) {
  // Pairs of set bits split by one clear bit give the longest listing; with
  // six-digit bit numbers it is longer than 4 bytes per bit.
  Owned b = make(300000);
  Model m;
  // A pair such as "299997-299998," takes 14 bytes for three bits, more than 4 a bit.
  for (int i = 0; i + 1 < 300000; i += 3) {
    bitset_set_range(b.get(), i, 2);
    m.insert(i);
    m.insert(i + 1);
  }
  std::string want = runs_text(m);
  ASSERT_GT(want.size(), 4u * 300000 / 8);
  EXPECT_EQ(capture_stdout([&] { bitset_printf(b.get()); }), want);
}

TEST(BitsetText, ChunkedListing) {
  struct Step {
    unsigned size;
    char restart;
    const char *text;
    char done;
  };
  struct Case {
    int nbits;
    std::vector<std::pair<int, int>> stretches;  // start, count
    std::vector<Step> steps;
  } cases[] = {
      {64,
       {{0, 4}, {5, 1}, {7, 1}, {9, 4}},
       {{8, 1, "0-3,5,7", 0},
        {8, 0, "9-12", 1},
        // The cursor went back to 0: a call without restart now starts at bit 1.
        {8, 0, "1-3,5,7", 0}}},
      // The highest bit 31 has d = 2 digits: "10-31" needs 2 d + 2 = 6 bytes.
      // A smaller size never gets past it, and the cursor stays on bit 5.
      {32, {{5, 1}, {10, 22}}, {{5, 1, "5", 0}, {5, 0, "", 0}, {5, 0, "", 0}, {5, 0, "", 0}, {6, 0, "10-31", 1}}},
  };
  for (const auto &c : cases) {
    Owned b = make(c.nbits);
    for (auto [start, count] : c.stretches) bitset_set_range(b.get(), start, count);
    char buf[8];
    // The steps of a case depend on each other through the cursor the writer keeps, so their order
    // matters. Each case opens with restart set, which drops the cursor left by the case before.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step &st = c.steps[i];
      // Neither 0 nor 1, so a call that failed to write done would show.
      char done = 7;
      EXPECT_EQ(bitset_snprintf(buf, st.size, b.get(), st.restart, &done), static_cast<int>(std::strlen(st.text)))
          << "call " << i;
      EXPECT_STREQ(buf, st.text) << "call " << i;
      EXPECT_EQ(done, st.done) << "call " << i;
    }
  }
}

// One byte holds only the terminator. The text is then empty for both bitsets, and done alone
// tells them apart: 0 while bit 12 is still to be listed, 1 when there is nothing to list.
TEST(BitsetText, ChunkSizesTooSmall) {
  Owned b = from_bits(64, {12}), e = make(64);
  char buf[4] = {'x', 'y', 'z', 0};
  char done = 5;
  EXPECT_EQ(bitset_snprintf(buf, 1, b.get(), 1, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(bitset_snprintf(buf, 1, e.get(), 1, &done), 0);
  EXPECT_EQ(done, 1);
  buf[0] = 'x';
  EXPECT_EQ(bitset_snprintf(buf, 0, b.get(), 1, &done), 0);
  EXPECT_EQ(buf[0], 'x');  // a size of 0 writes nothing
}

TEST(BitsetText, ChunksReassembleForEverySize) {
  Owned b = make(2000);
  std::mt19937 rng(7);
  Model m;
  for (int i = 0; i < 300; ++i) {
    int x = static_cast<int>(rng() % 2000);
    int c = static_cast<int>(rng() % 4) + 1;
    bitset_set_range(b.get(), x, std::min(c, 2000 - x));
    for (int j = x; j < std::min(2000, x + c); ++j) m.insert(j);
  }
  // The smallest size is the least that works here: bit numbers have up to 4 digits, so a run such
  // as "1000-1003" with its terminator needs 2 * 4 + 2 = 10 bytes.
  for (unsigned size : {10u, 11u, 17u, 64u, 4096u}) EXPECT_EQ(chunked(b.get(), size), runs_text(m)) << size;
}

// Reverses the order of the bits in a byte: 0x12 is 00010010 and becomes 01001000, which is 0x48.
// Doing it twice must give back every value.
TEST(BitsetText, SwapBits) {
  EXPECT_EQ(swapbits(0x01), 0x80);
  EXPECT_EQ(swapbits(0x0F), 0xF0);
  EXPECT_EQ(swapbits(0x12), 0x48);
  EXPECT_EQ(swapbits(0xA5), 0xA5);
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(swapbits(static_cast<unsigned char>(swapbits(static_cast<unsigned char>(v)))), v);
  const unsigned int table[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  // Compares raw bytes, so the elements of swaparray must have the width of unsigned int as well
  // as the same values.
  EXPECT_EQ(std::memcmp(swaparray, table, sizeof table), 0);
}

TEST(BitsetText, ByteArrays) {
  Owned b = from_bits(32, {0});
  unsigned char out[6];
  std::memset(out, 0xEE, sizeof out);
  // Bit 0 is 0x80 in the bitset but 0x01 in the array. Asking for 6 bytes from 4 bytes of data
  // must fill the last two with zero.
  bitset_to_bitarray(b.get(), out, 6);
  const unsigned char six[6] = {1, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, six, 6), 0);
  std::memset(out, 0xEE, sizeof out);
  // A shorter length cuts the output, and the third byte keeps its 0xEE.
  bitset_to_bitarray(b.get(), out, 2);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0xEE);

  Owned c = make(64);
  bitset_fill(c.get());
  const unsigned char one = 0x01;
  // One byte is supplied for 64 bits that are all set; the seven bytes it does not cover must end
  // up clear.
  bitset_from_bitarray(c.get(), &one, 1);
  EXPECT_EQ(bits_of(c.get()), (Model{0}));
}

}  // namespace
