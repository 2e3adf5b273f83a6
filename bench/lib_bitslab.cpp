// bitslab, through its exported C API as a program calls it.
#include <bitslab/bitslab.h>

#include "harness.hpp"

namespace bench {
namespace {

// One adapter per specialised sparse type the data may need.
#define BITSLAB_SPARSE_ADAPTER(T)                                                                  \
  struct Ours_##T {                                                                                \
    static constexpr const char *name = "bitslab";                                                 \
    using V = T *;                                                                                 \
    static V make(uint32_t) { return T##_new(); }                                                  \
    static void add(V v, uint32_t x) { T##_set_bit(v, static_cast<int>(x)); }                      \
    static void remove(V v, uint32_t x) { T##_clear_bit(v, static_cast<int>(x)); }                 \
    static bool contains(V v, uint32_t x) { return T##_is_bit_set(v, static_cast<int>(x)) == 1; }  \
    template <class F>                                                                             \
    static void for_each(V v, F f) {                                                               \
      for (int b = T##_first_bit(v); b != -1; b = T##_next_bit(v, b)) f(static_cast<uint32_t>(b)); \
    }                                                                                              \
    static uint64_t count(V v) { return static_cast<uint64_t>(T##_bitcount(v)); }                  \
    static V copy(V v) {                                                                           \
      V c = T##_new();                                                                             \
      T##_copy(c, v);                                                                              \
      return c;                                                                                    \
    }                                                                                              \
    static void unite(V d, V s) { T##_union(d, s); }                                               \
    static void intersect(V d, V s) { T##_intersection(d, s); }                                    \
    static void release(V v) { T##_delete(v); }                                                    \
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
  std::printf("%s: %zu sets, %zu members, universe %u; bitslab type %s\n", d.name.c_str(), d.sets.size(), d.members,
              d.universe, type);
}

namespace {

struct OursDense {
  static constexpr const char *name = "bitslab";
  using V = bmp524288 *;
  static V make() {
    V v = bmp524288_new();
    if (v == nullptr) fail("out of memory");
    return v;
  }
  static void add(V &v, uint32_t x) { bmp524288_set_bit(v, static_cast<int>(x)); }
  static void unite(V &d, V &s) { bmp524288_union(d, s); }
  static int count(V &v) { return bmp524288_bitcount(v); }
  template <class F>
  static void for_each(V &v, F f) {
    for (int i = bmp524288_first_bit(v); i != -1; i = bmp524288_next_bit(v, i)) f(static_cast<uint32_t>(i));
  }
  static int64_t find_first(V &v) { return bmp524288_find_bit(v, 0); }
  static void release(V &v) { bmp524288_delete(v); }
};

}  // namespace

DenseSummary register_bitslab_dense(const DenseInput &in) { return register_dense<OursDense>(in); }

}  // namespace bench
