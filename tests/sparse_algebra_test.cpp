// Set and range algebra of the thirty specialised sparse types, checked
// against a model under random operations: the bits, whether each value has
// a second part, and which sub-bitmaps it holds beyond its first part.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sparse_values.hpp"

namespace {

using sparse_test::Api;
using sparse_test::api_of;
using sparse_test::bit_of;
using sparse_test::held_slots;
using sparse_test::Keeping;
using sparse_test::Shape;
using sparse_test::State;
using sparse_test::state_of;
using sparse_test::Value;

// ---------------------------------------------------------------------------
// The model.  Beside the bits it follows the contract of which calls give a
// value its second part and where sub-bitmaps are installed.

void put_bit(std::vector<unsigned char> &bits, uint32_t b, bool on) {
  const auto m = static_cast<unsigned char>(0x80u >> (b & 7));
  if (on)
    bits[b >> 3] |= m;
  else
    bits[b >> 3] &= static_cast<unsigned char>(~m);
}

enum class Kind { set, clear, revert, unite, intersect, subtract };

struct Model {
  const Api &t;

  int F() const { return static_cast<int>(t.F); }
  bool plain() const { return t.shape == Shape::plain_sparse; }
  bool dense() const { return t.shape == Shape::dense_only; }

  // d's bits start .. end - 1 become op(d's bit, s's bit), one by one; where
  // a whole byte lies in the range, op is applied to the eight bit pairs at
  // once through a table of the four cases.  d may be s.
  template <class Op>
  static void each_bit(int start, int end, std::vector<unsigned char> &d, const std::vector<unsigned char> &s, Op op) {
    int b = start;
    for (; b < end && (b & 7) != 0; ++b) put_bit(d, b, op(bit_of(d, b), bit_of(s, b)));
    const unsigned both = op(true, true) ? 0xFF : 0, d_only = op(true, false) ? 0xFF : 0,
                   s_only = op(false, true) ? 0xFF : 0, none = op(false, false) ? 0xFF : 0;
    for (; b + 8 <= end; b += 8) {
      const unsigned x = d[b >> 3], y = s[b >> 3];
      d[b >> 3] = static_cast<unsigned char>((x & y & both) | (x & ~y & d_only) | (~x & y & s_only) | (~x & ~y & none));
    }
    for (; b < end; ++b) put_bit(d, b, op(bit_of(d, b), bit_of(s, b)));
  }

  void hold_range(State &s, int from, int end) const {
    for (int slot = from >> 9; slot <= (end - 1) >> 9; ++slot)
      if (static_cast<uint32_t>(slot) >= t.K()) s.held[slot] = true;
  }

  // set, clear and revert over start .. end - 1.
  void single(Kind k, State &s, int start, int end) const {
    each_bit(start, end, s.bits, s.bits, [k](bool d, bool) {
      return k == Kind::set ? true : k == Kind::clear ? false : !d;
    });
    if (dense()) return;
    if (k == Kind::clear) {
      if (plain()) s.second = true;
      return;
    }
    // Setting and inversion go through the index from F on, and every slot
    // they pass there ends up held.
    if (!plain() && !s.second && end <= F()) return;
    const int from = !plain() && !s.second ? std::max(start, F()) : start;
    s.second = true;
    hold_range(s, from, end);
  }

  // union, intersection and subtraction of src into dst (possibly the same).
  void pair(Kind k, State &dst, State &src, int start, int end) const {
    const bool same = &dst == &src;
    each_bit(start, end, dst.bits, src.bits, [k](bool d, bool s) {
      return k == Kind::unite ? (d || s) : k == Kind::intersect ? (d && s) : (d && !s);
    });
    if (dense() || (!plain() && !dst.second && !src.second)) return;
    const int i1 = start >> 9, i2 = (end - 1) >> 9;
    if (plain()) {
      dst.second = src.second = true;
    } else {
      if (start >= F()) dst.second = true;
      if (end - 1 >= F()) src.second = true;
    }
    if (same && k != Kind::subtract) return;
    if (k == Kind::intersect) {
      if (end - 1 >= F()) dst.second = true;
      return;
    }
    if (i1 != i2) dst.second = true;
    for (int slot = i1; slot <= i2; ++slot)
      if (src.held[slot]) dst.held[slot] = true;
  }

