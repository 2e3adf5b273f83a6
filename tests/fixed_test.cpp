// The fixed-size dense types: one suite over every type of the family,
// checked against a model under random operations, plus the exact cases of
// bmp16, subbmp, the text writers and the shared chunk cursor.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bit_model.hpp"
#include "test_support.hpp"

// The C functions and constants of one type, so that one suite covers all.
template <class T>
struct api;

#define FIXED_API(T, N, B, H, SIZE)                                    \
  template <>                                                          \
  struct api<T> {                                                      \
    static constexpr const char *name = #T;                            \
    static constexpr int numbits = N;                                  \
    static constexpr int bytes = B;                                    \
    static constexpr int storage_bits = 8 * B;                         \
    static constexpr int value_size = SIZE;                            \
    static constexpr int header = SIZE - B;                            \
    static constexpr auto init = T##_init;                             \
    static constexpr auto make = T##_new;                              \
    static constexpr auto destroy = T##_delete;                        \
    static constexpr auto get_numbits = T##_numbits;                   \
    static constexpr auto fill = T##_fill;                             \
    static constexpr auto clear = T##_clear;                           \
    static constexpr auto set_bit = T##_set_bit;                       \
    static constexpr auto clear_bit = T##_clear_bit;                   \
    static constexpr auto is_bit_set = T##_is_bit_set;                 \
    static constexpr auto set_range_value = T##_set_range_value;       \
    static constexpr auto set_range = T##_set_range;                   \
    static constexpr auto clear_range = T##_clear_range;               \
    static constexpr auto bitcount = T##_bitcount;                     \
    static constexpr auto unite = T##_union;                           \
    static constexpr auto intersection = T##_intersection;             \
    static constexpr auto subtract = T##_subtract;                     \
    static constexpr auto revert = T##_revert;                         \
    static constexpr auto exclusive_or = T##_xor;                      \
    static constexpr auto intersects = T##_intersects;                 \
    static constexpr auto equal = T##_equal;                           \
    static constexpr auto subset = T##_subset;                         \
    static constexpr auto maskequal = T##_maskequal;                   \
    static constexpr auto maskcopy = T##_maskcopy;                     \
    static constexpr auto maskintersect = T##_maskintersect;           \
    static constexpr auto maskunion = T##_maskunion;                   \
    static constexpr auto masksubtract = T##_masksubtract;             \
    static constexpr auto maskrevert = T##_maskrevert;                 \
    static constexpr auto printf_hex = T##_printf_hex;                 \
    static constexpr auto to_bitarray = T##_to_bitarray;               \
    static constexpr auto from_bitarray = T##_from_bitarray;           \
    static constexpr auto find_bit = T##_find_bit;                     \
    static constexpr auto find_free_bit = T##_find_free_bit;           \
    static constexpr auto find_prev_bit = T##_find_prev_bit;           \
    static constexpr auto first_bit = T##_first_bit;                   \
    static constexpr auto first_free_bit = T##_first_free_bit;         \
    static constexpr auto next_bit = T##_next_bit;                     \
    static constexpr auto next_free_bit = T##_next_free_bit;           \
    static constexpr auto nth_bit = T##_nth_bit;                       \
    static constexpr auto nth_free_bit = T##_nth_free_bit;             \
    static constexpr auto next_range = T##_next_range;                 \
    static constexpr auto next_free_range = T##_next_free_range;       \
    static constexpr auto is_range_free = T##_is_range_free;           \
    static constexpr auto sprintf = T##_sprintf;                       \
    static constexpr auto printf = T##_printf;                         \
    static constexpr auto hex_printf = T##_hex_printf;                 \
    static constexpr auto snprintf = T##_snprintf;                     \
    static constexpr auto copy = T##_copy;                             \
    static constexpr auto union_range = T##_union_range;               \
    static constexpr auto intersection_range = T##_intersection_range; \
    static constexpr auto subtract_range = T##_subtract_range;         \
    static constexpr auto revert_range = T##_revert_range;             \
  };
BITSLAB_FIXED_TYPES(FIXED_API)
#undef FIXED_API

namespace {

template <class Tuple>
struct gtest_types;
template <class... Ts>
struct gtest_types<std::tuple<void, Ts...>> {
  using type = ::testing::Types<Ts...>;
};
#define FIXED_TYPE_NAME(T, N, B, H, SIZE) , T
using AllTypes = gtest_types<std::tuple<void BITSLAB_FIXED_TYPES(FIXED_TYPE_NAME)>>::type;
#undef FIXED_TYPE_NAME

struct TypeName {
  template <class T>
  static std::string GetName(int) {
    return api<T>::name;
  }
};

using Model = bit_model::Bits;
using bit_model::first_clear;
using bit_model::first_set;
using bit_model::gaps_of;
using bit_model::nth_clear;
using bit_model::nth_set;
using bit_model::prev_set;
using bit_model::runs_of;
using bit_model::runs_text;

// A heap value of type T with its model; the value is made by <type>_new.
template <class T>
struct Value {
  using A = api<T>;
  T *v = A::make();
  Model model;
  Value() = default;
  Value(const Value &) = delete;
  Value &operator=(const Value &) = delete;
  ~Value() { A::destroy(v); }
  const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(v) + A::header; }
};

