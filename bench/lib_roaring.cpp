// CRoaring.
#include <roaring/roaring.h>

#include "harness.hpp"

namespace bench {
namespace {

// Wraps CRoaring's heap handles for the shared sparse benchmarks. The universe given to make is
// ignored, as a roaring bitmap allocates containers by the values it holds.
struct Roaring {
  static constexpr const char *name = "roaring";
  using V = roaring_bitmap_t *;
  static V make(uint32_t) { return roaring_bitmap_create(); }
  static void add(V v, uint32_t x) { roaring_bitmap_add(v, x); }
  static void remove(V v, uint32_t x) { roaring_bitmap_remove(v, x); }
  static bool contains(V v, uint32_t x) { return roaring_bitmap_contains(v, x); }
  template <class F>
  static void for_each(V v, F f) {
    // The iterator lives on the stack and needs no release; has_value is false from the start for
    // an empty bitmap.
    roaring_uint32_iterator_t it;
    roaring_init_iterator(v, &it);
    for (; it.has_value; roaring_advance_uint32_iterator(&it)) f(it.current_value);
  }
  static uint64_t count(V v) { return roaring_bitmap_get_cardinality(v); }
  static V copy(V v) { return roaring_bitmap_copy(v); }
  // The result replaces d, while s keeps its contents and its owner.
  static void unite(V d, V s) { roaring_bitmap_or_inplace(d, s); }
  static void intersect(V d, V s) { roaring_bitmap_and_inplace(d, s); }
  static void release(V v) { roaring_bitmap_free(v); }
};

// The portable serialization, into a buffer of its size.
struct RoaringImage {
  struct Writer {
    Image buf;
    std::size_t write(roaring_bitmap_t *v) {
      const std::size_t n = roaring_bitmap_portable_size_in_bytes(v);
      // The buffer only grows: after a 500-byte image, a 300-byte one leaves its size at 500, so
      // the returned n, not the buffer size, is the image's length.
      if (buf.size() < n) buf.resize(n);
      if (roaring_bitmap_portable_serialize(v, reinterpret_cast<char *>(buf.data())) != n)
        fail("roaring writes another size than it announced");
      return n;
    }
    const unsigned char *data() const { return buf.data(); }
  };
  // Owns the bitmaps it reads back, one per index below n. Call release before reading an index
  // again, since read overwrites the slot without freeing it.
  struct Reader {
    std::vector<roaring_bitmap_t *> read_back;
    explicit Reader(std::size_t n) : read_back(n, nullptr) {}
    roaring_bitmap_t *read(std::size_t i, const unsigned char *image) {
      roaring_bitmap_t *v = roaring_bitmap_portable_deserialize(reinterpret_cast<const char *>(image));
      if (v == nullptr) fail("roaring refuses its own image");
      read_back[i] = v;
      return v;
    }
    void release() {
      for (auto &v : read_back) {
        if (v != nullptr) roaring_bitmap_free(v);
        // Nulling the slot lets the reader be used again and makes a repeated release harmless.
        v = nullptr;
      }
    }
  };
};

}  // namespace

void register_roaring_sparse(const Data &d, const Reference &ref) { register_sparse<Roaring>(d, ref); }
void register_roaring_images(const Data &d) { register_images<Roaring, RoaringImage>(d); }

}  // namespace bench
