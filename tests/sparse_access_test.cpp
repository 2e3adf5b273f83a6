// Bit access, searches, runs and text of the thirty specialised sparse
// types.  Most tests run over every row of the type list; a std::set<int>
// of bit numbers is the model the library is checked against.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sparse_access_api.hpp"
#include "test_support.hpp"

namespace {

using sparse_test::Access;
using sparse_test::Api;
using sparse_test::load32;
using sparse_test::runs_text;
using sparse_test::Shape;
using sparse_test::Storage;

// ---------------------------------------------------------------------------
// The model.

struct Model {
  std::set<int> bits;
  int N;

  bool in_range(int b) const { return b >= 0 && b < N; }
  int first_set(int from) const {
    if (!in_range(from)) return -1;
    auto it = bits.lower_bound(from);
    return it == bits.end() ? -1 : *it;
  }
  int first_clear(int from) const {
    if (!in_range(from)) return -1;
    for (auto it = bits.lower_bound(from); it != bits.end() && *it == from; ++it) ++from;
    return from < N ? from : -1;
  }
  int prev_set(int bit) const {
    if (!in_range(bit)) return -1;
    auto it = bits.upper_bound(bit);
    return it == bits.begin() ? -1 : *--it;
  }
  int nth_set(int n) const {
    if (n < 0 || n >= static_cast<int>(bits.size())) return -1;
    return *std::next(bits.begin(), n);
  }
  int nth_clear(int n) const {
    if (n < 0) return -1;
    int64_t below = 0;
    for (int s : bits) {
      if (n + below < s) break;
      ++below;
    }
    return n + below < N ? static_cast<int>(n + below) : -1;
  }
  // Maximal runs of set bits, or of clear bits.
  std::vector<std::pair<int, int>> runs(bool clear) const {
    std::vector<std::pair<int, int>> out;
    int b = clear ? first_clear(0) : first_set(0);
    while (b != -1) {
      int e = clear ? first_set(b) : first_clear(b);
      int last = e == -1 ? N - 1 : e - 1;
      out.emplace_back(b, last);
      if (e == -1 || e + 1 >= N) break;
      b = clear ? first_clear(e + 1) : first_set(e + 1);
    }
    return out;
  }
};

// Bits where the paths change: word and slot edges, the first part's end,
// the edges of second-level tables, the last bits.
std::vector<int> edge_bits(const Api &t) {
  const int64_t n = t.N, f = t.F, table = t.levels == 2 ? int64_t{512} << t.l2 : 0;
  std::vector<int64_t> raw = {0, 1, 31, 32, 63, 64, 511, 512, 513, f - 1, f, f + 1, f + 511, f + 512, n - 513,
                              n - 512, n - 511, n - 2, n - 1};
  if (table != 0)
    for (int64_t k : {int64_t{1}, int64_t{2}, n / table / 2, n / table - 1})
      for (int64_t d : {int64_t{-1}, int64_t{0}, int64_t{1}}) raw.push_back(k * table + d);
  std::vector<int> out;
  for (int64_t b : raw)
    if (b >= 0 && b < n) out.push_back(static_cast<int>(b));
  return out;
}

// Random bits near the edges, so that runs form across them, or anywhere.
class BitSource {
 public:
  BitSource(const Api &t, uint32_t seed) : edges_(edge_bits(t)), n_(static_cast<int>(t.N)), rng_(seed) {}
  int next() {
    switch (rng_() % 4) {
      case 0: return edges_[rng_() % edges_.size()];
      case 1: return clamp(edges_[rng_() % edges_.size()] + static_cast<int>(rng_() % 9) - 4);
      case 2: return clamp(edges_[rng_() % edges_.size()] + static_cast<int>(rng_() % 1100) - 550);
      default: return static_cast<int>(rng_() % static_cast<uint32_t>(n_));
    }
  }
  uint32_t operator()() { return rng_(); }

 private:
  int clamp(int b) const { return std::min(std::max(b, 0), n_ - 1); }
  std::vector<int> edges_;
  int n_;
  std::mt19937 rng_;
};

std::string text_of(const Access &a, const void *v) {
  std::vector<char> buf(1 << 16);
  const int n = a.sprintf(buf.data(), v);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf.data())));
  return buf.data();
}

// The chunks of a listing joined by ",", as a caller reassembles them.
std::string chunked_text(const Access &a, void *v, int size) {
  std::string whole;
  std::vector<char> buf(static_cast<size_t>(size));
  char done = 0;
  for (int call = 0; !done; ++call) {
    const int n = a.snprintf(buf.data(), size, v, call == 0, &done);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf.data())));
    EXPECT_LT(n, size);
    if (!done) EXPECT_GT(n, 0) << "a chunk of this size always makes progress";
    if (n > 0) whole += (whole.empty() ? "" : ",") + std::string(buf.data());
    if (call > 100000) {
      ADD_FAILURE() << "the listing does not end";
      break;
    }
  }
  EXPECT_EQ(printf_curr_idx, 0);
  return whole;
}

std::vector<int> walk_set_bits(const Access &a, void *v) {
  std::vector<int> out;
  for (int b = a.first_bit(v); b != -1; b = a.next_bit(v, b)) out.push_back(b);
  return out;
}

std::vector<std::pair<int, int>> walk_runs(const Access &a, void *v, bool clear) {
  std::vector<std::pair<int, int>> out;
  bmp_range r = {1, 0};
  while ((clear ? a.next_free_range(v, &r) : a.next_range(v, &r)) == 0) out.emplace_back(r.start, r.end);
  return out;
}