// The data bytes of a model in the library's order: bit i is 0x80 >> (i % 8) of byte i / 8.
std::vector<unsigned char> data_bytes(const Model &m, int nbytes) {
  std::vector<unsigned char> out(nbytes);
  for (int b : m) out[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
  return out;
}

// The same bits as a byte array: least significant bit first.
std::vector<unsigned char> bitarray_bytes(const Model &m, int nbytes) {
  std::vector<unsigned char> out(nbytes);
  for (int b : m) out[b / 8] |= static_cast<unsigned char>(1 << (b % 8));
  return out;
}

Model complement(const Model &m, int universe) {
  Model out;
  for (int i = 0; i < universe; ++i)
    if (!m.count(i)) out.insert(out.end(), i);
  return out;
}

// How many bits two models have in common, and whether they agree on every
// bit of a mask.
std::size_t common_bits(const Model &p, const Model &q) {
  std::size_t n = 0;
  for (auto i = p.begin(), j = q.begin(); i != p.end() && j != q.end();) {
    if (*i < *j)
      ++i;
    else if (*j < *i)
      ++j;
    else
      ++n, ++i, ++j;
  }
  return n;
}

bool agree_under(const Model &p, const Model &q, const Model &mask) {
  auto i = p.begin(), j = q.begin();
  for (int b : mask) {
    while (i != p.end() && *i < b) ++i;
    while (j != q.end() && *j < b) ++j;
    if ((i != p.end() && *i == b) != (j != q.end() && *j == b)) return false;
  }
  return true;
}

// The runs a run iterator visits: maximal runs over the storage bits, but
// none that starts at or past the reported size, a run that reaches the
// last storage bit reported as ending at size - 1, and nothing after a run
// that ends at size - 2 or later.
std::vector<std::pair<int, int>> iterated_runs(const std::vector<std::pair<int, int>> &runs, int size, int storage) {
  std::vector<std::pair<int, int>> out;
  for (auto [a, b] : runs) {
    if (a >= size) break;
    int end = b == storage - 1 ? size - 1 : b;
    out.emplace_back(a, end);
    if (end >= size - 2) break;
  }
  return out;
}

// Bit numbers biased towards the places where the code changes path: byte,
// word and block edges and the two ends.
class Picker {
 public:
  Picker(unsigned seed, int storage, int size) : rng_(seed), storage_(storage), size_(size) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return uniform(0, 99) < percent; }

  int bit() {
    int edges[] = {8, 32, 64, 1024};
    switch (uniform(0, 5)) {
      case 0:
      case 1: return uniform(0, storage_ - 1);
      case 2: {
        int e = edges[uniform(0, 3)];
        if (e > storage_) e = 32;
        return clamp(e * uniform(0, storage_ / e) + uniform(-2, 1));
      }
      case 3: return clamp(storage_ - 1 - uniform(0, 3));
      case 4: return clamp(size_ - 2 + uniform(-1, 2));
      default: return uniform(0, 3);
    }
  }

  // A stretch [start, start + count) inside the storage bits; sometimes
  // empty or with a negative count.
  std::pair<int, int> stretch() {
    int start = bit();
    int room = storage_ - start;
    switch (uniform(0, 5)) {
      case 0: return {start, uniform(-3, 0)};
      case 1: return {start, room};
      case 2: return {0, storage_};
      case 3: return {start, uniform(0, room)};
      default: return {start, uniform(0, std::min(room, 80))};
    }
  }

 private:
  int clamp(int b) const { return b < 0 ? 0 : (b >= storage_ ? storage_ - 1 : b); }
  std::mt19937 rng_;
  int storage_, size_;
};

template <class T>
class Fixed : public ::testing::Test {};
TYPED_TEST_SUITE(Fixed, AllTypes, TypeName);

// The library value holds exactly the model's bits.
template <class T>
void expect_same(const Value<T> &x) {
  using A = api<T>;
  std::vector<unsigned char> want = data_bytes(x.model, A::bytes);
  for (int i = 0; i < A::bytes; ++i) ASSERT_EQ(x.data()[i], want[i]) << "data byte " << i << " differs from the model";
}

template <class T>
void load_random(Value<T> &x, Picker &pick) {
  using A = api<T>;
  A::clear(x.v);
  x.model.clear();
  int kind = pick.uniform(0, 2);
  int n = kind == 0 ? pick.uniform(0, 6) : pick.uniform(0, 60);
  for (int i = 0; i < n; ++i) {
    if (kind == 2) {  // runs
      auto [s, c] = pick.stretch();
      c = std::min(c, 40);
      A::set_range(x.v, s, c);
      for (int b = s; b < s + c; ++b) x.model.insert(b);
    } else {
      int b = pick.bit();
      A::set_bit(x.v, b);
      x.model.insert(b);
    }
  }
}

// The listing reassembled from chunks of the given size.
template <class T>
std::string chunked_text(const T *v, int size) {
  return chunked_listing(
      size, [&](char *buf, char restart, char *done) { return api<T>::snprintf(buf, size, v, restart, done); },
      &printf_curr_idx);
}

