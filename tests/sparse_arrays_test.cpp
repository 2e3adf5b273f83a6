// Fixed and counted arrays of sparse values in the serialization context:
// the fixed-array peeks, the registration of a counted array's count
// member, the counted-array peeks and sizer, where the values and their
// images lie, and the codecs that write and read them, for all thirty types
// in the three encodings, checked against the model of the format in
// sparse_arrays_model.hpp; counted integer arrays beside them; sums that
// saturate; counts that a buffer from outside raises past 2^31 bytes.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sparse_arrays_model.hpp"

namespace {

using namespace arrays_test;
using sparse_test::all_types;
using sparse_test::api_of;
using sparse_test::row_name;

Contents contents(std::vector<uint64_t> raw, std::vector<std::vector<Value>> values) {
  Contents k;
  k.raw = std::move(raw);
  k.values = std::move(values);
  k.elems.resize(k.raw.size());
  return k;
}

// The fields of an element that its registration sets.
std::string fields_of(const ctxt_elem &e) {
  char text[200];
  std::snprintf(text, sizeof text, "tlv %u type %u value_size %u count %d elem %u zsa %u padding %u", e.tlv_size,
                e.type, e.value_size, e.zsa_count, e.zsa_elem_size, e.zsa_size, e.zsa_padding);
  return text;
}

// The suites run over the thirty types: t is the type's row.
class SparseArraysOfType : public sparse_test::PerType {};

// ---------------------------------------------------------------------------
// Fixed arrays.

// Three sparse1024t512 values (V 68, S 2, K 1): bit 5 only, bit 700 only
// (sub-bitmap 1), no bit.  Their images take 68, 156 and 68 bytes.
TEST(SparseVecExamples, ThreeValuesInTlv32) {
  const Record r{"three values", 204, 8, {vec_member(0, "sparse1024t512", 3, 7)}};
  const Contents k = contents({0}, {{Value{{5}}, Value{{700}}, Value{{}}}});
  Image image(r, k, 0);
  auto *arr = reinterpret_cast<sparse1024t512 *>(image.obj());
  auto c = new_context();
  ctxt_serialize_init(c.get(), image.obj(), 204);
  ASSERT_EQ(sparse1024t512_vec_ctxt_peek_tlv32(c.get(), arr, 3, 7), 316u);
  ASSERT_EQ(c->nelems, 3);
  for (int i = 0; i < 3; ++i) {
    const ctxt_elem &e = c->elems[i];
    EXPECT_EQ(e.key, image.obj() + 68 * i);
    EXPECT_EQ(fields_of(e), "tlv 8 type 7 value_size 68 count 0 elem 0 zsa 0 padding 0");
    EXPECT_EQ(e.serialize, sparse1024t512_ctxt_serialize);
    EXPECT_EQ(e.deserialize, sparse1024t512_ctxt_deserialize);
  }
  Bytes buf(316, 0);
  ctxt_serialize_bind(c.get(), buf.data());
  ctxt_serialize(c.get());
  EXPECT_EQ(c->push_cursor, buf.data() + 316);
  // Each element is its header (type 7, length V) and the fixed piece; the
  // value with bit 700 has its push-area part behind the fixed part, at 228.
  EXPECT_EQ(hex_of(&buf[0], 13), "00 00 00 07 00 00 00 44 00 00 00 40 04");
  EXPECT_EQ(hex_of(&buf[76], 12), "00 00 00 07 00 00 00 44 00 00 00 90");
  EXPECT_EQ(hex_of(&buf[152], 12), "00 00 00 07 00 00 00 44 00 00 00 40");
  EXPECT_EQ(hex_of(&buf[228], 24), "00 00 02 00 00 00 02 00 00 00 04 00 01 00 01 00 00 00 00 58 00 00 00 fc");
  EXPECT_EQ(buf[252 + 23], 0x08) << "bit 700 in the copy of sub-bitmap 1";
  EXPECT_TRUE(same_bytes(buf, model_serialize(r, k)));

  // Read back, the images lie at 8, 84 and 160, 76 bytes apart.
  Block mem = block_of(204, 0xB7);
  ctxt_deserialize_init(c.get(), mem.get(), 204, buf.data());
  EXPECT_EQ(sparse1024t512_vec_ctxt_peek_tlv32(c.get(), reinterpret_cast<sparse1024t512 *>(mem.get()), 3, 7), 292u);
  ctxt_deserialize_bind(c.get());
  ctxt_deserialize(c.get());
  expect_read(r, k, mem.get());
}

TEST(SparseVecExamples, DenseOnlyValuesCountTheirBytesWhateverTheyHold) {
  std::mt19937 rng(4);
  const Record r{"four dense values", 4 * 132, 4, {vec_member(0, "sparse1024t1024", 4, 3)}};
  const Api &t = api_of("sparse1024t1024");
  Contents k = contents({0}, {{}});
  for (int i = 0; i < 4; ++i) k.values[0].push_back(random_value(t, rng));
  k.values[0][2].bits = {0, 511, 512, 1023};
  Image image(r, k, 0);
  auto c = new_context();
  ctxt_serialize_init(c.get(), image.obj(), r.obj_size);
  EXPECT_EQ(sparse1024t1024_vec_ctxt_peek_tlv16(c.get(), reinterpret_cast<sparse1024t1024 *>(image.obj()), 4, 3), 544u);
  const Bytes want = model_serialize(r, k);
  ASSERT_EQ(want.size(), 544u);
  Bytes buf(544, 0);
  ctxt_serialize_bind(c.get(), buf.data());
  ctxt_serialize(c.get());
  EXPECT_TRUE(same_bytes(buf, want));
  ctxt_deserialize_init(c.get(), image.obj(), r.obj_size, buf.data());
  EXPECT_EQ(sparse1024t1024_vec_ctxt_peek_tlv16(c.get(), reinterpret_cast<sparse1024t1024 *>(image.obj()), 4, 3), 528u);
  round_trip(r, k);
}

// n below 1 registers nothing and gives 0, in both modes and every encoding.
TEST(SparseVec, NoValuesRegisterNothing) {
  const uint8_t zeros[64] = {};
  for (const char *name : {"sparse1024", "sparse1024t512", "sparse1024t1024", "vni_sbmp"}) {
    const Arrays &a = arrays_of(name);
    Block obj = block_of(api_of(name).value_bytes() * 2, 0);
    for (uint32_t h : headers)
      for (int32_t n : {0, -1, -3, INT32_MIN}) {
        SCOPED_TRACE(std::string(name) + " header " + std::to_string(h) + " n " + std::to_string(n));
        auto c = new_context();
        ctxt_serialize_init(c.get(), obj.get(), 8);
        EXPECT_EQ(a.vec_peek(c.get(), obj.get(), n, h, 1), 0u);
        EXPECT_EQ(c->nelems, 0);
        ctxt_deserialize_init(c.get(), obj.get(), 8, zeros);
        EXPECT_EQ(a.vec_peek(c.get(), obj.get(), n, h, 1), 0u);
        EXPECT_EQ(c->nelems, 0);
      }
  }
}

// A fixed array of one value registers and sizes it as the single-value
// peek of the same encoding does, in both modes.
TEST_P(SparseArraysOfType, OneValueArrayIsTheSingleValuePeek) {
  std::mt19937 rng(t.N + t.F);
  const Arrays &a = arrays_of(t.name);
  for (uint32_t h : headers) {
    SCOPED_TRACE(h);
    const Record r{"one value", t.value_bytes(), h, {vec_member(0, t.name, 1, 9)}};
    const Contents k = contents({0}, {{random_value(t, rng)}});
    Image image(r, k, 0);
    auto one = new_context(), vec = new_context();
    auto single = [&](ctxt *c, void *v) {
      return h == 0 ? t.ctxt_peek(c, v) : h == 4 ? t.ctxt_peek_tlv16(c, v, 9) : t.ctxt_peek_tlv32(c, v, 9);
    };
    ctxt_serialize_init(one.get(), image.obj(), r.obj_size);
    ctxt_serialize_init(vec.get(), image.obj(), r.obj_size);
    const uint32_t size = single(one.get(), image.obj());
    EXPECT_EQ(a.vec_peek(vec.get(), image.obj(), 1, h, 9), size);
    EXPECT_EQ(size, image_size(t, k.values[0][0].bits) + h);
    ASSERT_EQ(vec->nelems, 1);
    EXPECT_EQ(std::memcmp(&one->elems[0], &vec->elems[0], sizeof(ctxt_elem)), 0);

    const Bytes buf = model_serialize(r, k);
    ctxt_deserialize_init(one.get(), image.obj(), r.obj_size, buf.data());
    ctxt_deserialize_init(vec.get(), image.obj(), r.obj_size, buf.data());
    EXPECT_EQ(a.vec_peek(vec.get(), image.obj(), 1, h, 9), single(one.get(), image.obj()));
    EXPECT_EQ(single(one.get(), image.obj()), image_size(t, k.values[0][0].bits));
  }
}

// ---------------------------------------------------------------------------
// Counted arrays: registration.

ctxt *stored_serialize(ctxt *c, void *) { return c; }
ctxt *stored_deserialize(ctxt *c, void *) { return c; }

TEST(SparseCountedAppend, RegistersTheCountMember) {
  const Arrays &a = arrays_of("sparse1024t512");
  uint8_t obj[12] = {};
  store_host(obj, 3, 4);
  auto c = new_context();
  int32_t count = -1;
  const std::string printed = capture_stdout([&] {
    ctxt_serialize_init(c.get(), obj, 12);
    count = int_sparse1024t512_zsa_ctxt_append_tlv32(c.get(), obj, stored_serialize, stored_deserialize, 1);
  });
  EXPECT_EQ(count, 3);
  EXPECT_EQ(printed, "") << "registration prints nothing";
  ASSERT_EQ(c->nelems, 1);
  EXPECT_EQ(c->head, &c->elems[0]);
  EXPECT_EQ(c->elems[0].key, obj);
  EXPECT_EQ(fields_of(c->elems[0]), "tlv 8 type 1 value_size 4 count 3 elem 68 zsa 204 padding 0");
  EXPECT_EQ(c->elems[0].serialize, stored_serialize);
  EXPECT_EQ(c->elems[0].deserialize, stored_deserialize);
  EXPECT_EQ(c->first_zsa, nullptr);
  EXPECT_EQ(c->padding_sizeof, 0u);

  // The six forms: header, tag and count width.
  for (Count k : {int_count, int8_count})
    for (uint32_t h : headers) {
      SCOPED_TRACE(std::to_string(k) + " " + std::to_string(h));
      std::memset(obj, 0, sizeof obj);
      obj[4] = 2;
      ctxt_serialize_init(c.get(), obj, 12);
      EXPECT_EQ(a.append[k][form(h)](c.get(), obj + 4, stored_serialize, stored_deserialize, 6), 2);
      char want[100];
      std::snprintf(want, sizeof want, "tlv %u type %u value_size %u count 2 elem 68 zsa 136 padding 0", h,
                    h == 0 ? 0 : 6, count_width_of(k));
      EXPECT_EQ(fields_of(c->elems[0]), want);
    }
}

// In deserialize mode the count is read behind the elements registered
// before it, as the count member's type, and the member is left alone.
TEST(SparseCountedAppend, ReadsTheCountFromTheBuffer) {
  uint8_t obj[8];
  Bytes buf(32, 0xEE);
  store_be(&buf[20], 2, 4);
  auto c = new_context();
  for (Count k : {int_count, int8_count}) {
    SCOPED_TRACE(k);
    std::memset(obj, 0x5A, sizeof obj);
    ctxt_deserialize_init(c.get(), obj, 8, buf.data());
    int32_ctxt_peek_tlv32(c.get(), obj, 0);
    const int32_t n = arrays_of("sparse1024").append[k][2](c.get(), obj + 4, stored_serialize, stored_deserialize, 1);
    EXPECT_EQ(n, k == int_count ? 2 : 0) << "bytes 20 to 23, or byte 20 alone";
    EXPECT_EQ(ctxt_get_zsa_size(c.get(), obj + 4), static_cast<uint32_t>(4 * n));
    EXPECT_EQ(load_host(obj + 4, 4), 0x5A5A5A5Au) << "registration does not touch the count member";
  }
  buf[20] = 0x05;
  ctxt_deserialize_init(c.get(), obj, 8, buf.data());
  int32_ctxt_peek_tlv32(c.get(), obj, 0);
  EXPECT_EQ(int8_sparse1024_zsa_ctxt_append_tlv32(c.get(), obj + 4, stored_serialize, stored_deserialize, 1), 5);

  // As the first element, the count follows its own header.
  for (uint32_t h : headers) {
    Bytes first(16, 0);
    store_be(&first[h], 7, 4);
    ctxt_deserialize_init(c.get(), obj, 8, first.data());
    EXPECT_EQ(
        arrays_of("sparse2048t512").append[int_count][form(h)](c.get(), obj, stored_serialize, stored_deserialize, 1),
        7);
    EXPECT_EQ(c->head, &c->elems[0]);
    EXPECT_EQ(c->nelems, 1);
  }
}

// A negative count is an empty array, read from the record or the buffer;
// int8 counts run to 127.
TEST(SparseCountedAppend, NegativeCountsRegisterEmpty) {
  struct Row {
    Count k;
    uint64_t raw;
    int32_t registered;
  };
  const Row rows[] = {{int8_count, 0xFF, 0},      {int8_count, 0x80, 0},      {int8_count, 0x7F, 127},
                      {int_count, 0xFFFFFFFF, 0}, {int_count, 0x80000000, 0}, {int_count, 0x7FFF, 0x7FFF}};
  const Arrays &a = arrays_of("sparse1024");
  auto c = new_context();
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.k) + " " + std::to_string(row.raw));
    const uint32_t w = count_width_of(row.k);
    uint8_t obj[8] = {};
    store_host(obj, row.raw, w);
    ctxt_serialize_init(c.get(), obj, 8);
    EXPECT_EQ(a.append[row.k][0](c.get(), obj, stored_serialize, stored_deserialize, 0), row.registered);
    EXPECT_EQ(c->elems[0].zsa_count, row.registered);
    EXPECT_EQ(c->elems[0].zsa_size, 4u * row.registered);
    Bytes buf(8, 0);
    store_be(buf.data(), row.raw, w);
    ctxt_deserialize_init(c.get(), obj, 8, buf.data());
    EXPECT_EQ(a.append[row.k][0](c.get(), obj, stored_serialize, stored_deserialize, 0), row.registered);
    EXPECT_EQ(c->elems[0].zsa_count, row.registered);
    EXPECT_NE(c->fixed_size, CTXT_REFUSED);
  }
}