// What get_range should report from `from`.
struct RangeAnswer {
  int result, lo, hi;
  bool operator==(const RangeAnswer &o) const { return result == o.result && lo == o.lo && hi == o.hi; }
};
std::ostream &operator<<(std::ostream &os, const RangeAnswer &r) {
  return os << "{" << r.result << ", " << r.lo << ", " << r.hi << "}";
}
RangeAnswer model_range(const Model &m, int from) {
  const int s = from > m.N - 1 ? -1 : m.first_set(from);
  if (s == -1) return {-1, -1, -1};
  if (s == m.N - 1) return {-1, s, s};
  const int f = m.first_clear(s + 1);
  return f == -1 ? RangeAnswer{-1, s, m.N - 1} : RangeAnswer{f - 1, s, f - 1};
}
RangeAnswer library_range(const Access &a, void *v, int from) {
  RangeAnswer r{};
  r.result = a.get_range(v, from, &r.lo, &r.hi);
  return r;
}

// Every search from one bit agrees with the model.
void check_searches_at(const Access &a, void *v, const Model &m, int b) {
  SCOPED_TRACE(testing::Message() << "at bit " << b);
  EXPECT_EQ(a.is_bit_set(v, b), m.in_range(b) ? static_cast<int>(m.bits.count(b)) : -1);
  EXPECT_EQ(a.first_bit_from(v, b), m.first_set(b));
  EXPECT_EQ(a.find_bit(v, b), m.first_set(b));
  EXPECT_EQ(a.next_bit(v, b), m.first_set(b + 1));
  EXPECT_EQ(a.first_free_bit_from(v, b), m.first_clear(b));
  EXPECT_EQ(a.find_free_bit(v, b), m.first_clear(b));
  EXPECT_EQ(a.next_free_bit(v, b), m.first_clear(b + 1));
  EXPECT_EQ(a.find_prev_bit(v, b), m.prev_set(b));
  EXPECT_EQ(library_range(a, v, b), model_range(m, b));
  for (int len : {0, 1, 40, 700}) {
    const bmp_range q = {b - 1, b + len};
    const int x = m.first_set(b);
    EXPECT_EQ(a.is_range_free(v, &q), x == -1 || x > b + len ? 1 : 0) << "{" << q.start << ", " << q.end << "}";
  }
}

void check_whole_value(const Access &a, void *v, const Model &m) {
  const std::vector<int> expected(m.bits.begin(), m.bits.end());
  EXPECT_EQ(walk_set_bits(a, v), expected);
  EXPECT_EQ(walk_runs(a, v, false), m.runs(false));
  EXPECT_EQ(walk_runs(a, v, true), m.runs(true));
  const std::string text = runs_text(m.bits);
  EXPECT_EQ(text_of(a, v), text);
  EXPECT_EQ(chunked_text(a, v, 18), text);
  EXPECT_EQ(chunked_text(a, v, 4096), text);
  const int count = static_cast<int>(m.bits.size());
  for (int n : {0, 1, count / 2, count - 1, count, count + 1}) EXPECT_EQ(a.nth_bit(v, n), m.nth_set(n)) << n;
  for (int n : {0, 1, 511, 512, a.F() - count, a.F(), a.N() - count - 1, a.N() - count, a.N() - 1})
    EXPECT_EQ(a.nth_free_bit(v, n), m.nth_clear(n)) << n;
  EXPECT_EQ(a.find_prev_bit(v, a.N() - 1), m.prev_set(a.N() - 1));
  EXPECT_EQ(a.t().bitcount(v), count);
}

class AccessType : public ::testing::TestWithParam<const Access *> {
 protected:
  const Access &a = *GetParam();
  const Api &t = a.t();
};
class AccessWithIndex : public AccessType {};
class AccessTwoPart : public AccessType {};
class AccessTwoLevel : public AccessType {};
class AccessLongestText : public AccessType {};

std::string row_name(const ::testing::TestParamInfo<const Access *> &info) { return info.param->name(); }

template <class Keep>
std::vector<const Access *> rows_where(Keep keep) {
  std::vector<const Access *> out;
  for (const Access *a : sparse_test::all_access())
    if (keep(a->t())) out.push_back(a);
  return out;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, AccessType, ::testing::ValuesIn(sparse_test::all_access()), row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, AccessWithIndex,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.shape != Shape::dense_only; })),
                         row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, AccessTwoPart,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.shape == Shape::two_part_sparse; })),
                         row_name);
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
  Model m{{}, a.N()};
  BitSource src(t, t.N ^ (t.F * 7));
  bool beyond_f = false;
  const int steps = 900;
  for (int step = 0; step < steps; ++step) {
    const int b = src.next();
    const uint32_t op = src() % 10;
    if (op < 4) {
      ASSERT_EQ(a.set_bit(v, b), b >> 9);
      m.bits.insert(b);
      beyond_f |= b >= a.F();
    } else if (op < 6) {
      ASSERT_EQ(a.clear_bit(v, b), b >> 9);
      m.bits.erase(b);
    } else if (op < 8) {
      // Runs of several bits, so that the run searches have runs to find.
      const int len = 1 + static_cast<int>(src() % 40);
      for (int k = b; k < std::min(b + len, a.N()); ++k) {
        ASSERT_EQ(a.set_bit(v, k), k >> 9);
        m.bits.insert(k);
      }
      beyond_f |= b + len > a.F();
    } else {
      const int n = static_cast<int>(src() % (m.bits.size() + 2));
      EXPECT_EQ(a.nth_bit(v, n), m.nth_set(n)) << n;
      const int f = static_cast<int>(src() % t.N);
      EXPECT_EQ(a.nth_free_bit(v, f), m.nth_clear(f)) << f;
    }
    check_searches_at(a, v, m, b);
    check_searches_at(a, v, m, src.next());
    if (t.shape == Shape::two_part_sparse && !beyond_f)
      ASSERT_EQ(s.offset(), t.sentinel()) << "no second part before a bit from F up is set";
    if (t.shape == Shape::dense_only) ASSERT_EQ(s.offset(), t.sentinel());
    if (step % 150 == 149 || step == steps - 1) check_whole_value(a, v, m);
    if (HasFailure()) break;
  }
}