// Every read-only operation against the model.
template <class T>
void expect_queries(const Value<T> &x, Picker &pick, bool text) {
  using A = api<T>;
  const T *v = x.v;
  const Model &m = x.model;
  const int S = A::storage_bits;
  ASSERT_NO_FATAL_FAILURE(expect_same(x));
  EXPECT_EQ(A::bitcount(v), static_cast<int>(m.size()));
  EXPECT_EQ(A::first_bit(v), first_set(m, 0));
  EXPECT_EQ(A::first_free_bit(v), first_clear(m, S, 0));
  for (int i = 0; i < 6; ++i) {
    int b = pick.bit();
    EXPECT_EQ(A::is_bit_set(v, b), m.count(b) ? 1 : 0) << b;
    EXPECT_EQ(A::find_bit(v, b), first_set(m, b)) << b;
    EXPECT_EQ(A::find_free_bit(v, b), first_clear(m, S, b)) << b;
    EXPECT_EQ(A::find_prev_bit(v, b), prev_set(m, b)) << b;
    EXPECT_EQ(A::next_bit(v, b), first_set(m, b + 1)) << b;
    EXPECT_EQ(A::next_free_bit(v, b), first_clear(m, S, b + 1)) << b;
    bmp_range q = {std::max(b - 1 - pick.uniform(0, 1), -1), b + pick.uniform(-1, 70)};
    int hit = first_set(m, q.start + 1);
    EXPECT_EQ(A::is_range_free(v, &q), (hit == -1 || hit > q.end) ? 1 : 0) << q.start << ".." << q.end;
  }
  int set = static_cast<int>(m.size());
  int n = pick.uniform(-1, set + 1);
  EXPECT_EQ(A::nth_bit(v, n), nth_set(m, n)) << n;
  n = pick.uniform(-1, S - set + 1);
  if (pick.chance(50)) n = pick.uniform(-1, 5);
  EXPECT_EQ(A::nth_free_bit(v, n), nth_clear(m, S, n)) << n;

  // Run iteration, of set and of clear bits, to the end.
  for (bool clear : {false, true}) {
    auto want = iterated_runs(clear ? gaps_of(m, S) : runs_of(m), A::numbits, S);
    bmp_range cur = {1, 0};
    std::vector<std::pair<int, int>> got;
    auto step = clear ? A::next_free_range : A::next_range;
    while (step(v, &cur) == 0 && got.size() <= want.size()) got.emplace_back(cur.start, cur.end);
    EXPECT_EQ(got, want) << (clear ? "clear runs" : "set runs");
    EXPECT_EQ(step(v, &cur), -1) << "an ended iteration stays ended";
  }

  std::vector<unsigned char> lsb = bitarray_bytes(m, A::bytes);
  int len = pick.uniform(0, A::bytes + 5);
  std::vector<unsigned char> out(len + 4, 0xA5);
  A::to_bitarray(v, out.data(), len);
  for (int i = 0; i < len; ++i) EXPECT_EQ(out[i], i < A::bytes ? lsb[i] : 0) << "byte " << i;
  for (int i = len; i < len + 4; ++i) EXPECT_EQ(out[i], 0xA5) << "written past len";

  if (!text) return;
  std::string want = runs_text(m);
  std::vector<char> buf(want.size() + 16, '#');
  EXPECT_EQ(A::sprintf(buf.data(), v), static_cast<int>(want.size()));
  EXPECT_EQ(std::string(buf.data()), want);
  int digits = static_cast<int>(std::to_string(S - 1).size());
  int size = pick.chance(50) ? 2 * digits + 2 + pick.uniform(0, 3) : pick.uniform(2 * digits + 2, 200);
  EXPECT_EQ(chunked_text(v, size), want) << "chunks of " << size;
  EXPECT_EQ(capture_stdout([&] { A::printf(v); }), want);
  EXPECT_EQ(capture_stdout([&] { A::hex_printf(v); }), runs_text(m, true));
  std::string hex;
  for (unsigned char c : data_bytes(m, A::bytes)) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  EXPECT_EQ(capture_stdout([&] { A::printf_hex(v); }), hex);
}

template <class F>
void for_stretch(int start, int count, int storage, F f) {
  for (int b = std::max(start, 0); b < start + count && b < storage; ++b) f(b);
}

