// bitslab, through its exported C API as a program calls it.
#include <bitslab/bitslab.h>

#include "harness.hpp"

namespace bench {
namespace {

// One adapter per specialised sparse type the data may need.
#define BITSLAB_SPARSE_ADAPTER(T)                                                                 \
  struct Ours_##T {                                                                               \
    static constexpr const char *name = "bitslab";                                                \
    using V = T *;                                                                                \
    static V make(uint32_t) { return T##_new(); }                                                 \
    static void add(V v, uint32_t x) { T##_set_bit(v, static_cast<int>(x)); }                    \
    static void remove(V v, uint32_t x) { T##_clear_bit(v, static_cast<int>(x)); }               \
    static bool contains(V v, uint32_t x) { return T##_is_bit_set(v, static_cast<int>(x)) == 1; } \
    template <class F>                                                                            \
    static void for_each(V v, F f) {                                                              \
      for (int b = T##_first_bit(v); b != -1; b = T##_next_bit(v, b)) f(static_cast<uint32_t>(b)); \
    }                                                                                             \
    static uint64_t count(V v) { return static_cast<uint64_t>(T##_bitcount(v)); }                 \
    static V copy(V v) {                                                                          \
      V c = T##_new();                                                                            \
      T##_copy(c, v);                                                                             \
      return c;                                                                                   \
    }                                                                                             \
    static void unite(V d, V s) { T##_union(d, s); }                                              \
    static void intersect(V d, V s) { T##_intersection(d, s); }                                   \
    static void release(V v) { T##_delete(v); }                                                   \
  };
BITSLAB_SPARSE_ADAPTER(sparse262144)
BITSLAB_SPARSE_ADAPTER(sparse1048576)
BITSLAB_SPARSE_ADAPTER(vni_sbmp)
#undef BITSLAB_SPARSE_ADAPTER

}  // namespace

// The smallest specialised sparse type that holds the universe.
void register_bitslab_sparse(const Data &d, const Reference &ref) {
  const char *type;
  if (d.universe <= 262144) {
    type = "sparse262144";
    register_sparse<Ours_sparse262144>(d, ref);
  } else if (d.universe <= 1048576) {
    type = "sparse1048576";
    register_sparse<Ours_sparse1048576>(d, ref);
  } else if (d.universe <= 16777216) {
    type = "vni_sbmp";
    register_sparse<Ours_vni_sbmp>(d, ref);
  } else {
    fail("the universe is larger than any specialised sparse type");
  }
  std::printf("%s: %zu sets, %zu members, universe %u; bitslab type %s\n", d.name.c_str(), d.sets.size(),
              d.members, d.universe, type);
}

DenseSummary register_bitslab_dense(const DenseInput &in) {
  static bmp524288 *a = bmp524288_new(), *b = bmp524288_new(), *last = bmp524288_new();
  if (a == nullptr || b == nullptr || last == nullptr) fail("out of memory");
  for (uint32_t x : in.a) bmp524288_set_bit(a, static_cast<int>(x));
  for (uint32_t x : in.b) bmp524288_set_bit(b, static_cast<int>(x));
  bmp524288_set_bit(last, dense_bits - 1);
  DenseSummary s;
  s.count_b = static_cast<uint64_t>(bmp524288_bitcount(b));
  bmp524288 *u = bmp524288_new();
  bmp524288_copy(u, a);
  bmp524288_union(u, b);
  s.union_count = static_cast<uint64_t>(bmp524288_bitcount(u));
  for (int i = bmp524288_first_bit(u); i != -1; i = bmp524288_next_bit(u, i))
    s.union_fingerprint = fingerprint_step(s.union_fingerprint, static_cast<uint32_t>(i));
  bmp524288_delete(u);
  s.find_last = bmp524288_find_bit(last, 0);
  add_bench("bmp524288 union", "bitslab", 1, [](benchmark::State &st) {
    for (auto _ : st) {
      bmp524288_union(a, b);
      benchmark::ClobberMemory();
    }
  });
  add_bench("bmp524288 bitcount", "bitslab", 1, [](benchmark::State &st) {
    for (auto _ : st) benchmark::DoNotOptimize(bmp524288_bitcount(b));
  });
  add_bench("bmp524288 find_bit (last bit only)", "bitslab", 1, [](benchmark::State &st) {
    for (auto _ : st) benchmark::DoNotOptimize(bmp524288_find_bit(last, 0));
  });
  return s;
}

}  // namespace bench
