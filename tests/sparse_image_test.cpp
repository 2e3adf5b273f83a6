// The byte images of the thirty specialised sparse types: the serialized
// image that a context's buffer carries, its sizes, reading it back (into a
// record, into storage nobody prepared, as a temporary value over the
// buffer) and the flat image in host order.
//
// The images are compared byte for byte with an encoder of the format
// written here from the format alone (reference_image, reference_flat),
// never with the library's writer; the worked examples pin that encoder to
// literal bytes.  What is read back is checked against the std::set<int> of
// bit numbers the value was built from.
#include <bitslab/bitslab.h>
#include <bitslab/ctxt.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "byte_support.hpp"
#include "sparse_values.hpp"

namespace {

using sparse_test::Api;
using sparse_test::edge_bits;
using sparse_test::load32;
using sparse_test::row_name;
using sparse_test::rows_where;
using sparse_test::Shape;
using sparse_test::slot_of;
using sparse_test::Storage;

using Bits = std::set<int>;

// ---------------------------------------------------------------------------
// Bytes.

void put_be32(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put_be16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
template <class T>
void put_host(Bytes &b, T v) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  b.insert(b.end(), raw, raw + sizeof(T));
}
uint32_t be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

// 64 zero bytes with one byte set: a sub-bitmap copy of the examples.
Bytes block_with(size_t at, uint8_t v) {
  Bytes b(64, 0);
  b[at] = v;
  return b;
}

uint32_t log2_of(uint32_t x) { return static_cast<uint32_t>(__builtin_ctz(x)); }

// ---------------------------------------------------------------------------
// The format, from a set of bits and the type's constants.

// The sub-bitmaps from K on that hold a set bit, with their 64 bytes.
std::map<uint32_t, std::array<uint8_t, 64>> copies_of(const Api &t, const Bits &bits) {
  std::map<uint32_t, std::array<uint8_t, 64>> out;
  for (int b : bits) {
    if (b < t.f()) continue;
    auto [it, fresh] = out.try_emplace(static_cast<uint32_t>(b) >> 9);
    if (fresh) it->second.fill(0);
    it->second[(b & 511) >> 3] |= static_cast<uint8_t>(0x80 >> (b & 7));
  }
  return out;
}

Bytes first_part_of(const Api &t, const Bits &bits) {
  Bytes out(t.F / 8, 0);
  for (int b : bits)
    if (b < t.f()) out[b >> 3] |= static_cast<uint8_t>(0x80 >> (b & 7));
  return out;
}

// V, or V + 16 + 4S + 64E.
uint32_t image_size(const Api &t, const Bits &bits) {
  const size_t e = copies_of(t, bits).size();
  return e == 0 ? t.value_bytes() : static_cast<uint32_t>(t.value_bytes() + 16 + 4 * t.slots() + 64 * e);
}

// The flat image's size: its table holds addresses.
size_t flat_size(const Api &t, const Bits &bits) {
  const size_t e = copies_of(t, bits).size();
  return e == 0 ? t.value_bytes() : t.value_bytes() + 16 + sizeof(void *) * t.slots() + 64 * e;
}

struct Image {
  Bytes fixed;  // V bytes at the element's place
  Bytes push;   // the push-area part, empty when the word is the sentinel
};

// The serialized image of a value holding bits, its fixed piece at buffer
// offset w and its push-area part (if it has one) at buffer offset p.
Image reference_image(const Api &t, const Bits &bits, uint32_t w, uint32_t p) {
  const auto copies = copies_of(t, bits);
  const uint32_t s = t.slots();
  Image im;
  put_be32(im.fixed, copies.empty() ? t.sentinel() : p - w);
  append(im.fixed, first_part_of(t, bits));
  if (copies.empty()) return im;
  put_be32(im.push, 512);
  put_be32(im.push, t.F);
  put_be32(im.push, t.N);
  append(im.push, {1, 0, static_cast<uint8_t>(log2_of(s)), 0});
  const uint32_t d = p + 16 + 4 * s;
  uint32_t rank = 0;
  for (uint32_t i = 0; i < s; ++i) {
    if (i < t.K())
      put_be32(im.push, w + 4 + 64 * i);
    else if (copies.count(i) != 0)
      put_be32(im.push, d + 64 * rank++);
    else
      put_be32(im.push, 0);
  }
  for (const auto &[slot, block] : copies) im.push.insert(im.push.end(), block.begin(), block.end());
  return im;
}

// An element's header: none, tlv16 (the tag's low 16 bits) or tlv32; the
// length is V whatever follows in the push area.
Bytes element_header(const Api &t, uint32_t h, uint32_t tag) {
  Bytes out;
  if (h == 4) {
    put_be16(out, tag & 0xFFFF);
    put_be16(out, t.value_bytes());
  } else if (h == 8) {
    put_be32(out, tag);
    put_be32(out, t.value_bytes());
  }
  return out;
}

// The buffer of a value written alone with an h-byte header: header, fixed
// piece, push-area part right behind.
Bytes reference_lone(const Api &t, const Bits &bits, uint32_t h, uint32_t tag) {
  Bytes out = element_header(t, h, tag);
  const Image im = reference_image(t, bits, h, h + t.value_bytes());
  append(out, im.fixed);
  append(out, im.push);
  return out;
}

// The flat image of a value holding bits, for a block at address b.
Bytes reference_flat(const Api &t, const Bits &bits, const void *block) {
  const auto copies = copies_of(t, bits);
  const uint32_t s = t.slots(), v = t.value_bytes();
  const auto base = reinterpret_cast<uintptr_t>(block);
  Bytes out;
  put_host<uint32_t>(out, copies.empty() ? t.sentinel() : v);
  append(out, first_part_of(t, bits));
  if (copies.empty()) return out;
  put_host<uint32_t>(out, 512);
  put_host<uint32_t>(out, t.F);
  put_host<uint32_t>(out, t.N);
  append(out, {1, 0, static_cast<uint8_t>(log2_of(s)), 0});
  const uintptr_t d = base + v + 16 + sizeof(void *) * s;
  uintptr_t rank = 0;
  for (uint32_t i = 0; i < s; ++i) {
    if (i < t.K())
      put_host<uintptr_t>(out, base + 4 + 64 * i);
    else if (copies.count(i) != 0)
      put_host<uintptr_t>(out, d + 64 * rank++);
    else
      put_host<uintptr_t>(out, 0);
  }
  for (const auto &[slot, block_bytes] : copies) out.insert(out.end(), block_bytes.begin(), block_bytes.end());
  return out;
}

// ---------------------------------------------------------------------------
// Values, contexts and reads through the library.

// A context on the heap: 98 kB on i386, about 147 kB on x86-64.
std::unique_ptr<ctxt> new_context() { return std::make_unique<ctxt>(); }

uint32_t peek_as(const Api &t, ctxt *c, void *v, uint32_t h, uint32_t tag) {
  return h == 0 ? t.ctxt_peek(c, v) : h == 4 ? t.ctxt_peek_tlv16(c, v, tag) : t.ctxt_peek_tlv32(c, v, tag);
}

// Gives v exactly bits: transient bits are set first and cleared again, so
// that sub-bitmaps (and second-level tables) beyond the first part stay
// allocated with nothing in them.
void load(const Api &t, void *v, const Bits &bits, const Bits &transient = {}) {
  for (int b : transient) ASSERT_EQ(t.set_bit(v, b), b >> 9) << b;
  for (int b : bits) ASSERT_EQ(t.set_bit(v, b), b >> 9) << b;
  for (int b : transient)
    if (bits.count(b) == 0) ASSERT_EQ(t.clear_bit(v, b), b >> 9) << b;
}

// The set bits as the library's searches report them.
Bits bits_by_search(const Api &t, void *v) {
  Bits out;
  for (int b = t.first_bit_from(v, 0); b != -1; b = t.next_bit(v, b)) {
    if (!out.insert(b).second || out.size() > t.N) {
      ADD_FAILURE() << "the search does not end at " << b;
      break;
    }
  }
  return out;
}

bool beyond_first_part(const Api &t, const Bits &bits) { return !bits.empty() && *bits.rbegin() >= t.f(); }

// The value written alone, as the record of V bytes whose only element it
// is, with an h-byte header: the whole buffer, checked for its size, for
// the push cursor's end and for bytes written past it.
Bytes write_lone(const Api &t, void *v, uint32_t h, uint32_t tag = 0) {
  auto c = new_context();
  ctxt_serialize_init(c.get(), v, t.value_bytes());
  const uint32_t n = peek_as(t, c.get(), v, h, tag);
  constexpr size_t guard = 16;
  Bytes buf(n + guard, 0x5A);
  ctxt_serialize_bind(c.get(), buf.data());
  EXPECT_EQ(ctxt_serialize(c.get()), c.get());
  EXPECT_EQ(c->push_cursor - c->buf, static_cast<ptrdiff_t>(n)) << "the push cursor ends at the buffer's end";
  for (size_t i = n; i < n + guard; ++i) EXPECT_EQ(buf[i], 0x5A) << "written past the size, at " << i;
  buf.resize(n);
  return buf;
}

// A copy of bytes in its own allocation, so that a read that keeps
// pointers into it is caught once it is freed.
struct HeapBytes {
  explicit HeapBytes(const Bytes &b) : p(static_cast<uint8_t *>(std::malloc(b.size() + 1))), n(b.size()) {
    std::memcpy(p, b.data(), b.size());
  }
  ~HeapBytes() { release(); }
  void release() {
    if (p != nullptr) std::memset(p, 0xFF, n);
    std::free(p);
    p = nullptr;
  }
  HeapBytes(const HeapBytes &) = delete;
  HeapBytes &operator=(const HeapBytes &) = delete;
  uint8_t *p;
  size_t n;
};

// V bytes at an odd address that nobody prepared: 0xA5 throughout.  Once a
// read has made it a value, its second part is released with it.
class Dirty {
 public:
  explicit Dirty(const Api &t) : t_(t), raw_(static_cast<uint8_t *>(std::malloc(t.value_bytes() + 1))) {
    std::memset(raw_, 0xA5, t.value_bytes() + 1);
  }
  ~Dirty() {
    if (valid_) t_.delete_second_part(value());
    std::free(raw_);
  }
  Dirty(const Dirty &) = delete;
  Dirty &operator=(const Dirty &) = delete;
  void *value() { return raw_ + 1; }
  void became_a_value() { valid_ = true; }

