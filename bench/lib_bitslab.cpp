// bitslab, through its exported C API as a program calls it.
#include <bitslab/bitslab.h>

#include "harness.hpp"

namespace bench {
namespace {

// One adapter per specialised sparse type the data may need, and one for
// its byte images: a lone value's serialized image written through a
// context into a zero-filled buffer, and read back with deserialize_to into
// storage of the value's size, whose second part is then released.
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
  };                                                                                               \
  struct OursImage_##T {                                                                           \
    struct Writer {                                                                                \
      std::unique_ptr<ctxt> c{new ctxt};                                                           \
      Image buf;                                                                                   \
      std::size_t write(T *v) {                                                                    \
        ctxt_serialize_init(c.get(), v, sizeof(T));                                                \
        const uint32_t n = T##_ctxt_peek(c.get(), v);                                              \
        if (buf.size() < n) buf.resize(n);                                                         \
        ctxt_serialize_bind(c.get(), buf.data());                                                  \
        if (ctxt_serialize(c.get()) == nullptr) fail("bitslab cannot write an image");             \
        return n;                                                                                  \
      }                                                                                            \
      const unsigned char *data() const { return buf.data(); }                                     \
    };                                                                                             \
    struct Reader {                                                                                \
      std::vector<T> storage;                                                                      \
      std::size_t used = 0;                                                                        \
      explicit Reader(std::size_t n) : storage(n) {}                                               \
      T *read(std::size_t i, const unsigned char *image) {                                         \
        T *v = T##_deserialize_to(image, &storage[i]);                                             \
        if (v == nullptr) fail("bitslab refuses its own image");                                   \
        used = std::max(used, i + 1);                                                              \
        return v;                                                                                  \
      }                                                                                            \
      void release() {                                                                             \
        for (std::size_t i = 0; i < used; ++i) T##_delete_second_part(&storage[i]);                \
        used = 0;                                                                                  \
      }                                                                                            \
    };                                                                                             \
  };
BITSLAB_SPARSE_ADAPTER(sparse262144)
BITSLAB_SPARSE_ADAPTER(sparse1048576)
BITSLAB_SPARSE_ADAPTER(vni_sbmp)
#undef BITSLAB_SPARSE_ADAPTER

}  // namespace

SparseType register_bitslab_sparse(const Data &d, const Reference &ref) {
  const SparseType t = sparse_type_for(d.universe);
  switch (t) {
    case SparseType::sparse262144: register_sparse<Ours_sparse262144>(d, ref); break;
    case SparseType::sparse1048576: register_sparse<Ours_sparse1048576>(d, ref); break;
    case SparseType::vni_sbmp: register_sparse<Ours_vni_sbmp>(d, ref); break;
    default: fail("the universe is larger than any specialised sparse type");
  }
  return t;
}

std::shared_ptr<const Images> register_bitslab_images(const Data &d) {
  switch (sparse_type_for(d.universe)) {
    case SparseType::sparse262144: return register_images<Ours_sparse262144, OursImage_sparse262144>(d);
    case SparseType::sparse1048576: return register_images<Ours_sparse1048576, OursImage_sparse1048576>(d);
    case SparseType::vni_sbmp: return register_images<Ours_vni_sbmp, OursImage_vni_sbmp>(d);
    default: fail("the universe is larger than any specialised sparse type");
  }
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