// The same bits held through an index of one flat level, as a value rebuilt
// from a byte image has it, give the same answers as the type's own index.
struct FlatValue {
  std::vector<unsigned char> block;  // the value, then its header
  const Api *t = nullptr;
  void *value() { return block.data(); }
  sparse_second_part *header() {
    return reinterpret_cast<sparse_second_part *>(block.data() + load32(block.data()));
  }
  ~FlatValue() {
    if (t != nullptr)
      for (uint32_t s = t->K(); s < t->slots(); ++s) std::free(header()->table[s]);
  }
};

void make_flat(const Api &t, const std::set<int> &bits, FlatValue &f) {
  const size_t header_at = (t.value_bytes() + 15) & ~size_t{15};
  f.block.assign(header_at + sizeof(sparse_second_part) + sizeof(void *) * t.slots(), 0);
  unsigned char *base = f.block.data();
  const uint32_t sentinel = t.sentinel();
  std::memcpy(base, &sentinel, 4);
  auto *h = reinterpret_cast<sparse_second_part *>(base + header_at);
  h->subbmp_bits = 512;
  h->first_part_bits = t.F;
  h->numbits = t.N;
  h->levels = 1;
  h->l1_bits = static_cast<int8_t>(__builtin_ctz(t.slots()));
  for (uint32_t s = 0; s < t.K(); ++s) h->table[s] = base + 4 + 64 * s;
  for (int b : bits) {
    void *&sub = h->table[static_cast<uint32_t>(b) >> 9];
    if (sub == nullptr) sub = std::calloc(1, 64);
    static_cast<unsigned char *>(sub)[(b & 511) >> 3] |= static_cast<unsigned char>(0x80 >> (b & 7));
  }
  const auto offset = static_cast<uint32_t>(header_at);
  std::memcpy(base, &offset, 4);
  f.t = &t;
}

TEST_P(AccessTwoLevel, OneFlatLevelSearchesAlike) {
  BitSource src(t, t.N + t.F);
  Model m{{}, a.N()};
  for (int i = 0; i < 60; ++i) {
    const int b = src.next();
    for (int k = b; k < std::min(b + 1 + static_cast<int>(src() % 600), a.N()); ++k) m.bits.insert(k);
  }
  m.bits.insert(a.N() - 1);
  Storage own(t);
  for (int b : m.bits) ASSERT_EQ(a.set_bit(own.value(), b), b >> 9);
  FlatValue flat;
  make_flat(t, m.bits, flat);
  ASSERT_EQ(flat.header()->levels, 1);

  for (int b : edge_bits(t)) check_searches_at(a, flat.value(), m, b);
  for (int i = 0; i < 200; ++i) check_searches_at(a, flat.value(), m, src.next());
  check_whole_value(a, flat.value(), m);
  const std::string dump_own = capture_stdout([&] { a.printf_hex(own.value()); });
  const std::string dump_flat = capture_stdout([&] { a.printf_hex(flat.value()); });
  EXPECT_EQ(dump_own.size(), t.N / 4);
  EXPECT_TRUE(dump_own == dump_flat) << "the dumps differ";
  EXPECT_EQ(flat.header()->levels, 1) << "nothing rebuilt the flat index";
}

// ---------------------------------------------------------------------------
// Single bits.

TEST_P(AccessType, BitsOutsideTheValueAreRefused) {
  Storage s(t);
  void *v = s.value();
  for (int b : {-1, INT_MIN, a.N(), INT_MAX}) {
    EXPECT_EQ(a.set_bit(v, b), -1) << b;
    EXPECT_EQ(a.clear_bit(v, b), -1) << b;
    EXPECT_EQ(a.is_bit_set(v, b), -1) << b;
  }
  EXPECT_EQ(s.offset(), t.sentinel()) << "nothing was created";
  EXPECT_EQ(a.set_bit(nullptr, 0), -1);
  EXPECT_EQ(a.clear_bit(nullptr, 0), -1);
  EXPECT_EQ(a.is_bit_set(nullptr, 0), -1);
  EXPECT_EQ(a.set_bit(v, a.N() - 1), a.N() / 512 - 1);
  EXPECT_EQ(a.is_bit_set(v, a.N() - 1), 1);
  EXPECT_EQ(a.clear_bit(v, a.N() - 1), a.N() / 512 - 1);
  EXPECT_EQ(a.is_bit_set(v, a.N() - 1), 0);
}

// Where each bit lands: the first part while there is no second part, the
// sub-bitmap of its slot otherwise, with the first part seen through its
// slices; a cleared sub-bitmap stays, clearing allocates nothing.
TEST(AccessCases, BitsOfSparse1024t512) {
  const Access &a = sparse_test::access_of("sparse1024t512");
  Storage s(a.t());
  auto *v = static_cast<unsigned char *>(s.value());
  EXPECT_EQ(a.set_bit(v, 100), 0);
  EXPECT_EQ(s.offset(), 64u);
  EXPECT_EQ(v[4 + 12], 0x08);
  EXPECT_EQ(a.clear_bit(v, 700), 1);
  EXPECT_EQ(a.is_bit_set(v, 700), 0);
  EXPECT_EQ(s.offset(), 64u) << "clearing and testing beyond F create nothing";

  EXPECT_EQ(a.set_bit(v, 700), 1);
  ASSERT_NE(s.offset(), 64u);
  const sparse_second_part *h = a.t().expand(v);
  ASSERT_EQ(h->table[0], v + 4);
  ASSERT_NE(h->table[1], nullptr);
  const auto *sub = static_cast<const unsigned char *>(h->table[1]);
  EXPECT_EQ(sub[23], 0x08);
  EXPECT_EQ(a.is_bit_set(v, 700), 1);
  EXPECT_EQ(a.is_bit_set(v, 701), 0);
  EXPECT_EQ(a.set_bit(v, 5), 0);
  EXPECT_EQ(v[4], 0x04) << "through the slice, in the first part";
  EXPECT_EQ(a.clear_bit(v, 700), 1);
  EXPECT_EQ(h->table[1], sub) << "the emptied sub-bitmap stays";
  EXPECT_EQ(std::count(sub, sub + 64, 0), 64);
  EXPECT_EQ(a.is_bit_set(v, 700), 0);
}