TYPED_TEST(Fixed, MatchesModelUnderRandomOperations) {
  using T = TypeParam;
  using A = api<T>;
  const int S = A::storage_bits;
  unsigned seed = static_cast<unsigned>(std::hash<std::string>{}(A::name));
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  Picker pick(seed, S, A::numbits);
  Value<T> vals[3];
  for (auto &x : vals) ASSERT_NE(x.v, nullptr);
  // The largest types take fewer steps; their operations cost the most.
  const int steps = S <= 8192 ? 400 : S <= 32768 ? 100 : 16;
  const int text_every = S <= 32768 ? 1 : 4;

  for (int step = 0; step < steps; ++step) {
    Value<T> &x = vals[pick.uniform(0, 2)];
    const Value<T> &y = vals[pick.uniform(0, 2)];  // may be x itself
    const Value<T> &z = vals[pick.uniform(0, 2)];
    // Only x changes, and only at the end of the step: y and z may be x.
    Model xm = x.model;
    const Model &ym = y.model, &zm = z.model;
    int op = pick.uniform(0, 23);
    SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op);
    auto [start, count] = pick.stretch();
    auto in_stretch = [&](int b) { return b >= start && b < start + count; };
    switch (op) {
      case 0:
      case 1: {
        int b = pick.bit();
        A::set_bit(x.v, b);
        xm.insert(b);
        break;
      }
      case 2: {
        int b = pick.uniform(0, 3) == 0 && !xm.empty() ? *xm.begin() : pick.bit();
        A::clear_bit(x.v, b);
        xm.erase(b);
        break;
      }
      case 3: {
        int value = pick.uniform(0, 2) == 0 ? 0 : pick.uniform(1, 9);
        A::set_range_value(x.v, start, count, value);
        for_stretch(start, count, S, [&](int b) { value ? (void)xm.insert(b) : (void)xm.erase(b); });
        break;
      }
      case 4:
        A::set_range(x.v, start, count);
        for_stretch(start, count, S, [&](int b) { xm.insert(b); });
        break;
      case 5:
        A::clear_range(x.v, start, count);
        for_stretch(start, count, S, [&](int b) { xm.erase(b); });
        break;
      case 6:
        if (pick.chance(50)) {
          A::fill(x.v);
          xm = complement({}, S);
        } else {
          A::clear(x.v);
          xm.clear();
        }
        break;
      case 7:
        A::unite(x.v, y.v);
        xm.insert(ym.begin(), ym.end());
        break;
      case 8:
        A::intersection(x.v, y.v);
        std::erase_if(xm, [&](int b) { return !ym.count(b); });
        break;
      case 9:
        A::subtract(x.v, y.v);
        std::erase_if(xm, [&](int b) { return ym.count(b) != 0; });
        break;
      case 10:
        A::revert(x.v);
        xm = complement(xm, S);
        break;
      case 11: {
        A::exclusive_or(x.v, y.v, z.v);
        Model r;
        for (int b : ym)
          if (!zm.count(b)) r.insert(b);
        for (int b : zm)
          if (!ym.count(b)) r.insert(b);
        xm = r;
        break;
      }
      case 12: {
        // Where the mask is set, x takes y's bit; elsewhere it keeps its own.
        A::maskcopy(x.v, y.v, z.v);
        Model r;
        for (int b : xm)
          if (!zm.count(b)) r.insert(b);
        for (int b : ym)
          if (zm.count(b)) r.insert(b);
        xm = r;
        break;
      }
      case 13:
        A::maskintersect(x.v, y.v, z.v);
        std::erase_if(xm, [&](int b) { return zm.count(b) && !ym.count(b); });
        break;
      case 14:
        A::maskunion(x.v, y.v, z.v);
        for (int b : ym)
          if (zm.count(b)) xm.insert(b);
        break;
      case 15:
        A::masksubtract(x.v, y.v, z.v);
        std::erase_if(xm, [&](int b) { return zm.count(b) && ym.count(b); });
        break;
      case 16:
        A::maskrevert(x.v, y.v);
        for (int b : ym) xm.count(b) ? (void)xm.erase(b) : (void)xm.insert(b);
        break;
      case 17:
        A::copy(x.v, y.v);
        xm = ym;
        break;
      case 18:
        A::union_range(x.v, y.v, start, count);
        for (int b : ym)
          if (in_stretch(b)) xm.insert(b);
        break;
      case 19:
        A::intersection_range(x.v, y.v, start, count);
        std::erase_if(xm, [&](int b) { return in_stretch(b) && !ym.count(b); });
        break;
      case 20:
        A::subtract_range(x.v, y.v, start, count);
        std::erase_if(xm, [&](int b) { return in_stretch(b) && ym.count(b); });
        break;
      case 21:
        A::revert_range(x.v, start, count);
        for_stretch(start, count, S, [&](int b) { xm.count(b) ? (void)xm.erase(b) : (void)xm.insert(b); });
        break;
      case 22: {
        // Byte arrays are least significant bit first; a short array loads a
        // prefix, a long one is read only up to the type's bytes.
        int len = pick.uniform(0, A::bytes + 3);
        std::vector<unsigned char> in(len);
        for (auto &c : in) c = static_cast<unsigned char>(pick.chance(30) ? 0 : pick.uniform(0, 255));
        A::from_bitarray(x.v, in.data(), len);
        xm.clear();
        for (int i = 0; i < std::min(len, A::bytes); ++i)
          for (int k = 0; k < 8; ++k)
            if (in[i] & (1 << k)) xm.insert(8 * i + k);
        break;
      }
      default:
        load_random(x, pick);
        xm = x.model;
        break;
    }
    x.model = xm;

    // The tests between the three values.
    for (const Value<T> &p : vals)
      for (const Value<T> &q : vals) {
        std::size_t common = common_bits(p.model, q.model);
        EXPECT_EQ(A::intersects(p.v, q.v), common == 0 ? 0 : 1);
        EXPECT_EQ(A::subset(p.v, q.v), common == p.model.size() ? 1 : 0);
        EXPECT_EQ(A::equal(p.v, q.v), p.model == q.model ? 1 : 0);
        EXPECT_EQ(A::maskequal(p.v, q.v, z.v), agree_under(p.model, q.model, z.model) ? 1 : 0);
      }
    ASSERT_NO_FATAL_FAILURE(expect_queries(x, pick, step % text_every == 0));
    if (::testing::Test::HasFailure()) break;
  }
}