 private:
  const Api &t_;
  uint8_t *raw_;
  bool valid_ = false;
};

// The bits a value holds, read from its first part and its index, not by
// the searches.
Bits bits_in_storage(const Api &t, void *v, bool *slices_in_place) {
  const sparse_test::State s = sparse_test::state_of(t, v, slices_in_place);
  Bits out;
  for (size_t i = 0; i < s.bits.size(); ++i)
    if (s.bits[i] != 0)
      for (int k = 0; k < 8; ++k)
        if (s.bits[i] & (0x80 >> k)) out.insert(static_cast<int>(8 * i) + k);
  return out;
}

// A value read from an image is a complete value of its own: the bits, a
// second part exactly when a bit lies beyond the first part, in the type's
// own geometry, its slices in its own first part and nothing in the buffer
// it was read from.
void expect_owned(const Api &t, void *v, const Bits &bits, const uint8_t *buf, size_t n) {
  bool slices = false;
  EXPECT_EQ(bits_in_storage(t, v, &slices), bits);
  EXPECT_EQ(sparse_test::has_second_part(t, v), beyond_first_part(t, bits));
  if (!sparse_test::has_second_part(t, v)) return;
  EXPECT_TRUE(slices) << "first-part slices outside the value";
  const sparse_second_part *h = t.expand(v);
  EXPECT_EQ(h->levels, t.levels);
  EXPECT_EQ(h->l1_bits, t.l1);
  EXPECT_EQ(h->l2_bits, t.l2);
  for (uint32_t slot = t.K(); slot < t.slots(); ++slot) {
    const unsigned char *sub = slot_of(h, slot);
    if (sub != nullptr && sub + 64 > buf && sub < buf + n) {
      ADD_FAILURE() << "sub-bitmap " << slot << " lies in the buffer";
      break;
    }
  }
}

// Releases a temporary value as its user does.
void release_temporary(const Api &t, void *tmp) {
  if (load32(tmp) != t.sentinel()) std::free(t.expand(tmp));
  std::free(tmp);
}

// The temporary value over the image at `image` holding bits: the searches
// report the bits, and its one-level index points at the first-part slices
// and the copies where they lie in the buffer.
void check_swizzled(const Api &t, ctxt *c, const uint8_t *image, const Bits &bits) {
  void *tmp = t.swizzle(c, image);
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(bits_by_search(t, tmp), bits);
  const auto copies = copies_of(t, bits);
  EXPECT_EQ(0, std::memcmp(static_cast<uint8_t *>(tmp) + 4, image + 4, t.F / 8)) << "the first part";
  if (copies.empty()) {
    EXPECT_EQ(load32(tmp), t.sentinel());
    EXPECT_EQ(t.expand_ntohl(image), nullptr);
  } else {
    EXPECT_NE(load32(tmp), t.sentinel());
    const uint8_t *push = image + be32(image);
    EXPECT_EQ(t.expand_ntohl(image), push);
    const sparse_second_part *h = t.expand(tmp);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->subbmp_bits, 512u);
    EXPECT_EQ(h->first_part_bits, t.F);
    EXPECT_EQ(h->numbits, t.N);
    EXPECT_EQ(h->levels, 1);
    EXPECT_EQ(h->reserved, 0);
    EXPECT_EQ(h->l1_bits, static_cast<int8_t>(log2_of(t.slots())));
    EXPECT_EQ(h->l2_bits, 0);
    const uint8_t *d = push + 16 + 4 * t.slots();
    uint32_t rank = 0, wrong = 0;
    for (uint32_t i = 0; i < t.slots(); ++i) {
      const void *want = i < t.K() ? image + 4 + 64 * i : copies.count(i) != 0 ? d + 64 * rank++ : nullptr;
      if (h->table[i] != want && wrong++ < 4) ADD_FAILURE() << "entry " << i;
    }
  }
  release_temporary(t, tmp);
}

// ---------------------------------------------------------------------------
// Bit sets.