  int subset(State &a, State &b) const {
    const auto slot_within = [&](uint32_t slot) {
      for (uint32_t x = 64 * slot; x < 64 * slot + 64; ++x)
        if ((a.bits[x] & ~b.bits[x]) != 0) return false;
      return true;
    };
    if (!a.second && !b.second) {
      for (uint32_t slot = 0; slot < t.slots(); ++slot)
        if (!slot_within(slot)) return 0;
      return 1;
    }
    a.second = true;
    for (uint32_t slot = 0; slot < t.slots(); ++slot) {
      if (slot >= t.K() && !a.held[slot]) continue;
      if (slot >= t.K()) b.second = true;
      if (!slot_within(slot)) return 0;
    }
    return 1;
  }
};

// ---------------------------------------------------------------------------
// A pool of values of one type, each beside its expected state.

class Pool {
 public:
  Pool(const Api &t, std::vector<Keeping> keepings) : t_(t), model_{t} {
    for (Keeping k : keepings) add(k);
  }

  size_t size() const { return values_.size(); }
  void *value(size_t i) const { return values_[i]->get(); }
  State &expected(size_t i) { return expected_[i]; }
  const Model &model() const { return model_; }

  void renew(size_t i) {
    const Keeping k = values_[i]->keeping();
    values_[i].reset();
    values_[i] = std::make_unique<Value>(t_, k);
    expected_[i] = fresh_state(k);
  }

  // Compares value i with its expected state; a message, empty when equal.
  std::string mismatch(size_t i) {
    bool slices_in_place = false;
    const State got = state_of(t_, value(i), &slices_in_place);
    const State &want = expected_[i];
    std::ostringstream out;
    if (!slices_in_place) out << "first-part slices do not point into the value; ";
    if (got.second != want.second) out << "second part " << got.second << ", expected " << want.second << "; ";
    if (got.held != want.held) {
      out << "held slots {";
      for (uint32_t s : held_slots(got)) out << s << ' ';
      out << "}, expected {";
      for (uint32_t s : held_slots(want)) out << s << ' ';
      out << "}; ";
    }
    if (got.bits != want.bits) {
      auto at = std::mismatch(got.bits.begin(), got.bits.end(), want.bits.begin());
      const auto byte = static_cast<size_t>(at.first - got.bits.begin());
      out << "bits differ from byte " << byte << " (bit " << 8 * byte << "): 0x" << std::hex << int{*at.first}
          << ", expected 0x" << int{*at.second} << std::dec << "; ";
    }
    return out.str();
  }

 private:
  State fresh_state(Keeping k) const {
    State s;
    s.bits.assign(t_.N / 8, 0);
    s.held.assign(t_.N / 512, false);
    // A plain value from new has its empty second part; one that the
    // caller prepares has none yet.  A flat value is born with one.
    s.second = (k == Keeping::made && t_.shape == Shape::plain_sparse) || k == Keeping::flat;
    return s;
  }
  void add(Keeping k) {
    values_.push_back(std::make_unique<Value>(t_, k));
    expected_.push_back(fresh_state(k));
  }

  const Api &t_;
  Model model_;
  std::vector<std::unique_ptr<Value>> values_;
  std::vector<State> expected_;
};

// ---------------------------------------------------------------------------
// Ranges near the places where the path changes: the ends of the value, the
// first part's end and the slot boundaries next to them.

class Ranges {
 public:
  Ranges(const Api &t, uint32_t seed) : t_(t), rng_(seed) {}

  int below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  int start() {
    const int N = static_cast<int>(t_.N), F = static_cast<int>(t_.F);
    int anchor;
    switch (below(8)) {
      case 0: anchor = 0; break;
      case 1:
      case 2: anchor = F; break;
      case 3: anchor = F + 512 * (below(5) - 2); break;
      case 4: anchor = N - 512 * below(3); break;
      case 5: anchor = 512 * below(N / 512); break;
      default: return below(N);
    }
    anchor += below(7) - 3;
    return std::clamp(anchor, 0, N - 1);
  }