TEST(AccessCases, BitsThroughTwoLevels) {
  {
    const Access &a = sparse_test::access_of("vni_sbmp");
    Storage s(a.t());
    EXPECT_EQ(a.set_bit(s.value(), 16777215), 32767);
    const sparse_second_part *h = a.t().expand(s.value());
    ASSERT_NE(h->table[1023], nullptr);
    auto **tab = static_cast<void **>(h->table[1023]);
    EXPECT_NE(tab[31], nullptr);
    for (int e = 0; e < 31; ++e) EXPECT_EQ(tab[e], nullptr);
    for (int top = 1; top < 1023; ++top) EXPECT_EQ(h->table[top], nullptr);
    // Clearing under an absent table or slot allocates nothing.
    EXPECT_EQ(a.clear_bit(s.value(), 40000), 40000 >> 9);
    EXPECT_EQ(h->table[40000 >> 14], nullptr);
    EXPECT_EQ(a.clear_bit(s.value(), 16777215 - 512), 32766);
    EXPECT_EQ(tab[30], nullptr);
  }
  {
    const Access &a = sparse_test::access_of("sparse1048576");
    void *v = a.t().make();
    EXPECT_EQ(a.set_bit(v, 0), 0);
    const sparse_second_part *h = a.t().expand(v);
    ASSERT_NE(h->table[0], nullptr);
    EXPECT_NE(static_cast<void **>(h->table[0])[0], nullptr);
    EXPECT_EQ(a.is_bit_set(v, 0), 1);
    a.t().del(v);
  }
}

TEST_P(AccessType, DenseOnlyAndPlainPaths) {
  Storage s(t);
  void *v = s.value();
  if (t.shape == Shape::dense_only) {
    EXPECT_EQ(a.set_bit(v, a.N() - 1), a.N() / 512 - 1);
    EXPECT_EQ(static_cast<unsigned char *>(v)[4 + t.N / 8 - 1], 0x01);
    EXPECT_EQ(a.set_bit(v, 0), 0);
    EXPECT_EQ(s.offset(), t.sentinel()) << "a dense_only value is never anything but its bits";
  } else if (t.shape == Shape::plain_sparse) {
    // Set up as init does it: offset 0, no index.  A clear creates nothing;
    // a test gives the value its empty index.
    EXPECT_EQ(a.clear_bit(v, 700), 700 >> 9);
    EXPECT_EQ(s.offset(), 0u);
    EXPECT_EQ(a.is_bit_set(v, 700), 0);
    EXPECT_NE(s.offset(), 0u);
    EXPECT_EQ(t.count_non_empty(v), 0);
    EXPECT_EQ(a.set_bit(v, 700), 700 >> 9);
    EXPECT_EQ(a.is_bit_set(v, 700), 1);
  } else {
    EXPECT_EQ(a.set_bit(v, a.F() - 1), (a.F() - 1) >> 9);
    EXPECT_EQ(s.offset(), t.sentinel());
    EXPECT_EQ(a.set_bit(v, a.F()), a.F() >> 9);
    EXPECT_NE(s.offset(), t.sentinel());
    EXPECT_EQ(a.is_bit_set(v, a.F() - 1), 1);
    EXPECT_EQ(a.is_bit_set(v, a.F()), 1);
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
  for (int b : {-1, -2, INT_MIN, a.N(), INT_MAX}) {
    EXPECT_EQ(a.first_bit_from(v, b), -1) << b;
    EXPECT_EQ(a.first_free_bit_from(v, b), -1) << b;
    EXPECT_EQ(a.find_prev_bit(v, b), -1) << b;
    int lo = 7, hi = 7;
    EXPECT_EQ(a.get_range(v, b, &lo, &hi), -1);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, -1);
  }
  for (int b : {-2, INT_MAX, a.N() - 1}) {
    EXPECT_EQ(a.next_bit(v, b), -1) << b;
    EXPECT_EQ(a.next_free_bit(v, b), -1) << b;
  }
  EXPECT_EQ(a.nth_bit(v, -1), -1);
  EXPECT_EQ(a.nth_free_bit(v, -1), -1);
  EXPECT_EQ(s.offset(), before) << "no refused search creates anything";
  for (auto *f : {a.first_bit_from, a.find_bit, a.first_free_bit_from, a.find_free_bit, a.find_prev_bit,
                  a.next_bit, a.next_free_bit, a.nth_bit, a.nth_free_bit})
    EXPECT_EQ(f(nullptr, 0), -1);
  EXPECT_EQ(a.first_bit(nullptr), -1);
  EXPECT_EQ(a.first_free_bit(nullptr), -1);

  EXPECT_EQ(a.first_bit(v), -1);
  EXPECT_EQ(a.next_bit(v, -1), -1);
  EXPECT_EQ(a.first_free_bit(v), 0);
  EXPECT_EQ(a.next_free_bit(v, -1), 0);
  EXPECT_EQ(a.first_free_bit_from(v, a.N() - 1), a.N() - 1);
  EXPECT_EQ(a.nth_free_bit(v, a.N() - 1), a.N() - 1);
  EXPECT_EQ(a.nth_free_bit(v, a.N()), -1);
  EXPECT_EQ(a.nth_free_bit(v, INT_MAX), -1);
  if (t.shape == Shape::plain_sparse)
    EXPECT_NE(s.offset(), 0u) << "a plain value's search gives it its index";
  else
    EXPECT_EQ(s.offset(), t.sentinel());
}