TYPED_TEST(Fixed, LifeCycleAndLayout) {
  using T = TypeParam;
  using A = api<T>;
  EXPECT_EQ(static_cast<int>(sizeof(T)), A::value_size);

  // init works on caller storage of exactly the value size and touches
  // nothing around it; it stores the data byte count in the header word.
  std::vector<unsigned char> storage(A::value_size + 16, 0xEE);
  T *v = reinterpret_cast<T *>(storage.data() + 8);
  EXPECT_EQ(A::init(v), v);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(storage[i], 0xEE);
  for (int i = 8 + A::value_size; i < A::value_size + 16; ++i) EXPECT_EQ(storage[i], 0xEE);
  if (A::header != 0) {
    uint32_t word;
    std::memcpy(&word, v, 4);
    EXPECT_EQ(word, static_cast<uint32_t>(A::bytes));
  }
  for (int i = 0; i < A::bytes; ++i) EXPECT_EQ(storage[8 + A::header + i], 0);
  EXPECT_EQ(A::get_numbits(v), A::numbits);

  // A value at an odd address works like any other.
  std::vector<unsigned char> odd(A::value_size + 1);
  T *w = reinterpret_cast<T *>(odd.data() + 1);
  A::init(w);
  A::set_bit(w, A::storage_bits - 1);
  A::set_bit(w, 0);
  EXPECT_EQ(A::find_prev_bit(w, A::storage_bits - 2), 0);
  EXPECT_EQ(A::bitcount(w), 2);

  // new gives a cleared value; no operation but init reads or writes the
  // header word, so values whose headers differ still compare equal.
  T *h = A::make();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(A::first_bit(h), -1);
  EXPECT_EQ(A::equal(h, v), 1);
  if (A::header != 0) {
    uint32_t other = 12345;
    std::memcpy(h, &other, 4);
    A::fill(h);
    A::copy(v, h);
    A::revert_range(h, 0, 3);
    A::union_range(v, h, 0, A::storage_bits);
    uint32_t word;
    std::memcpy(&word, v, 4);
    EXPECT_EQ(word, static_cast<uint32_t>(A::bytes)) << "copy or a ranged operation wrote the header";
    std::memcpy(&word, h, 4);
    EXPECT_EQ(word, other);
    A::fill(h);
    EXPECT_EQ(A::equal(h, v), 1);
  }
  A::destroy(h);
}