// Random bits near the places where the image changes: the first part's
// end, sub-bitmap and table edges, the last bit; some anywhere.
Bits random_bits(const Api &t, uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  const std::vector<int> edges = edge_bits(t);
  const int n = t.n();
  auto clamp = [n](int64_t b) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(b, 0), n - 1)); };
  Bits out;
  while (out.size() < count) {
    const int64_t d = static_cast<int64_t>(rng() % 9) - 4;
    switch (rng() % 5) {
      case 0: out.insert(edges[rng() % edges.size()]); break;
      case 1: out.insert(clamp(edges[rng() % edges.size()] + d)); break;
      case 2: out.insert(clamp(t.f() + static_cast<int64_t>(rng() % 1200) - 600)); break;
      case 3: out.insert(clamp(int64_t{512} * (rng() % t.slots()) + d)); break;
      default: out.insert(static_cast<int>(rng() % t.N)); break;
    }
  }
  return out;
}

// How many bits a random set has: the types of 2^19 bits and more take
// longer to fill and to read.
size_t random_count(const Api &t) { return t.N <= 262144 ? 90 : 36; }

struct Case {
  std::string what;
  Bits bits;
  Bits transient;  // set and cleared again before the value is written
};

std::vector<Case> cases_of(const Api &t) {
  const int n = t.n(), f = t.f();
  std::vector<Case> out;
  out.push_back({"empty", {}, {}});
  if (f > 0) out.push_back({"first part only", {0, 7, f / 2 + 3, f - 1}, {}});
  if (f > 0 && f < n) out.push_back({"first part, emptied second part", {1, f - 1}, {f, n - 1}});
  if (f < n) {
    out.push_back({"first bit beyond the first part", {f}, {}});
    out.push_back({"last bit", {n - 1}, {}});
    out.push_back({"both ends", {0, n - 1}, {}});
  }
  if (t.slots() - t.K() >= 3) out.push_back({"an emptied sub-bitmap between", {f + 3, f + 1024 + 9}, {f + 600}});
  out.push_back({"random", random_bits(t, t.N ^ t.F, random_count(t)), {}});
  Bits gone;
  if (f < n)
    for (int b : random_bits(t, t.N + 3 * t.F, 8))
      if (b >= f) gone.insert(b);
  out.push_back({"random with emptied sub-bitmaps", random_bits(t, t.N + t.F + 1, random_count(t)), gone});
  return out;
}

class ImageType : public sparse_test::PerType {};
class ImageWithIndex : public ImageType {};

INSTANTIATE_TEST_SUITE_P(AllTypes, ImageType, ::testing::ValuesIn(sparse_test::all_types()), row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, ImageWithIndex,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.shape != Shape::dense_only; })),
                         row_name);

// ---------------------------------------------------------------------------
// The serialized image.

// Every case in the three encodings, byte for byte; the peek and the size
// agree with the image, and the image's push-area part is where its word
// says.
TEST_P(ImageType, WrittenAsTheFormatSays) {
  const uint32_t tag = 0x10203;  // tlv16 keeps 0x0203
  for (const Case &k : cases_of(t)) {
    SCOPED_TRACE(k.what);
    Storage s(t);
    load(t, s.value(), k.bits, k.transient);
    if (HasFatalFailure()) return;
    const uint32_t size = image_size(t, k.bits);
    for (uint32_t arg : {0u, t.value_bytes(), 0xFFFFFFFFu})
      EXPECT_EQ(t.get_size_if_serialized(arg, s.value()), size) << "size argument " << arg;
    for (uint32_t h : {0u, 4u, 8u}) {
      SCOPED_TRACE(testing::Message() << "header " << h);
      const Bytes got = write_lone(t, s.value(), h, tag);
      EXPECT_EQ(got.size(), h + size);
      EXPECT_TRUE(same_bytes(got, reference_lone(t, k.bits, h, tag)));
      if (got.size() >= h + t.value_bytes()) {
        const uint8_t *image = got.data() + h;
        EXPECT_EQ(t.expand_ntohl(image), size == t.value_bytes() ? nullptr : image + t.value_bytes());
      }
    }
    EXPECT_EQ(bits_by_search(t, s.value()), k.bits) << "writing changed the value";
  }
}

TEST(ImageExamples, Sparse1024Bit600) {
  const Api &t = sparse_test::api_of("sparse1024");
  Storage s(t);
  load(t, s.value(), {600});
  Bytes want = hex("00000004 00000200 00000000 00000400 01000100 00000000 0000001c");
  append(want, block_with(11, 0x80));
  const Bytes got = write_lone(t, s.value(), 0);
  EXPECT_TRUE(same_bytes(got, want));
  EXPECT_TRUE(same_bytes(reference_lone(t, {600}, 0, 0), want));

  // Read back over the buffer: entry 0 absent, entry 1 the copy at 28.
  EXPECT_EQ(t.expand_ntohl(got.data()), got.data() + 4);
  void *tmp = t.swizzle(nullptr, got.data());
  ASSERT_NE(tmp, nullptr);
  const sparse_second_part *h = t.expand(tmp);
  EXPECT_EQ(h->subbmp_bits, 512u);
  EXPECT_EQ(h->first_part_bits, 0u);
  EXPECT_EQ(h->numbits, 1024u);
  EXPECT_EQ(h->levels, 1);
  EXPECT_EQ(h->reserved, 0);
  EXPECT_EQ(h->l1_bits, 1);
  EXPECT_EQ(h->l2_bits, 0);
  EXPECT_EQ(h->table[0], nullptr);
  EXPECT_EQ(h->table[1], got.data() + 28);
  EXPECT_EQ(t.first_bit_from(tmp, 0), 600);
  EXPECT_EQ(t.next_bit(tmp, 600), -1);
  release_temporary(t, tmp);
}