// ---------------------------------------------------------------------------
// Counted arrays: peeks, sizes and placement.

// A 12-byte record (padding_sizeof 4) counting three sparse1024t512 values:
// bit 7 only (68 bytes), bits 600 and 1000 (one sub-bitmap: 156), none (68).
Record twelve_byte_record() {
  return {"twelve-byte record", 12, 8, {counted_member(0, "sparse1024t512", int_count, 1)}};
}
Contents twelve_byte_contents() { return contents({3}, {{Value{{7}}, Value{{600, 1000}}, Value{{}}}}); }

TEST(SparseCountedExamples, TwelveByteRecord) {
  const Record r = twelve_byte_record();
  const Contents k = twelve_byte_contents();
  Image image(r, k, 0);
  uint8_t *obj = image.obj();
  auto c = new_context();
  uint32_t size = 0;
  std::string printed = capture_stdout([&] {
    ctxt_serialize_init(c.get(), obj, 12);
    size = int_sparse1024t512_zsa_ctxt_peek_tlv32(c.get(), obj, 1);
  });
  EXPECT_EQ(size, 68u + 156 + 68 + 4 + 4 + 8 + 4);
  EXPECT_EQ(printed, "    ctxt_get_zsa_size(ctxt, zsa)=204.\n    zsa padding=4.\n    First zsa (padding_sizeof=4).\n");
  EXPECT_EQ(c->elems[0].zsa_padding, 4u);
  EXPECT_EQ(c->padding_sizeof, 4u);
  EXPECT_EQ(c->first_zsa, obj);
  EXPECT_EQ(sparse1024t512_zsa_ctxt_get_size(c.get(), reinterpret_cast<sparse1024t512 *>(obj + 12), 3), 296u);

  // After another counted array (an empty one at 8) it does not carry
  // padding_sizeof.
  printed = capture_stdout([&] {
    ctxt_serialize_init(c.get(), obj, 12);
    int8_sparse1024_zsa_ctxt_peek(c.get(), obj + 8);
    size = int_sparse1024t512_zsa_ctxt_peek_tlv32(c.get(), obj, 1);
  });
  EXPECT_EQ(size, 308u);
  EXPECT_EQ(printed,
            "    ctxt_get_zsa_size(ctxt, zsa)=0.\n    First zsa (padding_sizeof=4).\n"
            "    ctxt_get_zsa_size(ctxt, zsa)=204.\n    zsa padding=4.\n    After first zsa (padding_sizeof=4).\n");

  // In deserialize mode: the count and its values in memory.
  const Bytes buf = model_serialize(r, k);
  ASSERT_EQ(buf.size(), 312u);
  printed = capture_stdout([&] {
    ctxt_deserialize_init(c.get(), obj, 12, buf.data());
    size = int_sparse1024t512_zsa_ctxt_peek_tlv32(c.get(), obj, 1);
  });
  EXPECT_EQ(size, 208u);
  EXPECT_EQ(printed, "    ctxt_get_zsa_size(ctxt, zsa)=204.\n    zsa padding=4.\n    First zsa (padding_sizeof=4).\n");
  round_trip(r, k);
}