  int count(int start) {
    const int room = static_cast<int>(t_.N) - start;
    int c;
    const int r = below(100);
    if (r < 15)
      c = 1;
    else if (r < 35)
      c = 1 + below(64);
    else if (r < 60)
      c = 1 + below(700);
    else if (r < 90)
      c = 1 + below(2100);
    else if (r < 95)
      c = 510 + below(5);
    else if (r < 98)
      c = room;
    else
      c = 1 + below(room);
    return std::min(c, room);
  }

 private:
  const Api &t_;
  std::mt19937 rng_;
};

std::vector<Keeping> keepings_for(const Api &t) {
  std::vector<Keeping> k{Keeping::made, Keeping::made, Keeping::prepared, Keeping::unaligned};
  if (t.levels == 2) k.push_back(Keeping::flat);  // a type whose own second parts have two levels
  return k;
}

// One call of an operation of the algebra.
enum class Call {
  set,
  fill,
  clear,
  clear_all,
  set_value,
  revert,
  revert_all,
  unite,
  unite_all,
  intersect,
  intersect_all,
  subtract,
  subtract_all,
  subset
};

const char *name_of(Call c) {
  static const char *const names[] = {"set_range",    "fill",           "clear_range", "clear", "set_range_value",
                                      "revert_range", "revert",         "union_range", "union", "intersection_range",
                                      "intersection", "subtract_range", "subtract",    "subset"};
  return names[static_cast<int>(c)];
}

// Makes calls on a pool's values and on the model alike, and compares the
// result and the operands with the model after each.
class Checker {
 public:
  Checker(const Api &t, std::vector<Keeping> keepings) : t_(t), pool_(t, std::move(keepings)) {}

  Pool &pool() { return pool_; }
  const Api &type() const { return t_; }

  // flag is set_range_value's value; start and count are ignored by the
  // whole-value calls.
  void apply(Call c, size_t d, size_t s, int start, int count, int flag = 1) {
    const int N = static_cast<int>(type().N);
    const bool whole = c == Call::fill || c == Call::clear_all || c == Call::revert_all || c == Call::unite_all ||
                       c == Call::intersect_all || c == Call::subtract_all;
    if (whole) start = 0, count = N;
    const int end = start + count;
    void *dv = pool_.value(d), *sv = pool_.value(s);
    State &de = pool_.expected(d), &se = pool_.expected(s);
    const Model &m = pool_.model();
    int got = 0, want = (end - 1) >> 9;
    switch (c) {
      case Call::set:
        got = t_.set_range(dv, start, count);
        m.single(Kind::set, de, start, end);
        break;
      case Call::fill:
        got = t_.fill(dv);
        m.single(Kind::set, de, start, end);
        break;
      case Call::clear:
        got = t_.clear_range(dv, start, count);
        m.single(Kind::clear, de, start, end);
        break;
      case Call::clear_all:
        got = type().clear(dv);
        m.single(Kind::clear, de, start, end);
        break;
      case Call::set_value:
        got = t_.set_range_value(dv, start, count, flag);
        m.single(flag != 0 ? Kind::set : Kind::clear, de, start, end);
        break;
      case Call::revert:
        got = t_.revert_range(dv, start, count);
        m.single(Kind::revert, de, start, end);
        break;
      case Call::revert_all:
        got = t_.revert_all(dv);
        m.single(Kind::revert, de, start, end);
        break;
      case Call::unite:
        got = t_.union_range(dv, sv, start, count);
        m.pair(Kind::unite, de, se, start, end);
        break;
      case Call::unite_all:
        got = t_.union_all(dv, sv);
        m.pair(Kind::unite, de, se, start, end);
        break;
      case Call::intersect:
        got = t_.intersection_range(dv, sv, start, count);
        m.pair(Kind::intersect, de, se, start, end);
        break;
      case Call::intersect_all:
        got = t_.intersection_all(dv, sv);
        m.pair(Kind::intersect, de, se, start, end);
        break;
      case Call::subtract:
        got = t_.subtract_range(dv, sv, start, count);
        m.pair(Kind::subtract, de, se, start, end);
        break;
      case Call::subtract_all:
        got = t_.subtract_all(dv, sv);
        m.pair(Kind::subtract, de, se, start, end);
        break;
      case Call::subset:
        got = t_.subset(dv, sv);
        want = m.subset(de, se);
        break;
    }
    SCOPED_TRACE(::testing::Message() << type().name << ": " << name_of(c) << " (v" << d << ", v" << s << ", " << start
                                      << ", " << count << ", flag " << flag << ")");
    ASSERT_EQ(got, want);
    std::string bad = pool_.mismatch(d);
    ASSERT_EQ(bad, "") << "destination";
    if (s != d) {
      bad = pool_.mismatch(s);
      ASSERT_EQ(bad, "") << "source";
    }
  }