TEST(ImageExamples, Sparse1024t512) {
  const Api &t = sparse_test::api_of("sparse1024t512");
  {
    Storage s(t);
    load(t, s.value(), {100, 700});
    Bytes want = hex("00000044");
    append(want, block_with(12, 0x08));
    append(want, hex("00000200 00000200 00000400 01000100 00000004 0000005c"));
    append(want, block_with(23, 0x08));
    EXPECT_TRUE(same_bytes(write_lone(t, s.value(), 0), want));
    Bytes tlv16 = hex("0003 0044");
    Bytes tlv32 = hex("00000003 00000044");
    // Behind a header the image's offsets move by the header's size.
    const Image im16 = reference_image(t, {100, 700}, 4, 72), im32 = reference_image(t, {100, 700}, 8, 76);
    append(tlv16, im16.fixed);
    append(tlv16, im16.push);
    append(tlv32, im32.fixed);
    append(tlv32, im32.push);
    EXPECT_TRUE(same_bytes(write_lone(t, s.value(), 4, 3), tlv16));
    EXPECT_TRUE(same_bytes(write_lone(t, s.value(), 8, 3), tlv32));
  }
  {
    Storage s(t);
    load(t, s.value(), {100});
    Bytes want = hex("00000040");
    append(want, block_with(12, 0x08));
    EXPECT_TRUE(same_bytes(write_lone(t, s.value(), 0), want));
  }
  {
    Storage s(t);
    load(t, s.value(), {5, 700});
    for (uint32_t arg : {0u, 68u, 156u, 0xFFFFFFFFu}) EXPECT_EQ(t.get_size_if_serialized(arg, s.value()), 156u);
    const Bytes image = write_lone(t, s.value(), 0);
    ASSERT_EQ(image.size(), 156u);
    EXPECT_EQ(be32(&image[0]), 68u);
    EXPECT_EQ(image[4], 0x04);
    EXPECT_TRUE(same_bytes(bytes_at(&image[68], 16), hex("00000200 00000200 00000400 01000100")));
    EXPECT_EQ(be32(&image[84]), 4u);
    EXPECT_EQ(be32(&image[88]), 92u);
    EXPECT_EQ(image[115], 0x08);
    for (uint32_t h : {0u, 4u, 8u}) {
      auto c = new_context();
      ctxt_serialize_init(c.get(), s.value(), 68);
      EXPECT_EQ(peek_as(t, c.get(), s.value(), h, 1), 156 + h);
    }
    auto c = new_context();
    Dirty dst(t);
    ctxt_deserialize_init(c.get(), dst.value(), 68, image.data());
    EXPECT_EQ(t.ctxt_peek(c.get(), dst.value()), 156u) << "deserialize mode: the image's size";
    HeapBytes heap(image);
    EXPECT_EQ(t.deserialize_to(heap.p, dst.value()), dst.value());
    dst.became_a_value();
    heap.release();
    expect_owned(t, dst.value(), {5, 700}, nullptr, 0);
  }
  {
    Storage s(t);
    load(t, s.value(), {5});
    EXPECT_EQ(t.get_size_if_serialized(0, s.value()), 68u);
    for (uint32_t h : {0u, 4u, 8u}) EXPECT_EQ(write_lone(t, s.value(), h, 1).size(), 68 + h);
    const Bytes image = write_lone(t, s.value(), 0);
    Dirty dst(t);
    EXPECT_EQ(t.deserialize_to(image.data(), dst.value()), dst.value());
    dst.became_a_value();
    EXPECT_EQ(load32(dst.value()), 64u) << "no second part";
    EXPECT_EQ(bits_by_search(t, dst.value()), Bits({5}));
  }
}

// A sub-bitmap that was set and cleared again is present but all zero: it
// gets entry 0 and no copy, and the next one takes its place.
TEST(ImageExamples, EmptiedSubBitmapTakesNoPlace) {
  const Api &t = sparse_test::api_of("sparse2048t512");
  Storage s(t);
  load(t, s.value(), {1500}, {600});
  ASSERT_NE(slot_of(t.expand(s.value()), 1), nullptr) << "sub-bitmap 1 stays allocated";
  EXPECT_EQ(t.get_size_if_serialized(0, s.value()), 164u);
  const Bytes image = write_lone(t, s.value(), 0);
  ASSERT_EQ(image.size(), 164u);
  EXPECT_EQ(be32(&image[0]), 68u);
  EXPECT_TRUE(same_bytes(bytes_at(&image[84], 16), hex("00000004 00000000 00000064 00000000")));
  EXPECT_TRUE(same_bytes(bytes_at(&image[100], 64), block_with(59, 0x08)));
}

// Two index levels in memory, one flat level in the image.
TEST(ImageExamples, TwoLevelTypesAreWrittenFlat) {
  struct Row {
    const char *type;
    int bit;
  };
  for (const Row &r : {Row{"sparse1048576t32768", 40000}, Row{"vni_sbmp", 16777215}, Row{"sparse512k3", 131072}}) {
    SCOPED_TRACE(r.type);
    const Api &t = sparse_test::api_of(r.type);
    Storage s(t);
    load(t, s.value(), {r.bit});
    ASSERT_EQ(t.expand(s.value())->levels, 2);
    const Bytes image = write_lone(t, s.value(), 0);
    const uint32_t v = t.value_bytes(), slots = t.slots(), d = v + 16 + 4 * slots;
    ASSERT_EQ(image.size(), d + 64);
    EXPECT_EQ(be32(&image[0]), v);
    const uint8_t *p = &image[v];
    EXPECT_EQ(be32(p), 512u);
    EXPECT_EQ(be32(p + 4), t.F);
    EXPECT_EQ(be32(p + 8), t.N);
    EXPECT_EQ(p[12], 1);
    EXPECT_EQ(p[13], 0);
    EXPECT_EQ(p[14], log2_of(slots));
    EXPECT_EQ(p[15], 0);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < slots; ++i) {
      const uint32_t want = i < t.K() ? 4 + 64 * i : i == static_cast<uint32_t>(r.bit >> 9) ? d : 0;
      if (be32(p + 16 + 4 * i) != want && wrong++ < 4) ADD_FAILURE() << "entry " << i;
    }
    EXPECT_TRUE(same_bytes(bytes_at(&image[d], 64), block_with((r.bit & 511) >> 3, 0x80 >> (r.bit & 7))));
  }
}

// A dense_only value is its V bytes with the sentinel in front, whatever it
// holds; the peeks say V (+ header) in both modes.
TEST(ImageExamples, DenseOnly) {
  {
    const Api &t = sparse_test::api_of("dummy_bd_bitset");
    Storage s(t);
    load(t, s.value(), {0, 4095});
    Bytes want = hex("00000200");
    Bytes first(512, 0);
    first[0] = 0x80;
    first[511] = 0x01;
    append(want, first);
    EXPECT_TRUE(same_bytes(write_lone(t, s.value(), 0), want));
  }
  const Api &t = sparse_test::api_of("sparse1024t1024");
  for (const Bits &bits : {Bits{}, Bits{1023}, Bits{0, 511, 512}}) {
    Storage s(t);
    load(t, s.value(), bits);
    const Bytes image = write_lone(t, s.value(), 4, 9);
    EXPECT_EQ(image.size(), 136u);
    auto c = new_context();
    Dirty dst(t);
    ctxt_deserialize_init(c.get(), dst.value(), 132, image.data());
    EXPECT_EQ(t.ctxt_peek_tlv16(c.get(), dst.value(), 9), 132u);
    ctxt_deserialize_bind(c.get());
    EXPECT_EQ(ctxt_deserialize(c.get()), c.get());
    dst.became_a_value();
    EXPECT_EQ(0, std::memcmp(dst.value(), s.value(), 132)) << "the 132 bytes copied";
  }
}

// Two values of one record, each with a header: the words point at their
// own push-area parts, which follow the record one behind the other in key
// order; the record reads back into storage nobody prepared.
struct TwoValues {
  sparse1024t512 a;
  sparse4096t1024 b;
};

uint32_t two_values_peek(ctxt *c, void *obj) {
  auto *r = static_cast<TwoValues *>(obj);
  return sparse1024t512_ctxt_peek_tlv16(c, &r->a, 1) + sparse4096t1024_ctxt_peek_tlv32(c, &r->b, 2);
}
// The same members registered the other way round: the walk still runs in
// key order.
uint32_t two_values_peek_reversed(ctxt *c, void *obj) {
  auto *r = static_cast<TwoValues *>(obj);
  return sparse4096t1024_ctxt_peek_tlv32(c, &r->b, 2) + sparse1024t512_ctxt_peek_tlv16(c, &r->a, 1);
}