// The sizer counts each value's image and the array's zsa padding; dense
// values V bytes whatever they hold; a count below 1 nothing.
TEST(SparseCountedSizes, SizerCountsImagesAndPadding) {
  std::mt19937 rng(12);
  for (const Api *t : all_types()) {
    SCOPED_TRACE(t->name);
    const Arrays &a = arrays_of(t->name);
    Record r{"sized", 8, 0, {counted_member(0, t->name, int_count, 0)}};
    for (uint64_t n : {0, 1, 2, 3}) {
      const Contents k = random_contents(r, {n}, rng);
      Image image(r, k, 0);
      uint64_t want = padding_after(n * t->value_bytes());
      for (const Value &v : k.values[0]) want += image_size(*t, v.bits);
      EXPECT_EQ(a.get_size(nullptr, image.obj() + 8, static_cast<int32_t>(n)), want);
      if (t->shape == sparse_test::Shape::dense_only) EXPECT_EQ(want, n * t->value_bytes() + n % 2 * 4);
      if (n == 1) {
        for (int32_t neg : {-1, -2, INT32_MIN}) EXPECT_EQ(a.get_size(nullptr, image.obj() + 8, neg), 0u);
      }
    }
  }
  // One bit beyond vni_sbmp's first part.
  const Api &v = api_of("vni_sbmp");
  sparse_test::Storage s(v);
  v.set_bit(s.value(), 8192 + 40000);
  EXPECT_EQ(vni_sbmp_zsa_ctxt_get_size(nullptr, static_cast<vni_sbmp *>(s.value()), 1), 1028u + 16 + 131072 + 64 + 4);
}