// Searches at the ends of words: the lowest and highest bit of a word, a
// start inside a word whose lower bits hold hits, a full first part.
TEST_P(AccessTwoPart, SearchesOfTheFirstPartWithAndWithoutIndex) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with a second part" : "without a second part");
    Storage s(t);
    void *v = s.value();
    if (indexed) {
      ASSERT_NE(t.expand(v), nullptr);
      // A present sub-bitmap holding no bit beyond F is passed over like an absent one.
      a.set_bit(v, a.F());
      a.clear_bit(v, a.F());
    }
    for (int b : {33, 40}) a.set_bit(v, b);
    EXPECT_EQ(a.first_bit_from(v, 34), 40);
    EXPECT_EQ(a.first_bit_from(v, 41), -1);
    EXPECT_EQ(a.find_prev_bit(v, 39), 33);
    EXPECT_EQ(a.find_prev_bit(v, a.N() - 1), 40);
    a.clear_bit(v, 33);
    a.clear_bit(v, 40);
    a.set_bit(v, 31);
    EXPECT_EQ(a.first_bit(v), 31);
    EXPECT_EQ(a.find_prev_bit(v, 30), -1);
    EXPECT_EQ(a.find_prev_bit(v, 512), 31);
    a.clear_bit(v, 31);
    a.set_bit(v, 0);
    EXPECT_EQ(a.first_bit(v), 0);
    EXPECT_EQ(a.find_prev_bit(v, a.N() - 1), 0);
    for (int b = 0; b < 64; ++b)
      if (b != 10) a.set_bit(v, b);
    EXPECT_EQ(a.first_free_bit(v), 10);
    EXPECT_EQ(a.first_free_bit_from(v, 10), 10);
    EXPECT_EQ(a.first_free_bit_from(v, 11), 64);
    for (int b = 0; b < a.F(); ++b) a.set_bit(v, b);
    EXPECT_EQ(a.first_free_bit(v), a.F());
    EXPECT_EQ(a.nth_free_bit(v, 0), a.F());
    EXPECT_EQ(a.nth_free_bit(v, a.N() - a.F() - 1), a.N() - 1);
    EXPECT_EQ(a.nth_free_bit(v, a.N() - a.F()), -1);
    EXPECT_EQ(a.first_free_bit_from(v, a.F() + 88), a.F() + 88);
    EXPECT_EQ(a.find_prev_bit(v, a.N() - 1), a.F() - 1);
    EXPECT_EQ(a.nth_bit(v, a.F() - 1), a.F() - 1);
    EXPECT_EQ(a.nth_bit(v, a.F()), -1);
    EXPECT_EQ(s.offset() != t.sentinel(), indexed);
  }
}

TEST(AccessCases, TwoLevelSearchesPassAbsentTables) {
  {
    const Access &a = sparse_test::access_of("sparse1048576t32768");
    Storage s(a.t());
    void *v = s.value();
    a.set_bit(v, 5);
    a.set_bit(v, 70000);
    EXPECT_EQ(a.first_bit_from(v, 6), 70000);
    EXPECT_EQ(a.first_bit_from(v, 70001), -1);
    EXPECT_EQ(a.find_prev_bit(v, 69999), 5);
    EXPECT_EQ(a.find_prev_bit(v, 1048575), 70000);
  }
  {
    // A second-level table covers 4096 bits.
    const Access &a = sparse_test::access_of("sparse1048576");
    void *v = a.t().make();
    EXPECT_EQ(a.first_free_bit_from(v, 123456), 123456);
    for (int b = 4096; b < 8192; ++b) a.set_bit(v, b);
    EXPECT_EQ(a.first_free_bit_from(v, 4096), 8192);
    EXPECT_EQ(a.first_free_bit_from(v, 5000), 8192);
    for (int b = 4097; b < 8192; ++b) a.clear_bit(v, b);
    EXPECT_EQ(a.first_free_bit_from(v, 4096), 4097);
    EXPECT_EQ(a.first_free_bit_from(v, 4608), 4608);
    for (int b = 3584; b < 4096; ++b) a.set_bit(v, b);
    a.clear_bit(v, 4096);
    EXPECT_EQ(a.first_free_bit_from(v, 3584), 4096);
    a.set_bit(v, 65536);
    a.clear_bit(v, 3584);
    EXPECT_EQ(a.find_prev_bit(v, 3584), -1);
    EXPECT_EQ(a.find_prev_bit(v, 3585), 3585);
    EXPECT_EQ(a.find_prev_bit(v, 65535), 4095);
    EXPECT_EQ(a.find_prev_bit(v, 1048575), 65536);
    for (int b = 1048576 - 512; b < 1048576; ++b) a.set_bit(v, b);
    EXPECT_EQ(a.first_free_bit_from(v, 1048576 - 512), -1);
    EXPECT_EQ(a.first_free_bit_from(v, 1048576 - 513), 1048576 - 513);
    EXPECT_EQ(a.next_free_bit(v, 1048576 - 513), -1);
    a.t().del(v);
  }
}

// ---------------------------------------------------------------------------
// Runs and ranges.