TEST(ImageRecords, TwoValuesInOneRecord) {
  const Api &ta = sparse_test::api_of("sparse1024t512"), &tb = sparse_test::api_of("sparse4096t1024");
  struct Row {
    Bits a, b;
  };
  const Row rows[] = {
      {{5, 700}, {3, 1100, 2000, 4095}},
      {{5}, {1024, 3000}},
      {{600, 1023}, {}},
      {{}, {}},
  };
  for (const Row &r : rows) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << r.a.size() << " and " << r.b.size() << " bits"
                                      << (reversed ? ", reversed" : ""));
      auto rec = std::make_unique<TwoValues>();
      sparse_test::prepare(ta, &rec->a);
      sparse_test::prepare(tb, &rec->b);
      load(ta, &rec->a, r.a);
      load(tb, &rec->b, r.b);
      auto peek = reversed ? two_values_peek_reversed : two_values_peek;

      auto c = new_context();
      ctxt_serialize_init(c.get(), rec.get(), sizeof(TwoValues));
      const uint32_t n = peek(c.get(), rec.get());
      Bytes buf(n, 0x5A);
      ctxt_serialize_bind(c.get(), buf.data());
      EXPECT_EQ(ctxt_serialize(c.get()), c.get());

      // 4 + 68 + 8 + 132 bytes of fixed part, then a's part, then b's.
      const uint32_t fixed = 4 + 68 + 8 + 132;
      const Image ia = reference_image(ta, r.a, 4, fixed);
      const Image ib = reference_image(tb, r.b, 80, fixed + static_cast<uint32_t>(ia.push.size()));
      Bytes want = element_header(ta, 4, 1);
      append(want, ia.fixed);
      append(want, element_header(tb, 8, 2));
      append(want, ib.fixed);
      append(want, ia.push);
      append(want, ib.push);
      EXPECT_TRUE(same_bytes(buf, want));

      if (!reversed) {
        EXPECT_EQ(ctxt_get_deserialized_size(sizeof(TwoValues), buf.data(), two_values_peek),
                  image_size(ta, r.a) + image_size(tb, r.b));
        HeapBytes heap(buf);
        auto raw = std::make_unique<uint8_t[]>(sizeof(TwoValues));
        std::memset(raw.get(), 0xA5, sizeof(TwoValues));
        auto *out = reinterpret_cast<TwoValues *>(raw.get());
        auto d = new_context();
        ctxt_deserialize_init(d.get(), out, sizeof(TwoValues), heap.p);
        EXPECT_EQ(two_values_peek(d.get(), out), image_size(ta, r.a) + image_size(tb, r.b));
        ctxt_deserialize_bind(d.get());
        EXPECT_EQ(ctxt_deserialize(d.get()), d.get());
        heap.release();
        expect_owned(ta, &out->a, r.a, nullptr, 0);
        expect_owned(tb, &out->b, r.b, nullptr, 0);
        ta.delete_second_part(&out->a);
        tb.delete_second_part(&out->b);
      }
      ta.delete_second_part(&rec->a);
      tb.delete_second_part(&rec->b);
    }
  }
}

// A record whose only member is a sparse1024t512 value with bit 700 takes
// 68 bytes in memory; its deserialized size counts the image, 156.
uint32_t lone_peek(ctxt *c, void *obj) { return sparse1024t512_ctxt_peek(c, static_cast<sparse1024t512 *>(obj)); }

TEST(ImageRecords, DeserializedSizeCountsTheImage) {
  const Api &t = sparse_test::api_of("sparse1024t512");
  Storage s(t);
  load(t, s.value(), {700});
  const Bytes image = write_lone(t, s.value(), 0);
  EXPECT_EQ(image.size(), 156u);
  EXPECT_EQ(ctxt_get_deserialized_size(68, image.data(), lone_peek), 156u);
}

// ---------------------------------------------------------------------------
// Sizes.

TEST(ImageSizes, Examples) {
  struct Row {
    const char *type;
    Bits bits, transient;
    uint32_t size;
  };
  const Row rows[] = {
      {"sparse1024t512", {5, 511}, {}, 68},
      {"sparse1024t512", {700}, {}, 156},
      {"sparse1024", {}, {}, 4},
      {"sparse1024", {600}, {}, 92},
      {"sparse1024", {5, 600}, {}, 156},
      {"sparse2048t512", {1500}, {600}, 164},
      {"sparse1048576t32768", {40000}, {}, 4100 + 16 + 8192 + 64},
      {"sparse512k2", {40000}, {}, 4100 + 16 + 8192 + 64},
      {"sparse524288t32768", {40000}, {}, 4100 + 16 + 4096 + 64},
      {"vni_sbmp", {9000}, {}, 1028 + 16 + 131072 + 64},
      {"sparse512k3", {16777215}, {}, 16388 + 16 + 131072 + 64},
      {"sparse1048576t262144", {262143}, {262144}, 32772},
      {"sparse262144t262144", {0, 262143}, {}, 32772},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << " " << testing::PrintToString(r.bits));
    const Api &t = sparse_test::api_of(r.type);
    Storage s(t);
    load(t, s.value(), r.bits, r.transient);
    EXPECT_EQ(image_size(t, r.bits), r.size);
    EXPECT_EQ(t.get_size_if_serialized(12345, s.value()), r.size);
    auto c = new_context();
    ctxt_serialize_init(c.get(), s.value(), t.value_bytes());
    EXPECT_EQ(t.ctxt_peek_tlv32(c.get(), s.value(), 0), r.size + 8);
  }
}

// Every sub-bitmap from K on non-empty: the largest image, 20 + 68S for
// every type of one N.
TEST_P(ImageWithIndex, EverySubBitmapNonEmpty) {
  Storage s(t);
  for (uint32_t slot = t.K(); slot < t.slots(); ++slot)
    ASSERT_EQ(t.set_bit(s.value(), static_cast<int>(512 * slot + slot % 512)), static_cast<int>(slot));
  EXPECT_EQ(t.get_size_if_serialized(0, s.value()), 20 + 68 * t.slots());
}

// subtract_subbmp_size only takes off: 64 for each absent or all-zero
// sub-bitmap from K on, the first-part slices never, so a running total of
// earlier values stays.
TEST_P(ImageWithIndex, SubtractOnARunningTotal) {
  for (const Case &k : cases_of(t)) {
    if (!beyond_first_part(t, k.bits)) continue;
    SCOPED_TRACE(k.what);
    Storage s(t);
    load(t, s.value(), k.bits, k.transient);
    const uint32_t earlier = 1000003;
    uint32_t total = earlier + 20 + 68 * t.slots();
    t.subtract_subbmp_size(t.expand(s.value()), &total);
    EXPECT_EQ(total, earlier + image_size(t, k.bits));
  }
}

// Hand-made headers over the type's S sub-bitmaps: an all-zero block counts
// as absent, the first-part slices never count, and with two levels an
// absent table is charged all its entries at once and the slices are passed
// over in whichever table they lie.
struct HandHeader {
  const char *type;
  int levels, l1, l2;
  std::vector<std::vector<int>> tops;  // per top entry: 0 zero, 1 non-zero, -1 absent; empty: absent table
  uint32_t charged;                    // sub-bitmaps taken off
};