 private:
  const Api &t_;
  Pool pool_;
};

// Random calls on a pool of values of one type, each checked against the model.
void run_model(const Api &t, uint32_t seed, int steps) {
  Checker check(t, keepings_for(t));
  Ranges pick(t, seed);
  const int N = static_cast<int>(t.N);
  static const Call ranged[] = {Call::set,   Call::clear,     Call::set_value, Call::revert,
                                Call::unite, Call::intersect, Call::subtract,  Call::subset};
  static const Call whole[] = {Call::fill,      Call::clear_all,     Call::revert_all,
                               Call::unite_all, Call::intersect_all, Call::subtract_all};
  const int n = static_cast<int>(check.pool().size());
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const auto d = static_cast<size_t>(pick.below(n));
    const auto s = pick.chance(25) ? d : static_cast<size_t>(pick.below(n));
    if (pick.chance(4)) {
      check.pool().renew(d);
      continue;
    }
    const int flag = pick.chance(50) ? 0 : (pick.chance(50) ? -1 : 256);
    if (pick.chance(N > 1048576 ? 2 : 6)) {
      check.apply(whole[pick.below(6)], d, s, 0, N);
    } else {
      const int start = pick.start();
      check.apply(ranged[pick.below(8)], d, s, start, pick.count(start), flag);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

class SparseAlgebraModel : public sparse_test::PerType {};

TEST_P(SparseAlgebraModel, RandomOperationsFollowTheModel) {
  const uint32_t N = t.N;
  run_model(t, 20240601u ^ N ^ t.F, N > 1048576 ? 150 : N > 65536 ? 400 : 1500);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SparseAlgebraModel, ::testing::ValuesIn(sparse_test::all_types()),
                         sparse_test::row_name);

// ---------------------------------------------------------------------------
// Arguments.

TEST(SparseAlgebraArguments, BadRangesAndNullOperandsChangeNothing) {
  for (const Api *row : sparse_test::all_types()) {
    const Api &t = *row;
    SCOPED_TRACE(t.name);
    const int N = static_cast<int>(t.N);
    // A value the caller prepared: a plain one has no second part yet, and
    // would get one from any call that passed the argument rules.
    Pool pool(t, {Keeping::prepared, Keeping::made});
    void *a = pool.value(0), *b = pool.value(1);
    const struct {
      int start, count;
    } bad[] = {{-1, 1},    {INT_MIN, 1}, {0, 0}, {0, -1},      {5, INT_MIN},       {N, 1},
               {N - 1, 2}, {0, N + 1},   {1, N}, {INT_MAX, 1}, {INT_MAX, INT_MAX}, {1, INT_MAX}};
    for (const auto &r : bad) {
      SCOPED_TRACE(::testing::Message() << "start " << r.start << ", count " << r.count);
      EXPECT_EQ(t.set_range(a, r.start, r.count), -1);
      EXPECT_EQ(t.clear_range(a, r.start, r.count), -1);
      EXPECT_EQ(t.set_range_value(a, r.start, r.count, 0), -1);
      EXPECT_EQ(t.set_range_value(a, r.start, r.count, 1), -1);
      EXPECT_EQ(t.revert_range(a, r.start, r.count), -1);
      EXPECT_EQ(t.union_range(a, b, r.start, r.count), -1);
      EXPECT_EQ(t.intersection_range(a, b, r.start, r.count), -1);
      EXPECT_EQ(t.subtract_range(b, a, r.start, r.count), -1);
      EXPECT_EQ(t.union_range(a, a, r.start, r.count), -1);
    }
    EXPECT_EQ(t.set_range(nullptr, 0, 1), -1);
    EXPECT_EQ(t.fill(nullptr), -1);
    EXPECT_EQ(t.clear_range(nullptr, 0, 1), -1);
    EXPECT_EQ(t.clear(nullptr), -1);
    EXPECT_EQ(t.set_range_value(nullptr, 0, 1, 1), -1);
    EXPECT_EQ(t.revert_range(nullptr, 0, 1), -1);
    EXPECT_EQ(t.revert_all(nullptr), -1);
    for (auto *pair : {t.union_range, t.intersection_range, t.subtract_range}) {
      EXPECT_EQ(pair(nullptr, a, 0, 1), -1);
      EXPECT_EQ(pair(a, nullptr, 0, 1), -1);
    }
    for (auto *whole : {t.union_all, t.intersection_all, t.subtract_all, t.subset}) {
      EXPECT_EQ(whole(nullptr, a), -1);
      EXPECT_EQ(whole(a, nullptr), -1);
      EXPECT_EQ(whole(nullptr, nullptr), -1);
    }
    EXPECT_EQ(pool.mismatch(0), "");
    EXPECT_EQ(pool.mismatch(1), "");
  }
}

TEST(SparseAlgebraArguments, RangesReachingTheLastBit) {
  for (const Api *t : sparse_test::all_types()) {
    const int N = static_cast<int>(t->N);
    Checker check(*t, {Keeping::made, Keeping::prepared});
    for (Call c : {Call::set, Call::revert, Call::unite, Call::subtract, Call::intersect, Call::clear}) {
      check.apply(c, 0, 1, N - 1, 1);
      check.apply(c, 1, 0, 0, N);
      check.apply(c, 0, 1, N - 513, 513);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// Situations the random calls seldom build, each checked against the model
// and by its own plain facts.

using sparse_test::has_second_part;

std::set<uint32_t> held_by(Checker &c, size_t i) {
  bool in_place;
  return held_slots(state_of(c.type(), c.pool().value(i), &in_place));
}

TEST(SparseAlgebraCases, ClearWalksOnlyWhatTheValueHolds) {
  Checker c(api_of("sparse4096"), {Keeping::made});
  for (int s : {1, 2, 3, 5, 7}) c.apply(Call::set, 0, 0, 512 * s, 512);
  c.apply(Call::clear, 0, 0, 700, 2400);  // slots 1 to 6; slot 6 absent
  EXPECT_EQ(held_by(c, 0), (std::set<uint32_t>{1, 2, 3, 5, 7}));
  c.apply(Call::set, 0, 0, 3072, 512);  // slot 6 present and all ones
  c.apply(Call::clear, 0, 0, 700, 2400);
  c.apply(Call::clear, 0, 0, 1030, 10);  // inside an emptied slot
  c.apply(Call::clear_all, 0, 0, 0, 0);
  EXPECT_EQ(held_by(c, 0), (std::set<uint32_t>{1, 2, 3, 5, 6, 7})) << "emptied blocks stay";
}

TEST(SparseAlgebraCases, IntersectionKeepsTheDestinationsBlocks) {
  Checker c(api_of("sparse4096t512"), {Keeping::made, Keeping::made});
  for (int s : {1, 2, 3, 5, 7}) c.apply(Call::set, 0, 0, 512 * s + 17, 480);
  for (int s : {2, 3, 6, 7}) c.apply(Call::set, 1, 1, 512 * s + 100, 300);
  c.apply(Call::intersect, 0, 1, 700, 3000);
  EXPECT_EQ(held_by(c, 0), (std::set<uint32_t>{1, 2, 3, 5, 7}));
  EXPECT_EQ(held_by(c, 1), (std::set<uint32_t>{2, 3, 6, 7}));
}

TEST(SparseAlgebraCases, SecondPartsOfOperandsThatHadNone) {
  // Union into a value without a second part from one that holds bit 700.
  Checker u(api_of("sparse1024t512"), {Keeping::made, Keeping::made});
  u.apply(Call::set, 1, 1, 5, 600);
  u.apply(Call::unite, 0, 1, 0, 1024);
  EXPECT_TRUE(has_second_part(u.type(), u.pool().value(0)));
  EXPECT_EQ(held_by(u, 0), (std::set<uint32_t>{1}));

  // Intersection below F makes none; reaching beyond F makes dst's at the last edge.
  Checker i(api_of("sparse4096t512"), {Keeping::made, Keeping::made});
  i.apply(Call::set, 0, 0, 0, 512);
  i.apply(Call::set, 1, 1, 200, 2000);
  i.apply(Call::intersect, 0, 1, 10, 400);
  EXPECT_FALSE(has_second_part(i.type(), i.pool().value(0)));
  i.apply(Call::intersect, 0, 1, 10, 1400);
  EXPECT_TRUE(has_second_part(i.type(), i.pool().value(0)));

  // Subtraction below F over two slots makes dst's in its middle walk.
  Checker s(api_of("sparse4096t2048"), {Keeping::made, Keeping::made});
  s.apply(Call::fill, 1, 1, 0, 0);
  s.apply(Call::set, 0, 0, 0, 2048);
  s.apply(Call::subtract, 0, 1, 100, 700);
  EXPECT_TRUE(has_second_part(s.type(), s.pool().value(0)));

  // Plain values that the caller prepared get theirs from any call.
  Checker p(api_of("sparse1024"), {Keeping::prepared, Keeping::prepared});
  p.apply(Call::unite, 0, 1, 0, 1);
  EXPECT_TRUE(has_second_part(p.type(), p.pool().value(0)));
  EXPECT_TRUE(has_second_part(p.type(), p.pool().value(1)));
}

TEST(SparseAlgebraCases, SubsetLooksIntoTheSecondValueOnlyWhereTheFirstHoldsBlocks) {
  Checker c(api_of("sparse1024t512"), {Keeping::made, Keeping::made, Keeping::made});
  c.apply(Call::set, 0, 0, 5, 1);
  c.apply(Call::set, 1, 1, 5, 2);
  c.apply(Call::subset, 0, 1, 0, 0);  // {5} of {5, 6}: neither gains a second part
  c.apply(Call::subset, 1, 0, 0, 0);
  c.apply(Call::set, 2, 2, 700, 1);
  c.apply(Call::subset, 2, 1, 0, 0);  // {700} of {5, 6}: 0, and b gets an empty second part
  EXPECT_TRUE(has_second_part(c.type(), c.pool().value(1)));
  EXPECT_EQ(held_by(c, 1), std::set<uint32_t>{});
  c.apply(Call::clear, 2, 2, 700, 1);  // an emptied block beyond F is still a subset
  c.apply(Call::subset, 2, 0, 0, 0);
  c.apply(Call::subset, 2, 2, 0, 0);
}

TEST(SparseAlgebraCases, AValueCombinedWithItself) {
  for (const char *name : {"sparse4096t1024", "sparse1048576", "sparse2048t2048"}) {
    Checker c(api_of(name), {Keeping::made, Keeping::unaligned});
    for (size_t v : {size_t{0}, size_t{1}}) {
      c.apply(Call::set, v, v, 300, 200);  // below F, or a plain value's first slot
      for (Call op : {Call::unite, Call::intersect, Call::subtract}) c.apply(op, v, v, 310, 20);
      c.apply(Call::set, v, v, 100, 1900);
      for (Call op : {Call::unite, Call::intersect}) c.apply(op, v, v, 0, 2048);
      c.apply(Call::subtract, v, v, 150, 1500);  // the range is cleared, the blocks stay
    }
  }
}

TEST(SparseAlgebraCases, TwoLevelRangesOverMissingTables) {
  for (const char *name : {"sparse1048576t512", "vni_sbmp"}) {
    Checker c(api_of(name), {Keeping::made, Keeping::made, Keeping::flat});
    c.apply(Call::set, 1, 1, 9000, 3);
    c.apply(Call::set, 1, 1, 200000, 70000);  // whole second-level tables
    c.apply(Call::revert, 0, 0, 40000, 30000);
    c.apply(Call::unite, 2, 1, 0, 300000);
    c.apply(Call::subtract, 0, 2, 8000, 250000);
    c.apply(Call::intersect, 2, 0, 1000, 260000);
    c.apply(Call::unite_all, 0, 2, 0, 0);
  }
}

}  // namespace