TEST_P(AccessType, RunCursors) {
  Storage s(t);
  void *v = s.value();
  const int n = a.N();
  bmp_range r = {1, 0};
  EXPECT_EQ(a.next_range(v, &r), -1);
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(r.end, 0);
  r = {1, 0};
  EXPECT_EQ(a.next_free_range(v, &r), 0);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, n - 1);
  EXPECT_EQ(a.next_free_range(v, &r), -1);
  EXPECT_EQ(r.start, 0) << "an end beyond N - 3 leaves the cursor as it is";

  a.set_bit(v, 0);
  a.set_bit(v, 1);
  r = {1, 0};
  EXPECT_EQ(a.next_range(v, &r), 0);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, 1);
  EXPECT_EQ(a.next_range(v, &r), -1);
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(r.end, 1);

  // Not a fresh cursor: a run of bit 0 alone ended, the search starts at 2.
  a.set_bit(v, 2);
  r = {0, 0};
  EXPECT_EQ(a.next_range(v, &r), 0);
  EXPECT_EQ(r.start, 2);
  EXPECT_EQ(r.end, 2);
  // A negative end starts the search at end + 2.
  struct {
    int end, start;
  } from_negative[] = {{-1, 1}, {-2, 0}, {-3, -1}, {INT_MIN, -1}};
  for (auto c : from_negative) {
    r = {5, c.end};
    EXPECT_EQ(a.next_range(v, &r), c.start == -1 ? -1 : 0) << c.end;
    EXPECT_EQ(r.start, c.start) << c.end;
  }
  for (int end : {n - 2, n - 1, INT_MAX}) {
    r = {7, end};
    EXPECT_EQ(a.next_range(v, &r), -1);
    EXPECT_EQ(a.next_free_range(v, &r), -1);
    EXPECT_EQ(r.start, 7);
    EXPECT_EQ(r.end, end);
  }
  for (int b = 0; b < 3; ++b) a.clear_bit(v, b);

  // A run that reaches the last bit is reported once.
  a.set_bit(v, n - 1);
  int lo = 0, hi = 0;
  EXPECT_EQ(a.get_range(v, 0, &lo, &hi), -1);
  EXPECT_EQ(lo, n - 1);
  EXPECT_EQ(hi, n - 1);
  r = {1, 0};
  EXPECT_EQ(a.next_range(v, &r), 0);
  EXPECT_EQ(r.start, n - 1);
  EXPECT_EQ(r.end, n - 1);
  EXPECT_EQ(a.next_range(v, &r), -1);
  a.clear_bit(v, n - 1);

  for (int b = 5; b < 10; ++b) a.set_bit(v, b);
  EXPECT_EQ(a.get_range(v, 0, &lo, &hi), 9);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 9);
  EXPECT_EQ(a.get_range(v, 7, &lo, &hi), 9);
  EXPECT_EQ(lo, 7);
  EXPECT_EQ(a.get_range(v, 10, &lo, &hi), -1);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  EXPECT_EQ(a.get_range(nullptr, 0, &lo, &hi), -1);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  r = {1, 0};
  EXPECT_EQ(a.next_range(nullptr, &r), -1);
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(r.end, 0);
}

TEST_P(AccessType, IsRangeFree) {
  Storage s(t);
  void *v = s.value();
  const int n = a.N();
  const bmp_range everything = {-1, n - 1};
  EXPECT_EQ(a.is_range_free(v, &everything), 1);
  a.set_bit(v, 100);
  a.set_bit(v, 300);
  struct Case {
    bmp_range q;
    int free;
  } cases[] = {
      {{-1, n - 1}, 0},  {{-1, 99}, 1},   {{-1, 100}, 0},  {{100, 299}, 1}, {{100, 300}, 0},
      {{99, 100}, 0},    {{300, 200}, 1}, {{300, n - 1}, 1}, {{150, 150}, 1}, {{INT_MAX, INT_MAX}, 1},
      {{n - 1, n + 5}, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(a.is_range_free(v, &c.q), c.free) << "{" << c.q.start << ", " << c.q.end << "}";
  // A null value and a start below -1, which names no bit, are refused.
  for (int start : {-2, INT_MIN}) {
    const bmp_range q = {start, n - 1};
    EXPECT_EQ(a.is_range_free(v, &q), -1) << start;
  }
  EXPECT_EQ(a.is_range_free(nullptr, &everything), -1);
}

// ---------------------------------------------------------------------------
// Text.

struct TextCase {
  const char *type;
  std::vector<std::pair<int, int>> runs;  // bits a .. b set
  const char *decimal, *hex;
};

void set_runs(const Access &a, void *v, const std::vector<std::pair<int, int>> &runs) {
  for (auto [lo, hi] : runs)
    for (int b = lo; b <= hi; ++b) ASSERT_EQ(a.set_bit(v, b), b >> 9);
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
      {"vni_sbmp", {{8190, 8193}, {16384, 16384}, {16777215, 16777215}}, "8190-8193,16384,16777215",
       "0x1ffe-0x2001,0x4000,0xffffff"},
      {"sparse512k3", {{131071, 131072}, {147455, 147457}}, "131071-131072,147455-147457",
       "0x1ffff-0x20000,0x23fff-0x24001"},
      {"dummy_bd_bitset", {{0, 4095}}, "0-4095", "0-0xfff"},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.decimal);
    const Access &a = sparse_test::access_of(c.type);
    Storage s(a.t());
    void *v = s.value();
    set_runs(a, v, c.runs);
    const std::string decimal = c.decimal, hex = c.hex;
    EXPECT_EQ(text_of(a, v), decimal);
    EXPECT_EQ(capture_stdout([&] { a.printf(v); }), decimal);
    int printed = 0;
    EXPECT_EQ(capture_stdout([&] { printed = a.hex_printf(v); }), hex);
    const size_t comma = hex.rfind(',');
    EXPECT_EQ(printed, static_cast<int>(comma == std::string::npos ? hex.size() : hex.size() - comma - 1));
    char buf[64], done = 7;
    EXPECT_EQ(a.snprintf(buf, sizeof buf, v, 1, &done), static_cast<int>(decimal.size()));
    EXPECT_EQ(buf, decimal);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(printf_curr_idx, 0);
  }
}

