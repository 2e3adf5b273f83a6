// BitMagic.
#include <bm/bm.h>
#include <bm/bmserial.h>

#include "harness.hpp"

namespace bench {
namespace {

// Puts BitMagic's bvector behind the harness's adapters, whose templates check results before they
// register rows. Sparse values are raw pointers, so copying one copies the handle and each needs
// one release. Dense values are held directly and clean up after themselves.
struct Magic {
  static constexpr const char *name = "bitmagic";
  using V = bm::bvector<> *;
  static V make(uint32_t) { return new bm::bvector<>(bm::BM_GAP); }
  static void add(V v, uint32_t x) { v->set_bit_no_check(x); }
  static void remove(V v, uint32_t x) { v->clear_bit_no_check(x); }
  static bool contains(V v, uint32_t x) { return v->test(x); }
  template <class F>
  static void for_each(V v, F f) {
    // Must walk in ascending order, since the fingerprint depends on it: 1 then 2 gives 1000005, 2
    // then 1 gives 2000007.
    for (auto en = v->first(); en.valid(); ++en) f(*en);
  }
  static uint64_t count(V v) { return v->count(); }
  // A deep copy, because unite and intersect change their first operand, and the pairwise loops
  // still need the original for the next pair.
  static V copy(V v) { return new bm::bvector<>(*v); }
  static void unite(V d, V s) { *d |= *s; }
  static void intersect(V d, V s) { *d &= *s; }
  static void release(V v) { delete v; }
};

// The serializer at its default settings, kept across values as BitMagic
// advises (it keeps its scratch block), and bm::deserialize into a new
// vector made as the rows make theirs.
struct MagicImage {
  struct Writer {
    bm::serializer<bm::bvector<>> ser;
    bm::serializer<bm::bvector<>>::buffer buf;
    std::size_t write(bm::bvector<> *v) {
      // Replaces the previous image, so a caller copies the bytes out before writing again.
      ser.serialize(*v, buf);
      return buf.size();
    }
    const unsigned char *data() const { return buf.buf(); }
  };
  struct Reader {
    std::vector<bm::bvector<> *> read_back;
    explicit Reader(std::size_t n) : read_back(n, nullptr) {}
    bm::bvector<> *read(std::size_t i, const unsigned char *image) {
      auto *v = new bm::bvector<>(bm::BM_GAP);
      // Deserializing ORs into the target, hence the new empty vector.
      bm::deserialize(*v, image);
      // The slot is what release deletes through, so read each i, below n, once between releases.
      read_back[i] = v;
      return v;
    }
    void release() {
      for (auto &v : read_back) {
        delete v;
        // Nulling lets a later release pass over slots not read again.
        v = nullptr;
      }
    }
  };
};

}  // namespace

void register_bitmagic_sparse(const Data &d, const Reference &ref) { register_sparse<Magic>(d, ref); }
void register_bitmagic_images(const Data &d) { register_images<Magic, MagicImage>(d); }

namespace {

struct MagicDense {
  static constexpr const char *name = "bitmagic";
  using V = bm::bvector<>;
  static V make() { return V(); }
  static void add(V &v, uint32_t x) { v.set(x); }
  static void unite(V &d, V &s) { d |= s; }
  static bm::id_t count(V &v) { return v.count(); }
  template <class F>
  static void for_each(V &v, F f) {
    for (auto en = v.first(); en.valid(); ++en) f(*en);
  }
  static int64_t find_first(V &v) {
    bm::id_t pos = 0;
    // The returned flag, not pos, tells bit 0 from an empty bitmap, as pos starts at 0.
    return v.find(pos) ? static_cast<int64_t>(pos) : -1;
  }
  // The vector's destructor frees its memory.
  static void release(V &) {}
};

}  // namespace

DenseSummary register_bitmagic_dense(const DenseInput &in) { return register_dense<MagicDense>(in); }

}  // namespace bench
