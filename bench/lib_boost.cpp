// boost::dynamic_bitset, sized to the universe.
#include <boost/dynamic_bitset.hpp>
#include <cstring>

#include "harness.hpp"

namespace bench {
namespace {

using Bits = boost::dynamic_bitset<uint64_t>;

struct Boost {
  static constexpr const char *name = "boost";
  using V = Bits *;
  static V make(uint32_t universe) { return new Bits(universe); }
  static void add(V v, uint32_t x) { v->set(x); }
  static void remove(V v, uint32_t x) { v->reset(x); }
  static bool contains(V v, uint32_t x) { return x < v->size() && v->test(x); }
  template <class F>
  static void for_each(V v, F f) {
    for (auto i = v->find_first(); i != Bits::npos; i = v->find_next(i)) f(static_cast<uint32_t>(i));
  }
  static uint64_t count(V v) { return v->count(); }
  static V copy(V v) { return new Bits(*v); }
  static void unite(V d, V s) { *d |= *s; }
  static void intersect(V d, V s) { *d &= *s; }
  static void release(V v) { delete v; }
};

}  // namespace

void register_boost_sparse(const Data &d, const Reference &ref) { register_sparse<Boost>(d, ref); }

DenseSummary register_boost_dense(const DenseInput &in) {
  static Bits a(dense_bits), b(dense_bits), last(dense_bits);
  for (uint32_t x : in.a) a.set(x);
  for (uint32_t x : in.b) b.set(x);
  last.set(dense_bits - 1);
  DenseSummary s;
  s.count_b = b.count();
  Bits u = a | b;
  s.union_count = u.count();
  for (auto i = u.find_first(); i != Bits::npos; i = u.find_next(i))
    s.union_fingerprint = fingerprint_step(s.union_fingerprint, static_cast<uint32_t>(i));
  s.find_last = static_cast<int64_t>(last.find_first());
  add_bench("bmp524288 union", "boost", 1, [](benchmark::State &st) {
    for (auto _ : st) {
      a |= b;
      benchmark::ClobberMemory();
    }
  });
  add_bench("bmp524288 bitcount", "boost", 1, [](benchmark::State &st) {
    for (auto _ : st) benchmark::DoNotOptimize(b.count());
  });
  add_bench("bmp524288 find_bit (last bit only)", "boost", 1, [](benchmark::State &st) {
    for (auto _ : st) benchmark::DoNotOptimize(last.find_first());
  });
  return s;
}

// The memory-bandwidth limit for a union: copying the same 64 KiB.
void register_memcpy_dense() {
  static std::vector<unsigned char> a(dense_bits / 8), b(dense_bits / 8, 0x5A);
  add_bench("bmp524288 union", "memcpy", 1, [](benchmark::State &st) {
    for (auto _ : st) {
      std::memcpy(a.data(), b.data(), a.size());
      benchmark::ClobberMemory();
    }
  });
}

}  // namespace bench