// The second part, once made, changes nothing in the text; the writers
// make none.
TEST_P(AccessType, WritersCreateNothing) {
  Storage s(t);
  void *v = s.value();
  const std::vector<std::pair<int, int>> runs = {{3, 3}, {5, 7}};
  set_runs(a, v, runs);
  const uint32_t offset = s.offset();
  char buf[64], done;
  EXPECT_EQ(text_of(a, v), "3,5-7");
  capture_stdout([&] {
    a.printf(v);
    EXPECT_EQ(a.hex_printf(v), 7);
  });
  EXPECT_EQ(a.snprintf(buf, 16, v, 1, &done), 5);
  EXPECT_EQ(s.offset(), offset);
  if (t.shape == Shape::two_part_sparse) {
    EXPECT_EQ(offset, t.sentinel());
    a.set_bit(v, a.F() + 1);
    a.clear_bit(v, a.F() + 1);
    EXPECT_NE(s.offset(), t.sentinel());
    EXPECT_EQ(text_of(a, v), "3,5-7");
  }
}

TEST_P(AccessType, EmptyAndNullValues) {
  for (bool null : {false, true}) {
    Storage s(t);
    void *v = null ? nullptr : s.value();
    char buf[16] = "xyz", done = 7;
    EXPECT_EQ(a.sprintf(buf, v), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(capture_stdout([&] { a.printf(v); }), "");
    int printed = 0;
    EXPECT_EQ(capture_stdout([&] { printed = a.hex_printf(v); }), "");
    EXPECT_EQ(printed, -1);
    for (char restart : {1, 0}) {
      printf_curr_idx = 9;
      std::strcpy(buf, "xyz");
      EXPECT_EQ(a.snprintf(buf, sizeof buf, v, restart, &done), 0);
      EXPECT_EQ(buf[0], 0);
      EXPECT_EQ(done, 1);
      EXPECT_EQ(printf_curr_idx, 0);
    }
    if (null) EXPECT_EQ(capture_stdout([&] { a.printf_hex(v); }), "");
  }
}

// A plain value set up by init, with no index yet: sprintf and printf make
// none; hex_printf and snprintf search, and so make it.
TEST(AccessText, PlainValueWithoutIndex) {
  const Access &a = sparse_test::access_of("sparse1024");
  Storage s(a.t());
  char buf[16], done;
  EXPECT_EQ(a.sprintf(buf, s.value()), 0);
  EXPECT_EQ(capture_stdout([&] { a.printf(s.value()); }), "");
  EXPECT_EQ(s.offset(), 0u);
  EXPECT_EQ(a.hex_printf(s.value()), -1);
  EXPECT_NE(s.offset(), 0u);
  Storage s2(a.t());
  EXPECT_EQ(a.snprintf(buf, sizeof buf, s2.value(), 1, &done), 0);
  EXPECT_NE(s2.offset(), 0u);
}

struct Chunk {
  int size;
  char restart;
  const char *text;
  char done;
  int cursor;
};

void run_chunks(const Access &a, void *v, const std::vector<Chunk> &chunks) {
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk &c = chunks[i];
    SCOPED_TRACE(testing::Message() << "call " << i << ", size " << c.size);
    std::vector<char> buf(static_cast<size_t>(c.size) + 1, 'x');
    char done = 7;
    EXPECT_EQ(a.snprintf(buf.data(), c.size, v, c.restart, &done), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buf.data(), c.text);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(printf_curr_idx, c.cursor);
  }
}

TEST(AccessText, ChunkedListing) {
  const Access &a = sparse_test::access_of("sparse1024");
  Storage s(a.t());
  set_runs(a, s.value(), {{1, 1}, {3, 5}, {9, 9}});
  run_chunks(a, s.value(), {{6, 1, "1,3-5", 0, 5}, {6, 0, "9", 1, 0}});
  run_chunks(a, s.value(), {{5, 1, "1", 0, 1}, {5, 0, "3-5", 0, 5}, {5, 0, "9", 1, 0}});
  // Size 1 holds no item: no progress, until nothing is left to write.
  run_chunks(a, s.value(), {{1, 1, "", 0, 0}, {1, 0, "", 0, 0}, {16, 0, "1,3-5,9", 1, 0}});
  run_chunks(a, s.value(), {{6, 1, "1,3-5", 0, 5}, {1, 0, "", 0, 5}, {2, 0, "9", 1, 0}, {1, 0, "", 0, 0}});
  // After a completed listing a call without restart lists again from the
  // first set bit above bit 0.
  run_chunks(a, s.value(), {{16, 0, "1,3-5,9", 1, 0}});

  Storage t(a.t());
  set_runs(a, t.value(), {{0, 9}});
  run_chunks(a, t.value(), {{3, 1, "", 0, 0}, {16, 0, "1-9", 1, 0}});
}

// The cursor is the one shared with the fixed-size types' writers: a chunk
// of another listing in between moves it.
TEST(AccessText, SharedCursor) {
  const Access &a = sparse_test::access_of("sparse2048t1024");
  Storage s(a.t());
  set_runs(a, s.value(), {{1, 1}, {3, 5}, {1500, 1500}, {1502, 1503}});
  char buf[16], done;
  EXPECT_EQ(a.snprintf(buf, 7, s.value(), 1, &done), 5);
  EXPECT_EQ(printf_curr_idx, 5);
  bmp64 other;
  bmp64_init(&other);
  bmp64_set_bit(&other, 40);
  EXPECT_EQ(bmp64_snprintf(buf, sizeof buf, &other, 1, &done), 2);
  EXPECT_EQ(printf_curr_idx, 0);
  printf_curr_idx = 1500;
  EXPECT_EQ(a.snprintf(buf, sizeof buf, s.value(), 0, &done), 9);
  EXPECT_STREQ(buf, "1502-1503");
  EXPECT_EQ(done, 1);
}