TEST(ImageSizes, SubtractThroughHandMadeHeaders) {
  alignas(8) static uint8_t zero[64] = {}, one[64] = {};
  one[63] = 1;
  const HandHeader rows[] = {
      // One level of 8, K = 2: one, absent, zero, one, absent, absent.
      {"sparse4096t1024", 1, 3, 0, {{0, 0, 1, -1, 0, 1, -1, -1}}, 4},
      // Two levels, 4 tables of 2, K = 2: the first table is all slices.
      {"sparse4096t1024", 2, 2, 1, {{0, 0}, {1, 0}, {}, {-1, 1}}, 4},
      // K = 3: the second table holds a slice and an absent sub-bitmap.
      {"sparse4096t1536", 2, 2, 1, {{0, 0}, {0, -1}, {}, {1, 1}}, 3},
      // K = 0, two tables of 4.
      {"sparse4096", 2, 1, 2, {{1, 0, -1, 1}, {}}, 6},
      {"sparse4096", 2, 1, 2, {{}, {}}, 8},
  };
  for (const HandHeader &r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << ", levels " << r.levels);
    const Api &t = sparse_test::api_of(r.type);
    std::vector<std::vector<void *>> tables;
    auto block = [](int kind) -> void * { return kind < 0 ? nullptr : kind == 0 ? zero : one; };
    const size_t top_entries = size_t{1} << r.l1;
    auto *h =
        static_cast<sparse_second_part *>(std::calloc(1, sizeof(sparse_second_part) + top_entries * sizeof(void *)));
    sparse_test::put_header(h, t, r.levels, r.l1, r.l2);
    if (r.levels == 1) {
      for (size_t i = 0; i < top_entries; ++i) h->table[i] = block(r.tops[0][i]);
    } else {
      tables.resize(top_entries);
      for (size_t i = 0; i < top_entries; ++i) {
        for (int kind : r.tops[i]) tables[i].push_back(block(kind));
        h->table[i] = r.tops[i].empty() ? nullptr : tables[i].data();
      }
    }
    uint32_t size = 100000;
    t.subtract_subbmp_size(h, &size);
    EXPECT_EQ(size, 100000 - 64 * r.charged);
    std::free(h);
  }
}

// A level count other than 1 or 2 ends the process; the thirty types
// differ here only in K, so one type of each geometry stands for them.
TEST(ImageSizes, SubtractRefusesOtherLevelCounts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char *name : {"sparse1024t512", "sparse1048576t32768"}) {
    const Api &t = sparse_test::api_of(name);
    Storage s(t);
    load(t, s.value(), {t.n() - 1});
    sparse_second_part *h = t.expand(s.value());
    for (uint8_t levels : {0, 3}) {
      h->levels = levels;
      uint32_t size = 20 + 68 * t.slots();
      EXPECT_DEATH(t.subtract_subbmp_size(h, &size), "") << name << ", levels " << int{levels};
    }
    h->levels = static_cast<uint8_t>(t.levels);
  }
}

// A plain value set up by init has no index header; sizing it gives it one
// (and the image of the empty value is its zero word).
TEST(ImageSizes, PlainValueFromInitGainsAnIndex) {
  for (const Api *row : rows_where([](const Api &t) { return t.shape == Shape::plain_sparse; })) {
    const Api &t = *row;
    SCOPED_TRACE(t.name);
    for (int way = 0; way < 3; ++way) {
      sparse_test::Value v(t, sparse_test::Keeping::prepared);
      ASSERT_EQ(load32(v.get()), 0u);
      if (way == 0) {
        EXPECT_EQ(t.get_size_if_serialized(0, v.get()), 4u);
      } else if (way == 1) {
        EXPECT_TRUE(same_bytes(write_lone(t, v.get(), 0), hex("00000000")));
      } else {
        void *flat = t.serialize(v.get());
        ASSERT_NE(flat, nullptr);
        EXPECT_EQ(load32(flat), 0u);
        std::free(flat);
      }
      EXPECT_NE(load32(v.get()), 0u) << "way " << way << ": the value has its index header";
      if (load32(v.get()) != 0) EXPECT_EQ(t.expand(v.get())->levels, t.levels);
    }
  }
}

// ---------------------------------------------------------------------------
// Reading back.

// Random bit sets through every way of reading: as a record's element in
// the three encodings, with deserialize_to, as a temporary value, and the
// deserialize-mode peek's size.  The destinations are storage nobody
// prepared, at odd addresses; the buffer is wiped and freed before the
// destination is checked.
TEST_P(ImageType, RoundTripsAgainstAModel) {
  for (uint32_t seed = 0; seed < 3; ++seed) {
    const Bits bits = random_bits(t, seed * 7919 + t.N + t.F, random_count(t) / (seed + 1));
    Bits transient;
    for (int b : random_bits(t, seed + 99, 6))
      if (b >= t.f() && bits.count(b) == 0) transient.insert(b);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << bits.size() << " bits");
    Storage s(t);
    load(t, s.value(), bits, transient);
    if (HasFatalFailure()) return;
    const uint32_t size = image_size(t, bits);

    for (uint32_t h : {0u, 4u, 8u}) {
      SCOPED_TRACE(testing::Message() << "element with header " << h);
      const uint32_t tag = 40 + h;
      HeapBytes buf(write_lone(t, s.value(), h, tag));
      ASSERT_EQ(buf.n, h + size);
      Dirty dst(t);
      auto c = new_context();
      ctxt_deserialize_init(c.get(), dst.value(), t.value_bytes(), buf.p);
      EXPECT_EQ(peek_as(t, c.get(), dst.value(), h, tag), size);
      ctxt_deserialize_bind(c.get());
      ASSERT_EQ(ctxt_deserialize(c.get()), c.get());
      dst.became_a_value();
      check_swizzled(t, c.get(), buf.p + h, bits);
      const uint8_t *at = buf.p;
      buf.release();
      expect_owned(t, dst.value(), bits, at, h + size);
      EXPECT_EQ(bits_by_search(t, dst.value()), bits);
      EXPECT_EQ(t.equal(dst.value(), s.value()), 1);
    }
    {
      SCOPED_TRACE("deserialize_to");
      HeapBytes buf(write_lone(t, s.value(), 0));
      Dirty dst(t);
      ASSERT_EQ(t.deserialize_to(buf.p, dst.value()), dst.value());
      dst.became_a_value();
      const uint8_t *at = buf.p;
      buf.release();
      expect_owned(t, dst.value(), bits, at, size);
      EXPECT_EQ(bits_by_search(t, dst.value()), bits);
      // A live value read into again: its second part released first.
      t.delete_second_part(dst.value());
      const Bytes again = write_lone(t, s.value(), 0);
      ASSERT_EQ(t.deserialize_to(again.data(), dst.value()), dst.value());
      EXPECT_EQ(bits_by_search(t, dst.value()), bits);
    }
  }
}

// Reading with a NULL buffer gives NULL and leaves the destination alone.
TEST_P(ImageType, DeserializeToWithoutBuffer) {
  Dirty dst(t);
  EXPECT_EQ(t.deserialize_to(nullptr, dst.value()), nullptr);
  const auto *p = static_cast<const uint8_t *>(dst.value());
  EXPECT_EQ(std::count(p, p + t.value_bytes(), 0xA5), static_cast<ptrdiff_t>(t.value_bytes()));
}