TYPED_TEST(Fixed, WholeStorageEdges) {
  using T = TypeParam;
  using A = api<T>;
  const int S = A::storage_bits;
  Value<T> x, y;
  A::fill(x.v);
  EXPECT_EQ(A::bitcount(x.v), S);
  EXPECT_EQ(A::first_free_bit(x.v), -1);
  EXPECT_EQ(A::find_bit(x.v, S), -1) << "a search from the end finds nothing";
  EXPECT_EQ(A::find_bit(x.v, S - 1), S - 1);
  EXPECT_EQ(A::find_prev_bit(x.v, -1), -1);
  EXPECT_EQ(A::nth_bit(x.v, S), -1);
  EXPECT_EQ(A::nth_bit(x.v, -1), -1);
  EXPECT_EQ(A::nth_bit(x.v, S - 1), S - 1);
  // The listing of a full value covers every storage bit.
  std::vector<char> buf(64);
  A::sprintf(buf.data(), x.v);
  EXPECT_EQ(std::string(buf.data()), "0-" + std::to_string(S - 1));
  // Run iteration ends at the reported size.
  bmp_range cur = {1, 0};
  ASSERT_EQ(A::next_range(x.v, &cur), 0);
  EXPECT_EQ(cur.start, 0);
  EXPECT_EQ(cur.end, A::numbits - 1);
  EXPECT_EQ(A::next_range(x.v, &cur), -1);
  EXPECT_EQ(cur.end, A::numbits - 1) << "the cursor stays on the last run";

  // An empty value: the iterator leaves {-1, 0}; the texts are empty.
  cur = {1, 0};
  EXPECT_EQ(A::next_range(y.v, &cur), -1);
  EXPECT_EQ(cur.start, -1);
  EXPECT_EQ(cur.end, 0);
  EXPECT_EQ(A::sprintf(buf.data(), y.v), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(capture_stdout([&] { A::printf(y.v); }), "");
  EXPECT_EQ(capture_stdout([&] { A::hex_printf(y.v); }), "");

  // The ranged operations over the whole storage equal the whole-value ones;
  // a count below 1 changes nothing.
  for (int i = 0; i < S; i += 3) A::set_bit(y.v, i);
  Value<T> whole, ranged;
  A::copy(whole.v, x.v);
  A::clear_range(whole.v, 5, 9);
  A::copy(ranged.v, whole.v);
  A::subtract(whole.v, y.v);
  A::subtract_range(ranged.v, y.v, 0, S);
  EXPECT_EQ(A::equal(whole.v, ranged.v), 1);
  A::revert(whole.v);
  A::revert_range(ranged.v, 0, S);
  EXPECT_EQ(A::equal(whole.v, ranged.v), 1);
  A::union_range(ranged.v, x.v, 7, 0);
  A::intersection_range(ranged.v, y.v, 7, -5);
  A::revert_range(ranged.v, 0, 0);
  EXPECT_EQ(A::equal(whole.v, ranged.v), 1);
  // With itself as the source, union changes nothing and subtract clears.
  A::union_range(ranged.v, ranged.v, 3, 50);
  EXPECT_EQ(A::equal(whole.v, ranged.v), 1);
  A::subtract_range(ranged.v, ranged.v, 3, 29);
  A::clear_range(whole.v, 3, 29);
  EXPECT_EQ(A::equal(whole.v, ranged.v), 1);

  // Every call of the chunked writer makes progress with a buffer of
  // 2 d + 2 bytes, d being the digits of the highest storage bit.
  Value<T> pairs;
  for (int i = 0; i < S; ++i)
    if (i % 3 != 2) A::set_bit(pairs.v, i);
  int digits = static_cast<int>(std::to_string(S - 1).size());
  std::string whole_text(static_cast<std::size_t>(16) * S, 0);
  whole_text.resize(A::sprintf(whole_text.data(), pairs.v));
  EXPECT_EQ(chunked_text(pairs.v, 2 * digits + 2), whole_text);
}

// --- The exact cases --------------------------------------------------------

TEST(FixedBmp16, ReportsSixteenBitsButHoldsThirtyTwo) {
  bmp16 v;
  bmp16_init(&v);
  EXPECT_EQ(bmp16_numbits(&v), 16);
  EXPECT_EQ(sizeof(bmp16), 8u);
  bmp16_set_bit(&v, 20);
  EXPECT_EQ(bmp16_is_bit_set(&v, 20), 1);
  EXPECT_EQ(bmp16_bitcount(&v), 1);
  unsigned char bytes[4];
  bmp16_to_bitarray(&v, bytes, 4);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0x10);
  EXPECT_EQ(bytes[3], 0);

  bmp16_fill(&v);
  EXPECT_EQ(bmp16_bitcount(&v), 32);
  EXPECT_EQ(bmp16_first_free_bit(&v), -1);
  char text[16];
  bmp16_sprintf(text, &v);
  EXPECT_STREQ(text, "0-31");
  bmp_range cur = {1, 0};
  ASSERT_EQ(bmp16_next_range(&v, &cur), 0);
  EXPECT_EQ(cur.start, 0);
  EXPECT_EQ(cur.end, 15);
  EXPECT_EQ(bmp16_next_range(&v, &cur), -1);

  // Bits 0 to 15 set, storage bits 16 to 31 clear: the clear bits are found
  // by the searches but no clear run starts below 16.
  bmp16_clear(&v);
  bmp16_set_range(&v, 0, 16);
  EXPECT_EQ(bmp16_first_free_bit(&v), 16);
  cur = {1, 0};
  EXPECT_EQ(bmp16_next_free_range(&v, &cur), -1);
  EXPECT_EQ(cur.start, 16);
  EXPECT_EQ(cur.end, 0);

  // A run may run on past bit 15 into the storage bits.
  bmp16_clear(&v);
  bmp16_set_range(&v, 10, 10);
  cur = {1, 0};
  ASSERT_EQ(bmp16_next_range(&v, &cur), 0);
  EXPECT_EQ(cur.start, 10);
  EXPECT_EQ(cur.end, 19);
  EXPECT_EQ(bmp16_next_range(&v, &cur), -1);

  // Ranged operations reach all 32 storage bits and keep those outside.
  bmp16_clear(&v);
  bmp16_set_bit(&v, 25);
  bmp16_revert_range(&v, 0, 16);
  bmp16_sprintf(text, &v);
  EXPECT_STREQ(text, "0-15,25");
  bmp16_revert_range(&v, 0, 32);
  bmp16_sprintf(text, &v);
  EXPECT_STREQ(text, "16-24,26-31");
}

TEST(FixedSubbmp, IsABareBlockOfSixtyFourBytes) {
  EXPECT_EQ(sizeof(subbmp), 64u);
  // Exactly 64 bytes from malloc: under the address sanitizer any access to
  // a header word or past the block would be caught.
  subbmp *a = static_cast<subbmp *>(std::malloc(64));
  subbmp *b = subbmp_new();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 0xFF, 64);
  EXPECT_EQ(subbmp_init(a), a);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(reinterpret_cast<unsigned char *>(a)[i], 0) << i;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(reinterpret_cast<unsigned char *>(b)[i], 0) << i;
  subbmp_set_bit(a, 0);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(a)[0], 0x80) << "bit 0 is the first byte's top bit";
  subbmp_fill(b);
  subbmp_set_range(a, 500, 12);
  subbmp_intersection_range(b, a, 10, 502);
  char text[64];
  subbmp_sprintf(text, b);
  EXPECT_STREQ(text, "0-9,500-511");
  subbmp_delete(b);
  std::free(a);
}