// A size below 1 has no room for the terminating zero: nothing is written.
TEST_P(AccessType, ChunkSizeBelowOne) {
  Storage s(t);
  a.set_bit(s.value(), 3);
  for (int size : {0, -1, INT_MIN}) {
    char buf[4] = "xyz", done = 7;
    printf_curr_idx = 2;
    EXPECT_EQ(a.snprintf(buf, size, s.value(), 1, &done), 0);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(printf_curr_idx, 2);
  }
  printf_curr_idx = 0;
}

// The longest text of N bits: every bit set but those numbered 3k + 2.
TEST_P(AccessLongestText, PrintedWhole) {
  Storage s(t);
  void *v = s.value();
  std::set<int> bits;
  for (int b = 0; b < a.N(); ++b)
    if (b % 3 != 2) bits.insert(b);
  for (int b : bits) ASSERT_EQ(a.set_bit(v, b), b >> 9);
  const std::string expected = runs_text(bits);
  if (t.N == 1024) EXPECT_EQ(expected.size(), 2673u);
  std::vector<char> buf(expected.size() + 1);
  EXPECT_EQ(a.sprintf(buf.data(), v), static_cast<int>(expected.size()));
  EXPECT_TRUE(expected == buf.data());
  EXPECT_TRUE(capture_stdout([&] { a.printf(v); }) == expected) << "printed whole";
  EXPECT_TRUE(chunked_text(a, v, 1000) == expected);
}

// ---------------------------------------------------------------------------
// The raw dump.

std::string expected_dump(const Api &t, const std::set<int> &bits) {
  std::string d(t.N / 4, '0');
  for (int b : bits) {
    const size_t byte = static_cast<size_t>(b) / 8;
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
  EXPECT_TRUE(capture_stdout([&] { a.printf_hex(v); }) == expected_dump(t, {}));
  if (t.shape == Shape::dense_only)
    EXPECT_EQ(s.offset(), t.sentinel()) << "no second part for a dense_only value";
  else
    EXPECT_NE(s.offset(), t.sentinel()) << "the dump gives the value its second part";
  std::set<int> bits;
  BitSource src(t, t.N + 1);
  for (int i = 0; i < 40; ++i) bits.insert(src.next());
  for (int b : bits) a.set_bit(v, b);
  EXPECT_TRUE(capture_stdout([&] { a.printf_hex(v); }) == expected_dump(t, bits));
}

TEST(AccessText, RawDumpCases) {
  const Access &a = sparse_test::access_of("sparse1024t512");
  {
    Storage s(a.t());
    set_runs(a, s.value(), {{0, 0}, {1023, 1023}});
    EXPECT_EQ(capture_stdout([&] { a.printf_hex(s.value()); }), "80" + std::string(252, '0') + "01");
  }
  {
    Storage s(a.t());
    set_runs(a, s.value(), {{4, 7}});
    EXPECT_EQ(capture_stdout([&] { a.printf_hex(s.value()); }).substr(0, 2), "0f");
    a.clear_bit(s.value(), 4);
    a.clear_bit(s.value(), 5);
    a.clear_bit(s.value(), 6);
    a.clear_bit(s.value(), 7);
    a.set_bit(s.value(), 600);
    const std::string d = capture_stdout([&] { a.printf_hex(s.value()); });
    EXPECT_EQ(d.substr(150, 2), "80");
    EXPECT_EQ(std::count(d.begin(), d.end(), '0'), 255);
  }
  {
    const Access &b = sparse_test::access_of("sparse1048576t32768");
    Storage s(b.t());
    b.set_bit(s.value(), 32768);
    EXPECT_TRUE(capture_stdout([&] { b.printf_hex(s.value()); }) ==
                std::string(8192, '0') + "80" + std::string(262144 - 8194, '0'));
  }
}

// ---------------------------------------------------------------------------
// Level counts that must not occur: the searches and writers find nothing,
// the bit test fails beyond the first part, set and clear end the process.

TEST_P(AccessWithIndex, LevelCountOtherThanOneOrTwo) {
  Storage s(t);
  void *v = s.value();
  const int n = a.N();
  a.set_bit(v, n - 1);
  if (a.F() > 0) a.set_bit(v, 1);
  sparse_second_part *h = t.expand(v);
  ASSERT_NE(h, nullptr);
  for (uint8_t levels : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "levels " << int{levels});
    h->levels = levels;
    EXPECT_EQ(a.first_bit_from(v, 0), -1);
    EXPECT_EQ(a.first_free_bit_from(v, 0), -1);
    EXPECT_EQ(a.next_bit(v, -1), -1);
    EXPECT_EQ(a.find_prev_bit(v, n - 1), -1);
    EXPECT_EQ(a.nth_bit(v, 0), -1);
    EXPECT_EQ(a.nth_free_bit(v, 0), -1);
    EXPECT_EQ(a.is_bit_set(v, n - 1), -1);
    if (a.F() > 0) EXPECT_EQ(a.is_bit_set(v, 1), 1) << "read in the first part";
    char buf[16], done;
    EXPECT_EQ(a.sprintf(buf, v), 0);
    EXPECT_EQ(a.snprintf(buf, sizeof buf, v, 1, &done), 0);
    EXPECT_EQ(done, 1);
    int printed = 0;
    EXPECT_EQ(capture_stdout([&] { printed = a.hex_printf(v); }), "");
    EXPECT_EQ(printed, -1);
    EXPECT_EQ(capture_stdout([&] { a.printf_hex(v); }).size(), t.F / 4) << "the first part alone";
    EXPECT_DEATH(a.set_bit(v, n - 1), "");
    EXPECT_DEATH(a.clear_bit(v, n - 1), "");
    if (a.F() > 0) EXPECT_DEATH(a.set_bit(v, 1), "");
  }
  h->levels = static_cast<uint8_t>(t.levels);
}

}  // namespace