// The temporary value over images the reader is given as examples: a
// sparse4096 image with one copy far along the table, a sparse4096t1024
// image with copies 2 and 5.
TEST(ImageReading, TemporaryValueExamples) {
  {
    const Api &t = sparse_test::api_of("sparse4096");
    Storage s(t);
    load(t, s.value(), {4000});
    const Bytes image = write_lone(t, s.value(), 0);
    void *tmp = t.swizzle(nullptr, image.data());
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(t.expand(tmp)->table[7], image.data() + 4 + 16 + 32) << "rank 0, right behind the table";
    EXPECT_EQ(t.first_bit_from(tmp, 0), 4000);
    release_temporary(t, tmp);
  }
  {
    const Api &t = sparse_test::api_of("sparse4096t1024");
    Storage s(t);
    load(t, s.value(), {1024, 2600, 2601});
    const Bytes image = write_lone(t, s.value(), 0);
    void *tmp = t.swizzle(nullptr, image.data());
    ASSERT_NE(tmp, nullptr);
    const sparse_second_part *h = t.expand(tmp);
    const uint8_t *d = image.data() + 132 + 16 + 32;
    EXPECT_EQ(h->table[0], image.data() + 4);
    EXPECT_EQ(h->table[1], image.data() + 68);
    EXPECT_EQ(h->table[2], d);
    EXPECT_EQ(h->table[5], d + 64);
    for (int i : {3, 4, 6, 7}) EXPECT_EQ(h->table[i], nullptr) << i;
    release_temporary(t, tmp);
  }
  {
    // The word 0 of a plain type: a value without second part.
    const Api &t = sparse_test::api_of("sparse1024");
    const Bytes image = hex("00000000");
    void *tmp = t.swizzle(nullptr, image.data());
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(load32(tmp), 0u);
    std::free(tmp);
  }
}

// How many of `cycles` temporaries over the image, each released as the
// header says, had their header numbered by a far word: free alone never
// gives that word back, so every one is a directory entry kept for good.
int far_temporaries(const Api &t, const uint8_t *image, int cycles) {
  int far = 0;
  for (int i = 0; i < cycles; ++i) {
    void *tmp = t.swizzle(nullptr, image);
    if (tmp == nullptr) {
      ADD_FAILURE() << "cycle " << i << ": no temporary";
      break;
    }
    far += sparse_test::is_far_word(load32(tmp));
    release_temporary(t, tmp);
  }
  return far;
}

// glibc's mmap threshold for a scope: a block from that size on that the
// heap has no room for is mapped apart from it.  Setting the threshold ends
// glibc's own adjustment of it, so it goes back to glibc's starting value.
// The sanitizers' allocators ignore it.
class MmapThreshold {
 public:
  explicit MmapThreshold(int bytes) { mallopt(M_MMAP_THRESHOLD, bytes); }
  ~MmapThreshold() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }
  MmapThreshold(const MmapThreshold &) = delete;
  MmapThreshold &operator=(const MmapThreshold &) = delete;
};

// A temporary's value and header lie within a distance's reach of each other
// whatever their sizes (on x86-64, 4 to 32772 bytes for the value, 32 to
// 262160 for the header), so that its documented release keeps no far word.
// The sanitizers keep each size class in a region of its own, tens of
// gigabytes from the next; glibc, its threshold lowered to a page, maps a
// block of a page or more apart from its heap when the heap has no room for
// it.  Hundreds of cycles let the allocator's state change under the
// temporaries.  On the 32-bit target no word is far.
TEST_P(ImageWithIndex, TemporariesReleasedAsDocumentedKeepNoFarWord) {
  constexpr int cycles = 400;
  Storage s(t);
  load(t, s.value(), {t.n() - 1});
  const Bytes image = write_lone(t, s.value(), 0);
  ASSERT_NE(t.expand_ntohl(image.data()), nullptr) << "the image has a push-area part";
  EXPECT_EQ(far_temporaries(t, image.data(), cycles), 0) << "of " << cycles;
  const MmapThreshold page(4096);
  EXPECT_EQ(far_temporaries(t, image.data(), cycles), 0) << "of " << cycles << ", blocks from a page on mapped";
}

TEST_P(ImageType, NothingIsReadFromAStubOrNull) {
  int idx = 7;
  EXPECT_EQ(t.get_this_subbmp_serialized(nullptr, 0, &idx), nullptr);
  EXPECT_EQ(t.ctxt_serialize(nullptr, nullptr), nullptr);
  EXPECT_EQ(t.ctxt_deserialize(nullptr, nullptr), nullptr);
  EXPECT_EQ(t.serialize(nullptr), nullptr);
  Storage s(t);
  auto c = new_context();
  ctxt_serialize_init(c.get(), s.value(), t.value_bytes());
  EXPECT_EQ(t.ctxt_serialize(nullptr, s.value()), nullptr);
  EXPECT_EQ(t.ctxt_serialize(c.get(), nullptr), nullptr);
  EXPECT_EQ(t.ctxt_deserialize(nullptr, s.value()), nullptr);
  EXPECT_EQ(t.ctxt_deserialize(c.get(), nullptr), nullptr);
}

// After reading an image of sparse1048576t32768 with only bit 40000 the
// destination has the type's two levels: the tables of the first part
// (top entries 0 to 7), one more table (top entry 9) with one sub-bitmap.
TEST(ImageReading, DestinationTakesTheTypesGeometry) {
  const Api &t = sparse_test::api_of("sparse1048576t32768");
  Storage s(t);
  load(t, s.value(), {40000});
  const Bytes image = write_lone(t, s.value(), 0);
  ASSERT_EQ(image.size(), 4100u + 16 + 8192 + 64);
  Dirty dst(t);
  ASSERT_EQ(t.deserialize_to(image.data(), dst.value()), dst.value());
  dst.became_a_value();
  const sparse_second_part *h = t.expand(dst.value());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->levels, 2);
  EXPECT_EQ(h->l1_bits, 8);
  EXPECT_EQ(h->l2_bits, 3);
  for (int top = 0; top < 256; ++top) EXPECT_EQ(h->table[top] != nullptr, top < 8 || top == 9) << top;
  if (h->table[9] != nullptr) {
    auto **tab = static_cast<void **>(h->table[9]);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(tab[j] != nullptr, j == 78 % 8) << j;
  }
  EXPECT_EQ(bits_by_search(t, dst.value()), Bits({40000}));
}

// ---------------------------------------------------------------------------
// The flat image.