// Sums are taken wide and saturate at UINT32_MAX: 1927 of the largest
// vni_sbmp images (2228244 bytes each) fit 32 bits, 1928 do not.  Each
// sizing of these values reads 63 million table entries: three only.
TEST(SparseCountedSizes, SumsSaturate) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "190 million table entries to read, 3.5 s under the sanitizer; the path allocates nothing";
#endif
  const Api &t = api_of("vni_sbmp");
  const uint64_t largest = 20 + 68ull * 32768;
  SharedSecondPart values(t, 8, 1928);
  ASSERT_EQ(values.largest_image(), largest);
  ASSERT_EQ(t.get_size_if_serialized(0, values.value(1927)), largest);
  auto *first = static_cast<vni_sbmp *>(values.value(0));
  EXPECT_EQ(vni_sbmp_zsa_ctxt_get_size(nullptr, first, 1928), UINT32_MAX);

  // The counted-array peek, the values behind an 8-byte record: just below
  // 2^32 with its zsa padding, count and header.
  uint8_t *obj = values.block();
  store_host(obj, 1927, 4);
  auto c = new_context();
  uint32_t size = 0;
  capture_stdout([&] {
    ctxt_serialize_init(c.get(), obj, 8);
    size = int_vni_sbmp_zsa_ctxt_peek_tlv32(c.get(), obj, 0);
  });
  EXPECT_EQ(size, 1927 * largest + 4 + 4 + 8);

  // The fixed-array peek over the same values, the record being the array.
  ctxt_serialize_init(c.get(), first, 1928 * 1028);
  EXPECT_EQ(vni_sbmp_vec_ctxt_peek_tlv32(c.get(), first, 1928, 1), UINT32_MAX);
}

