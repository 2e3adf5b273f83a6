// boost::dynamic_bitset, sized to the universe.
#include <boost/dynamic_bitset.hpp>
#include <cstring>

#include "harness.hpp"

namespace bench {
namespace {

using Bits = boost::dynamic_bitset<uint64_t>;

// Sparse values are handled through owning pointers: make and copy allocate, and release must
// delete each one once.
struct Boost {
  static constexpr const char *name = "boost";
  using V = Bits *;
  static V make(uint32_t universe) { return new Bits(universe); }
  // Needs x < universe, since set does not grow the bitset; the universe is the largest member
  // plus one.
  static void add(V v, uint32_t x) { v->set(x); }
  static void remove(V v, uint32_t x) { v->reset(x); }
  // The size test comes first because test requires an index in range; a larger x counts as
  // absent.
  static bool contains(V v, uint32_t x) { return x < v->size() && v->test(x); }
  template <class F>
  static void for_each(V v, F f) {
    // find_next searches strictly after i, so no bit repeats, and an empty set gives npos at once.
    for (auto i = v->find_first(); i != Bits::npos; i = v->find_next(i)) f(static_cast<uint32_t>(i));
  }
  static uint64_t count(V v) { return v->count(); }
  static V copy(V v) { return new Bits(*v); }
  // Both operands must have equal sizes, which holds for values made with one universe.
  static void unite(V d, V s) { *d |= *s; }
  static void intersect(V d, V s) { *d &= *s; }
  static void release(V v) { delete v; }
};

}  // namespace

void register_boost_sparse(const Data &d, const Reference &ref) { register_sparse<Boost>(d, ref); }

namespace {

struct BoostDense {
  static constexpr const char *name = "boost";
  using V = Bits;
  static V make() { return V(dense_bits); }
  static void add(V &v, uint32_t x) { v.set(x); }
  static void unite(V &d, V &s) { d |= s; }
  static std::size_t count(V &v) { return v.count(); }
  template <class F>
  static void for_each(V &v, F f) {
    for (auto i = v.find_first(); i != Bits::npos; i = v.find_next(i)) f(static_cast<uint32_t>(i));
  }
  static int64_t find_first(V &v) {
    const auto i = v.find_first();
    // npos is the largest size_type value, so an empty bitset is mapped to -1 explicitly.
    return i == Bits::npos ? -1 : static_cast<int64_t>(i);
  }
  static void release(V &) {}
};

}  // namespace

DenseSummary register_boost_dense(const DenseInput &in) { return register_dense<BoostDense>(in); }

// The memory-bandwidth limit for a union: copying the same 64 KiB.
void register_memcpy_dense() {
  // Static because the lambda runs after this function has returned and uses both buffers without
  // capturing them.
  static std::vector<unsigned char> a(dense_bits / 8), b(dense_bits / 8, 0x5A);
  add_bench("bmp524288 union", "memcpy", 1, [](benchmark::State &st) {
    for (auto _ : st) {
      std::memcpy(a.data(), b.data(), a.size());
      benchmark::ClobberMemory();
    }
  });
}

}  // namespace bench