// Random bits and the cases: the block byte for byte, read through the
// library like the value, its byte copy, equal and copy between a block and
// a live value.
TEST_P(ImageType, FlatImageAgainstAModel) {
  std::vector<Case> cases = cases_of(t);
  cases.push_back({"random, fewer", random_bits(t, t.N * 3 + 1, random_count(t) / 3), {}});
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Storage s(t);
    load(t, s.value(), k.bits, k.transient);
    if (HasFatalFailure()) return;
    void *block = t.serialize(s.value());
    ASSERT_NE(block, nullptr);
    const size_t n = flat_size(t, k.bits);
    EXPECT_TRUE(same_bytes(bytes_at(block, n), reference_flat(t, k.bits, block)));
    const Bytes before = bytes_at(block, n);
    void *copy = t.deserialize(block);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(same_bytes(bytes_at(copy, n), before)) << "a byte copy, table entries included";
    EXPECT_TRUE(same_bytes(bytes_at(block, n), before)) << "the block is not changed";

    for (void *image : {block, copy}) {
      EXPECT_EQ(t.bitcount(image), static_cast<int>(k.bits.size()));
      EXPECT_EQ(t.equal(image, s.value()), 1);
      EXPECT_EQ(t.equal(s.value(), image), 1);
      // The short form of a plain type is the word 0, a value without an
      // index that a search would give one: it is only compared.
      if (t.shape != Shape::plain_sparse || !k.bits.empty()) EXPECT_EQ(bits_by_search(t, image), k.bits);
    }
    EXPECT_TRUE(same_bytes(bytes_at(block, n), before)) << "reading changed the block";

    Storage other(t);
    t.copy(other.value(), copy);
    if (beyond_first_part(t, k.bits)) {
      // A bit less: the comparison sees it.
      const int last = *k.bits.rbegin();
      Storage less(t);
      Bits fewer = k.bits;
      fewer.erase(last);
      load(t, less.value(), fewer);
      EXPECT_EQ(t.equal(block, less.value()), 0);
      EXPECT_EQ(t.equal(less.value(), block), 0);
    }
    std::free(copy);
    std::free(block);
    bool slices = false;
    EXPECT_EQ(bits_in_storage(t, other.value(), &slices), k.bits) << "the copy owns its bits";
    EXPECT_EQ(t.equal(other.value(), s.value()), 1);
  }
}

TEST(ImageFlat, Examples) {
  const size_t p = sizeof(void *);
  auto entry = [p](const void *block, size_t at) {
    uintptr_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(block) + at, p);
    return v;
  };
  auto addr = [](const void *block, size_t off) { return reinterpret_cast<uintptr_t>(block) + off; };
  {
    const Api &t = sparse_test::api_of("sparse1024t512");
    Storage s(t);
    load(t, s.value(), {100, 700});
    void *b = t.serialize(s.value());
    ASSERT_NE(b, nullptr);
    const auto *u = static_cast<const uint8_t *>(b);
    EXPECT_EQ(load32(u), 68u);
    EXPECT_EQ(u[4 + 12], 0x08);
    EXPECT_EQ(load32(u + 68), 512u);
    EXPECT_EQ(load32(u + 72), 512u);
    EXPECT_EQ(load32(u + 76), 1024u);
    EXPECT_TRUE(same_bytes(bytes_at(u + 80, 4), hex("01000100")));
    EXPECT_EQ(entry(b, 84), addr(b, 4));
    EXPECT_EQ(entry(b, 84 + p), addr(b, 84 + 2 * p));
    EXPECT_TRUE(same_bytes(bytes_at(u + 84 + 2 * p, 64), block_with(23, 0x08)));
    if (p == 4) EXPECT_EQ(entry(b, 88), addr(b, 92)) << "156 bytes on a 32-bit target";
    std::free(b);
  }
  {
    const Api &t = sparse_test::api_of("sparse1024");
    Storage s(t);
    load(t, s.value(), {600});
    void *b = t.serialize(s.value());
    ASSERT_NE(b, nullptr);
    const auto *u = static_cast<const uint8_t *>(b);
    EXPECT_EQ(load32(u), 4u);
    EXPECT_EQ(load32(u + 8), 0u);
    EXPECT_EQ(entry(b, 20), 0u);
    EXPECT_EQ(entry(b, 20 + p), addr(b, 20 + 2 * p));
    EXPECT_TRUE(same_bytes(bytes_at(u + 20 + 2 * p, 64), block_with(11, 0x80)));
    std::free(b);
  }
  {
    const Api &t = sparse_test::api_of("sparse1048576t512");
    Storage s(t);
    load(t, s.value(), {1048575});
    void *b = t.serialize(s.value());
    ASSERT_NE(b, nullptr);
    const auto *u = static_cast<const uint8_t *>(b);
    const size_t d = 68 + 16 + 2048 * p;
    EXPECT_EQ(u[68 + 12], 1);
    EXPECT_EQ(u[68 + 14], 11);
    EXPECT_EQ(entry(b, 84), addr(b, 4));
    EXPECT_EQ(entry(b, 84 + 2047 * p), addr(b, d));
    int nonzero = 0;
    for (size_t i = 1; i < 2047; ++i) nonzero += entry(b, 84 + i * p) != 0;
    EXPECT_EQ(nonzero, 0);
    EXPECT_EQ(u[d + 63], 0x01) << "the block's last byte";
    std::free(b);
  }
  {
    // The short forms, and their copies.
    for (const char *name : {"sparse1024", "sparse1024t512", "sparse1024t1024", "sparse2048t2048",
                             "sparse262144t262144", "dummy_bd_bitset"}) {
      SCOPED_TRACE(name);
      const Api &t = sparse_test::api_of(name);
      Storage s(t);
      if (t.f() > 0) load(t, s.value(), {t.f() - 1});
      void *b = t.serialize(s.value());
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(load32(b), t.sentinel());
      const Bytes before = bytes_at(b, t.value_bytes());
      void *copy = t.deserialize(b);
      ASSERT_NE(copy, nullptr);
      EXPECT_TRUE(same_bytes(bytes_at(copy, t.value_bytes()), before));
      EXPECT_TRUE(same_bytes(bytes_at(b, t.value_bytes()), before));
      std::free(copy);
      std::free(b);
    }
  }
}

// A short-form block given a second part of its own after it was made (a
// search gives a plain value its empty index; a bit set beyond the first
// part makes one) is copied as the value it now is: the copy reads as its
// source while the source lives, and keeps no distance measured from it.
TEST(ImageFlat, CopyOfABlockGivenASecondPartReadsAsItsSource) {
  for (const Api *a : sparse_test::all_types()) {
    const Api &t = *a;
    if (t.shape == Shape::dense_only) continue;
    SCOPED_TRACE(t.name);
    for (const bool set_beyond : {false, true}) {
      Storage s(t);
      void *b = t.serialize(s.value());
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(load32(b), t.sentinel());
      if (set_beyond) {
        t.set_bit(b, t.n() - 1);
      } else {
        EXPECT_EQ(t.first_bit(b), -1);
        if (t.shape != Shape::plain_sparse) {
          std::free(b);
          continue;  // a two-part value's search creates nothing
        }
      }
      ASSERT_NE(load32(b), t.sentinel()) << "the block has a second part of its own";
      void *copy = t.deserialize(b);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(load32(copy), set_beyond ? t.value_bytes() : t.sentinel())
          << "a flat block of its own, short when it holds no bit beyond its first part";
      EXPECT_EQ(t.equal(copy, b), 1);
      EXPECT_EQ(t.first_bit(copy), set_beyond ? t.n() - 1 : -1);
      if (!set_beyond) t.delete_second_part(copy);  // the index its search gave it
      std::free(copy);
      t.delete_second_part(b);
      std::free(b);
    }
  }
}

}  // namespace