// A count of 0 takes no byte in memory or in the zsa area: the next array
// lies where it would have; an odd count is followed by 4 bytes of padding
// in the buffer and by none in memory.
TEST(SparseCountedPlacement, EmptyAndOddArrays) {
  const Record r{
      "two arrays",
      8,
      4,
      {counted_member(0, "sparse1024t512", int_count, 1), counted_member(4, "sparse1024t512", int_count, 2)}};
  std::mt19937 rng(8);
  for (uint64_t first_count : {0, 3}) {
    SCOPED_TRACE(first_count);
    const Contents k = random_contents(r, {first_count, 2}, rng);
    Image image(r, k, 0);
    uint8_t *obj = image.obj();
    auto c = new_context();
    const Written w = library_serialize(c.get(), r, k, obj);
    ASSERT_TRUE(same_bytes(w.bytes, model_serialize(r, k)));
    const Arrays &a = arrays_of("sparse1024t512");
    // Fixed part 16 bytes, no padding: the zsa area starts at 16.
    EXPECT_EQ(a.first_elem(c.get(), obj), obj + 8);
    EXPECT_EQ(a.first_image(c.get(), obj), c->buf + 16);
    EXPECT_EQ(a.first_elem(c.get(), obj + 4), obj + 8 + 68 * first_count);
    EXPECT_EQ(a.first_image(c.get(), obj + 4), c->buf + 16 + (first_count == 0 ? 0 : 208));
    EXPECT_EQ(c->elems[0].zsa_padding, first_count == 0 ? 0u : 4u);
    if (first_count == 0) EXPECT_EQ(hex_of(w.bytes.data(), 8), "00 01 00 00 00 00 00 00") << "length 0, count 0";
    round_trip(r, k);
  }

  // Placement needs no registration: with nothing registered every array
  // starts behind the record, and a key past every array behind them all.
  uint8_t obj[8] = {};
  const uint8_t buf[8] = {};
  auto c = new_context();
  ctxt_serialize_init(c.get(), obj, 8);
  EXPECT_EQ(sparse2048_zsa_ctxt_serialize_get_first_elem(c.get(), obj + 4), reinterpret_cast<sparse2048 *>(obj + 8));
  ctxt_deserialize_init(c.get(), obj, 8, buf);
  EXPECT_EQ(sparse2048_zsa_ctxt_deserialize_get_first_elem(c.get(), obj + 4), buf);
}

