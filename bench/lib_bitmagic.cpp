// BitMagic.
#include <bm/bm.h>

#include "harness.hpp"

namespace bench {
namespace {

struct Magic {
  static constexpr const char *name = "bitmagic";
  using V = bm::bvector<> *;
  static V make(uint32_t) { return new bm::bvector<>(bm::BM_GAP); }
  static void add(V v, uint32_t x) { v->set_bit_no_check(x); }
  static void remove(V v, uint32_t x) { v->clear_bit_no_check(x); }
  static bool contains(V v, uint32_t x) { return v->test(x); }
  template <class F>
  static void for_each(V v, F f) {
    for (auto en = v->first(); en.valid(); ++en) f(*en);
  }
  static uint64_t count(V v) { return v->count(); }
  static V copy(V v) { return new bm::bvector<>(*v); }
  static void unite(V d, V s) { *d |= *s; }
  static void intersect(V d, V s) { *d &= *s; }
  static void release(V v) { delete v; }
};

}  // namespace

void register_bitmagic_sparse(const Data &d, const Reference &ref) { register_sparse<Magic>(d, ref); }

DenseSummary register_bitmagic_dense(const DenseInput &in) {
  static bm::bvector<> a, b, last;
  for (uint32_t x : in.a) a.set(x);
  for (uint32_t x : in.b) b.set(x);
  last.set(dense_bits - 1);
  DenseSummary s;
  s.count_b = b.count();
  bm::bvector<> u = a | b;
  s.union_count = u.count();
  for (auto en = u.first(); en.valid(); ++en) s.union_fingerprint = fingerprint_step(s.union_fingerprint, *en);
  bm::id_t pos = 0;
  s.find_last = last.find(pos) ? static_cast<int64_t>(pos) : -1;
  add_bench("bmp524288 union", "bitmagic", 1, [](benchmark::State &st) {
    for (auto _ : st) {
      a |= b;
      benchmark::ClobberMemory();
    }
  });
  add_bench("bmp524288 bitcount", "bitmagic", 1, [](benchmark::State &st) {
    for (auto _ : st) benchmark::DoNotOptimize(b.count());
  });
  add_bench("bmp524288 find_bit (last bit only)", "bitmagic", 1, [](benchmark::State &st) {
    for (auto _ : st) {
      bm::id_t p = 0;
      benchmark::DoNotOptimize(last.find(p));
      benchmark::DoNotOptimize(p);
    }
  });
  return s;
}

}  // namespace bench