TEST(FixedBmp1024, InitialisedValueIsABitset) {
  unsigned char storage[132];
  bmp1024 *v = bmp1024_init(reinterpret_cast<bmp1024 *>(storage));
  EXPECT_EQ(reinterpret_cast<unsigned char *>(v), storage);
  uint32_t word;
  std::memcpy(&word, storage, 4);
  EXPECT_EQ(word, 128u);
  bmp1024_set_bit(v, 700);
  const bitset *bs = reinterpret_cast<const bitset *>(storage);
  EXPECT_EQ(bitset_numbits(bs), 1024u);
  EXPECT_EQ(bitset_first_bit(bs), 700);
}

TEST(FixedSearch, Edges) {
  bmp1024 v;
  bmp1024_init(&v);
  bmp1024_set_bit(&v, 32);
  EXPECT_EQ(bmp1024_find_bit(&v, 33), -1);
  EXPECT_EQ(bmp1024_find_bit(&v, 1024), -1);
  EXPECT_EQ(bmp1024_find_bit(&v, 5000), -1);
  bmp1024_set_bit(&v, 1023);
  EXPECT_EQ(bmp1024_find_bit(&v, 1023), 1023);
  bmp1024_clear(&v);
  bmp1024_set_bit(&v, 0);
  EXPECT_EQ(bmp1024_find_prev_bit(&v, 0), 0);
  EXPECT_EQ(bmp1024_find_prev_bit(&v, -1), -1);
  bmp1024_clear(&v);
  bmp1024_set_bit(&v, 41);
  bmp1024_set_bit(&v, 7);
  EXPECT_EQ(bmp1024_find_prev_bit(&v, 40), 7);
  EXPECT_EQ(bmp1024_nth_bit(&v, 0), bmp1024_first_bit(&v));
  EXPECT_EQ(bmp1024_nth_bit(&v, 2), -1);
  EXPECT_EQ(bmp1024_nth_free_bit(&v, 7), 8);
  EXPECT_EQ(bmp1024_next_bit(&v, 2147483647), -1) << "INT_MAX has no successor";

  bmp64 r;
  bmp64_init(&r);
  bmp64_set_range(&r, 0, 3);
  bmp64_set_bit(&r, 5);
  bmp64_set_bit(&r, 62);
  bmp_range cur = {1, 0};
  std::vector<std::pair<int, int>> runs;
  while (bmp64_next_range(&r, &cur) == 0) runs.emplace_back(cur.start, cur.end);
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 2}, {5, 5}, {62, 62}}));
  // A cursor filled by hand resumes after the bit that ended its run.
  bmp64_set_bit(&r, 6);
  bmp64_set_bit(&r, 7);
  cur = {0, 5};
  ASSERT_EQ(bmp64_next_range(&r, &cur), 0);
  EXPECT_EQ(cur.start, 7);
  EXPECT_EQ(cur.end, 7);
  // The cursor's end is read as a signed number: a negative end does not
  // end the iteration but starts the search at end + 2.
  cur = {-3, -1};
  ASSERT_EQ(bmp64_next_range(&r, &cur), 0);
  EXPECT_EQ(cur.start, 1);
  EXPECT_EQ(cur.end, 2);

  // is_range_free: the start is exclusive, the end inclusive.
  bmp64_clear(&r);
  bmp64_set_bit(&r, 0);
  bmp64_set_bit(&r, 5);
  struct {
    bmp_range q;
    int free;
  } cases[] = {{{-1, 5}, 0}, {{0, 4}, 1}, {{0, 5}, 0}, {{5, 5}, 1}, {{-1, -1}, 1}, {{1, 63}, 0}, {{5, 63}, 1}};
  for (auto &c : cases) EXPECT_EQ(bmp64_is_range_free(&r, &c.q), c.free) << c.q.start << ".." << c.q.end;
}

TEST(FixedText, ExactTexts) {
  bmp64 v;
  bmp64_init(&v);
  for (int b : {0, 1, 2, 16}) bmp64_set_bit(&v, b);
  EXPECT_EQ(capture_stdout([&] { bmp64_hex_printf(&v); }), "0-0x2,0x10");
  EXPECT_EQ(capture_stdout([&] { bmp64_printf(&v); }), "0-2,16");

  bmp32 w;
  bmp32_init(&w);
  bmp32_set_bit(&w, 0);
  EXPECT_EQ(capture_stdout([&] { bmp32_printf_hex(&w); }), "80000000");
  unsigned char bytes[] = {0x00, 0xF0, 0x08, 0x01};  // least significant bit first
  bmp32_from_bitarray(&w, bytes, 4);
  EXPECT_EQ(capture_stdout([&] { bmp32_printf_hex(&w); }), "000f1080");

  // Byte arrays: a long array gets zeros past the data, a short one loads a prefix.
  bmp64_fill(&v);
  unsigned char out[12];
  std::memset(out, 0x55, sizeof out);
  bmp64_to_bitarray(&v, out, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], i < 8 ? 0xFF : 0) << i;
  unsigned char in[] = {0x01, 0x80, 0x0F};
  bmp64_from_bitarray(&v, in, 3);
  char text[64];
  bmp64_sprintf(text, &v);
  EXPECT_STREQ(text, "0,15-19");
}