// Counted integer arrays and counted arrays of sparse values in one record:
// each lies where the layout puts it, in memory and in the buffer.
TEST(SparseCountedPlacement, IntegerArraysBeforeAndAfter) {
  std::mt19937 rng(5);
  const Arrays &a = arrays_of("sparse1024t512");
  for (uint32_t h : headers) {
    SCOPED_TRACE(h);
    // Five int16 elements before: the values 10 bytes further in memory, the
    // images 16 further in the buffer (10 bytes and 6 of padding).
    const Record before{
        "integers first", 6, h, {ints_member(0, "int16_int16", 1), counted_member(2, "sparse1024t512", int_count, 2)}};
    std::vector<ptrdiff_t> elems, images;
    for (uint64_t n : {0, 5}) {
      const Contents k = random_contents(before, {n, 2}, rng);
      Image image(before, k, 0);
      auto c = new_context();
      const Written w = library_serialize(c.get(), before, k, image.obj());
      elems.push_back(static_cast<uint8_t *>(a.first_elem(c.get(), image.obj() + 2)) - image.obj());
      images.push_back(a.first_image(c.get(), image.obj() + 2) - c->buf);
      round_trip(before, k);
    }
    EXPECT_EQ(elems[1] - elems[0], 10);
    EXPECT_EQ(images[1] - images[0], 16);

    // An integer array behind three values: after their 204 bytes in
    // memory, after their 208 in the buffer.
    const Record after{
        "integers last", 6, h, {counted_member(0, "sparse1024t512", int_count, 1), ints_member(4, "int16_int16", 2)}};
    const Contents k = random_contents(after, {3, 5}, rng);
    Image image(after, k, 0);
    auto c = new_context();
    const Written w = library_serialize(c.get(), after, k, image.obj());
    const uint64_t zsa = 6 + 2 * h + 2;
    EXPECT_EQ(ctxt_get_elem_offset(c.get(), image.obj() + 6 + 204), zsa + 208);
    EXPECT_EQ(load_be(&w.bytes[zsa + 208], 2), k.elems[1][0]);
    EXPECT_EQ(load_be(&w.bytes[zsa + 208 + 8], 2), k.elems[1][4]);
    round_trip(after, k);
  }
}

// ---------------------------------------------------------------------------
// Every type.

// A scalar, a fixed array of two values, an int count and an int8 count;
// then an int8 count first, a scalar, an int count and a fixed array of one.
// Odd record sizes, odd and negative counts.
TEST_P(SparseArraysOfType, FixedAndCountedArraysRoundTrip) {
  std::mt19937 rng(t.N ^ (t.F * 7));
  const uint32_t V = t.value_bytes();
  for (uint32_t h : headers) {
    const Record one{
        "scalar, vec, int, int8",
        9 + 2 * V,
        h,
        {scalar_member(0, "int32", 5), vec_member(4, t.name, 2, 6), counted_member(4 + 2 * V, t.name, int_count, 7),
         counted_member(8 + 2 * V, t.name, int8_count, 8)}};
    const Record two{"int8, scalar, int, vec",
                     7 + V,
                     h,
                     {counted_member(0, t.name, int8_count, 1), scalar_member(1, "int16", 2),
                      counted_member(3, t.name, int_count, 3), vec_member(7, t.name, 1, 4)}};
    const std::vector<std::vector<uint64_t>> counts = {{2, 1}, {3, 0}, {0xFFFFFFFD, 0xFF}, {1, 2}};
    for (const auto &n : counts) {
      round_trip(one, random_contents(one, n, rng));
      round_trip(two, random_contents(two, {n[1], n[0]}, rng));
    }
  }
}

// The int8 counts at their edges: 127 values, and 0x80 and 0xFF read as
// empty arrays whose count members come back as they were.
TEST(SparseCounted, Int8CountEdgesRoundTrip) {
  std::mt19937 rng(127);
  for (uint32_t h : headers) {
    const Record r{"int8 counts",
                   3,
                   h,
                   {counted_member(0, "sparse1024", int8_count, 1), counted_member(1, "sparse2048t512", int8_count, 2),
                    counted_member(2, "sparse1024t512", int8_count, 3)}};
    round_trip(r, random_contents(r, {127, 0x80, 0xFF}, rng));
    round_trip(r, random_contents(r, {0xFF, 1, 127}, rng));
  }
}

// Records of every kind of member, of random types, counts and bits.
TEST(SparseArrays, RandomRecordsMatchTheModel) {
  std::mt19937 rng(0x5A55);
  const auto &types = all_types();
  const char *const pairs[] = {"int16_int16", "uint8_uint16", "int32_uint8", "int8_int32", "uint16_uint32"};
  for (int round = 0; round < 120; ++round) {
    Record r{"random " + std::to_string(round), 0, headers[rng() % 3], {}};
    std::vector<uint64_t> counts;
    uint32_t at = 0;
    const int members = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < members; ++i) {
      at += rng() % 3;
      const Api &t = *types[rng() % types.size()];
      const uint32_t tag = rng() % 70000;
      switch (rng() % 4) {
        case 0: r.members.push_back(scalar_member(at, rng() % 2 ? "int32" : "uint8", tag)); break;
        case 1:  // empty fixed arrays too, though not alone: a record registers something
          r.members.push_back(vec_member(at, t.name, static_cast<int32_t>(rng() % 3 + (i == 0)), tag));
          break;
        case 2:
          r.members.push_back(counted_member(at, t.name, rng() % 2 ? int_count : int8_count, tag));
          counts.push_back(rng() % 6 == 0 ? 0xFFFFFFFF : rng() % 4);
          break;
        default:
          r.members.push_back(ints_member(at, pairs[rng() % std::size(pairs)], tag));
          counts.push_back(rng() % 7);
          break;
      }
      at += r.members.back().elements() * r.members.back().width();
    }
    r.obj_size = at + rng() % 6;
    round_trip(r, random_contents(r, counts, rng));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, SparseArraysOfType, ::testing::ValuesIn(all_types()), row_name);

// ---------------------------------------------------------------------------
// Counts from outside.

// A count whose array, or whose record with its arrays, reaches 2^31 bytes
// is refused when read: an empty array, the context marked, no deserialized
// size.  When written, only an array alone that large registers empty.
TEST(SparseCountedLimits, CountsReachingTwoGigabytes) {
  // 65528 values of 32772 bytes are 2^31 - 32 bytes.
  struct Row {
    uint32_t obj_size;
    uint64_t count;
    bool refused;
  };
  const Row rows[] = {{8, 65536, true}, {8, 65529, true}, {40, 65528, true}, {8, 65528, false}, {8, 0xFFFF0000, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.obj_size) + " " + std::to_string(row.count));
    const Record r{"one count", row.obj_size, 0, {counted_member(0, "sparse262144t262144", int_count, 0)}};
    peeked_record = &r;
    Bytes buf(64, 0);
    store_be(buf.data(), row.count, 4);
    uint8_t obj[40];
    std::memset(obj, 0xEE, sizeof obj);
    auto c = new_context();
    uint32_t peeked = 0;
    capture_stdout([&] {
      ctxt_deserialize_init(c.get(), obj, row.obj_size, buf.data());
      peeked = record_peek(c.get(), obj);
    });
    uint32_t size = 1;
    capture_stdout([&] { size = ctxt_get_deserialized_size(row.obj_size, buf.data(), record_peek); });
    const int verdict = ctxt_verify_buffer(row.obj_size, buf.data(), static_cast<uint32_t>(buf.size()), record_peek);
    if (row.refused) {
      EXPECT_EQ(c->fixed_size, CTXT_REFUSED);
      EXPECT_EQ(c->elems[0].zsa_count, 0) << "registered as an empty array";
      EXPECT_EQ(peeked, 4u);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(verdict, CTXT_VERIFY_COUNT_REFUSED);
    } else {
      EXPECT_NE(c->fixed_size, CTXT_REFUSED);
      const uint64_t n = row.count > 0x7FFFFFFF ? 0 : row.count;
      EXPECT_EQ(size, row.obj_size + n * 32772);
      EXPECT_EQ(verdict, n == 0 ? CTXT_VERIFY_OK : CTXT_VERIFY_READ_PAST_END);
    }

    if (row.count < 65536) continue;
    // Written: an array alone of 2^31 bytes or more registers empty.
    store_host(obj, row.count, 4);
    capture_stdout([&] {
      ctxt_serialize_init(c.get(), obj, row.obj_size);
      peeked = record_peek(c.get(), obj);
    });
    EXPECT_EQ(c->elems[0].zsa_count, 0);
    EXPECT_EQ(peeked, 4u);
  }
}