TEST(FixedText, ChunkedWriterProtocol) {
  bmp64 v;
  bmp64_init(&v);
  for (int b : {0, 1, 2, 3, 5, 7, 9, 10, 11, 12}) bmp64_set_bit(&v, b);
  char buf[16];
  char done = 7;
  EXPECT_EQ(bmp64_snprintf(buf, 8, &v, 1, &done), 7);
  EXPECT_STREQ(buf, "0-3,5,7");
  EXPECT_EQ(done, 0);
  EXPECT_EQ(printf_curr_idx, 7);
  EXPECT_EQ(bmp64_snprintf(buf, 8, &v, 0, &done), 4);
  EXPECT_STREQ(buf, "9-12");
  EXPECT_EQ(done, 1);
  EXPECT_EQ(printf_curr_idx, 0);

  // A buffer of one byte makes no progress and leaves the cursor.
  printf_curr_idx = 3;
  EXPECT_EQ(bmp64_snprintf(buf, 1, &v, 0, &done), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(printf_curr_idx, 3);
  bmp64 empty;
  bmp64_init(&empty);
  EXPECT_EQ(bmp64_snprintf(buf, 1, &empty, 1, &done), 0);
  EXPECT_EQ(done, 1);

  // A size below 1 leaves no room for anything: nothing is written.
  for (int size : {0, -1, -100}) {
    std::memset(buf, '#', sizeof buf);
    done = 7;
    printf_curr_idx = 3;
    EXPECT_EQ(bmp64_snprintf(buf, size, &v, 1, &done), 0) << size;
    EXPECT_EQ(buf[0], '#') << size;
    EXPECT_EQ(done, 0) << size;
    EXPECT_EQ(printf_curr_idx, 3) << size;
  }

  // Without a restart while the cursor is 0, the listing starts above bit 0.
  printf_curr_idx = 0;
  EXPECT_EQ(bmp64_snprintf(buf, 16, &v, 0, &done), 12);
  EXPECT_STREQ(buf, "1-3,5,7,9-12");
}

TEST(FixedText, OneCursorServesEveryType) {
  bmp64 a;
  bmp64_init(&a);
  for (int b : {1, 3, 5, 7, 9}) bmp64_set_bit(&a, b);
  subbmp s;
  subbmp_init(&s);
  subbmp_set_bit(&s, 4);
  subbmp_set_bit(&s, 6);
  char buf[8];
  char done;
  EXPECT_EQ(bmp64_snprintf(buf, 4, &a, 1, &done), 3);
  EXPECT_STREQ(buf, "1,3");
  // A second listing that stops part way leaves the cursor on its last bit.
  EXPECT_EQ(subbmp_snprintf(buf, 2, &s, 1, &done), 1);
  EXPECT_STREQ(buf, "4");
  EXPECT_EQ(printf_curr_idx, 4);
  EXPECT_EQ(bmp64_snprintf(buf, 8, &a, 0, &done), 5);
  EXPECT_STREQ(buf, "5,7,9");
  EXPECT_EQ(done, 1);
  // One that finishes puts it back to 0, so the first listing restarts after bit 0.
  EXPECT_EQ(bmp64_snprintf(buf, 4, &a, 1, &done), 3);
  EXPECT_EQ(subbmp_snprintf(buf, 8, &s, 1, &done), 3);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(bmp64_snprintf(buf, 8, &a, 0, &done), 7);
  EXPECT_STREQ(buf, "1,3,5,7");
  // The bitset's own chunked writer keeps a cursor of its own.
  bitset *bs = bitset_create(64);
  ASSERT_NE(bs, nullptr);
  bitset_set_bit(bs, 40);
  bitset_set_bit(bs, 50);
  printf_curr_idx = 5;
  EXPECT_EQ(bitset_snprintf(buf, 3, bs, 1, &done), 2);
  EXPECT_EQ(printf_curr_idx, 5);
  std::free(bs);
}

// The longest listings of the two largest types, bit pairs with single
// clear bits between them, run to more than four bytes per bit; printf
// prints them whole.
template <class T>
void expect_longest_listing_printed() {
  using A = api<T>;
  Value<T> x;
  for (int i = 0; i < A::storage_bits; ++i)
    if (i % 3 != 2) {
      A::set_bit(x.v, i);
      x.model.insert(x.model.end(), i);
    }
  std::string text(static_cast<std::size_t>(6) * A::storage_bits, 0);
  text.resize(A::sprintf(text.data(), x.v));
  EXPECT_GT(text.size(), 4u * A::storage_bits);
  EXPECT_EQ(text, runs_text(x.model));
  EXPECT_EQ(capture_stdout([&] { A::printf(x.v); }), text);
  EXPECT_EQ(capture_stdout([&] { A::hex_printf(x.v); }), runs_text(x.model, true));
}

TEST(FixedText, LongestListingsPrintedWhole) {
  expect_longest_listing_printed<bmp262144>();
  expect_longest_listing_printed<bmp524288>();
}

}  // namespace