// A peek that registers a count before the member ahead of it reads the
// count at a place the walk no longer finds it: the check tells, and so
// does the read, which refuses the record before writing anything.
uint32_t count_first_peek(ctxt *c, void *obj) {
  auto *o = static_cast<uint8_t *>(obj);
  const uint32_t n = int_sparse1024_zsa_ctxt_peek(c, o + 4);
  return n + int32_ctxt_peek(c, o);
}

TEST(SparseCountedLimits, CountsReadAgainByTheWalk) {
  const Record r{"int32, count", 8, 0, {scalar_member(0, "int32", 0), counted_member(4, "sparse1024", int_count, 1)}};
  Contents k = contents({1, 2}, {{}, {Value{{3}}, Value{{}}}});
  const Bytes buf = model_serialize(r, k);
  peeked_record = &r;
  EXPECT_EQ(ctxt_verify_buffer(8, buf.data(), static_cast<uint32_t>(buf.size()), record_peek), CTXT_VERIFY_OK);
  int verdict = -1;
  const std::string printed = capture_stdout(
      [&] { verdict = ctxt_verify_buffer(8, buf.data(), static_cast<uint32_t>(buf.size()), count_first_peek); });
  EXPECT_EQ(verdict, CTXT_VERIFY_COUNT_CHANGED);
  EXPECT_EQ(printed, "");

  // The count first reads the int32's bytes (1): one value, at the zsa
  // area's start.  The walk would read 2 there.
  uint32_t size = 0;
  capture_stdout([&] { size = ctxt_get_deserialized_size(8, buf.data(), count_first_peek); });
  ASSERT_EQ(size, 12u);
  Block mem = block_of(size, 0xB7);
  auto c = new_context();
  ctxt *read = c.get();
  capture_stdout([&] {
    ctxt_deserialize_init(c.get(), mem.get(), 8, buf.data());
    count_first_peek(c.get(), mem.get());
    ctxt_deserialize_bind(c.get());
    read = ctxt_deserialize(c.get());
  });
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(hex_of(mem.get(), size), hex_of(Bytes(size, 0xB7).data(), size)) << "nothing is written";

  // The array's own reader, called on its own, stores the count registered
  // and reads the one value registered.
  const ctxt_elem *array = &c->elems[0];
  EXPECT_EQ(array->deserialize(c.get(), array->key), c.get());
  EXPECT_EQ(load_host(mem.get() + 4, 4), 1u);
  const Api &t = api_of("sparse1024");
  EXPECT_EQ(bits_of(t, mem.get() + 8), Bits{3});
  t.delete_second_part(mem.get() + 8);
}

// The table holds 2048 elements: an array that fills it fits, one element
// more ends the process.
TEST(SparseArraysDeathTest, TableHolds2048Elements) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> obj(2048 * 4 + 8, 0);
  auto fill = [&](ctxt *c, int32_t n) {
    ctxt_serialize_init(c, obj.data(), static_cast<uint32_t>(obj.size()));
    for (int32_t i = 0; i < 2048 - n; ++i) int8_ctxt_peek(c, obj.data() + 4 * n + i);
  };
  auto c = new_context();
  fill(c.get(), 3);
  auto *values = reinterpret_cast<sparse1024 *>(obj.data());
  EXPECT_EQ(sparse1024_vec_ctxt_peek(c.get(), values, 3), 12u);
  EXPECT_EQ(c->nelems, 2048);
  // Sizing gave each value without an index its empty one, which it owns.
  for (int i = 0; i < 3; ++i) sparse1024_delete_second_part(values + i);
  fill(c.get(), 3);
  EXPECT_DEATH(sparse1024_vec_ctxt_peek(c.get(), reinterpret_cast<sparse1024 *>(obj.data()), 4), "");
  fill(c.get(), 0);
  EXPECT_DEATH(
      int_sparse1024_zsa_ctxt_append(c.get(), obj.data() + obj.size() - 4, stored_serialize, stored_deserialize), "");
}

}  // namespace
