// The sample record payld (an abc and two counted arrays of sparse1024
// values) through its own peeks and whole-record operations: the worked
// buffers byte for byte, round trips in the three encodings against the
// model of sparse_arrays_model.hpp, the lines its peeks print, what its
// release operations leave alone, and buffers from outside: counts raised
// past 2^31 bytes, sizes past 32 bits, truncations and mutations.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "alloc_hook.hpp"
#include "sparse_arrays_model.hpp"

namespace {

using namespace arrays_test;
using sparse_test::api_of;

const Api &bmp = api_of("sparse1024");

static_assert(sizeof(payld) == 16 && offsetof(payld, bmp_count1) == 8 && offsetof(payld, bmp_count2) == 12);

// payld as the model describes it: abc's four members with their tags,
// then the two counts with tags 1 and 2.
Record payld_record(uint32_t header) {
  return {"payld",
          16,
          header,
          {scalar_member(0, "int32", 0), scalar_member(4, "int16", 1), scalar_member(6, "int8", 2),
           scalar_member(7, "int8", 3), counted_member(8, "sparse1024", int_count, 1),
           counted_member(12, "sparse1024", int_count, 2)}};
}

// abc holding 9, 2, 3, 4, and the given counts and values.
Contents payld_contents(uint64_t count1, uint64_t count2, std::vector<Value> first, std::vector<Value> second) {
  Contents k;
  k.raw = {9, 2, 3, 4, count1, count2};
  k.values = {{}, {}, {}, {}, std::move(first), std::move(second)};
  k.elems.resize(6);
  return k;
}

// The record operations of each encoding, by header bytes.
struct Encoding {
  uint32_t header;
  ctxt *(*serialize)(ctxt *, payld *);
  ctxt *(*deserialize)(ctxt *, payld *, const void *);
  uint32_t (*deserialized_size)(const void *);
  ctxt_record_peek peek;
};
template <uint32_t H>
uint32_t peek_of(ctxt *c, void *obj) {
  auto *p = static_cast<payld *>(obj);
  return H == 0 ? payld_ctxt_peek(c, p) : H == 4 ? payld_ctxt_peek_tlv16(c, p, 77) : payld_ctxt_peek_tlv32(c, p, 77);
}
const Encoding encodings[] = {
    {0, payld_ctxt_serialize, payld_ctxt_deserialize, payld_ctxt_get_deserialized_size, peek_of<0>},
    {4, payld_ctxt_serialize_tlv16, payld_ctxt_deserialize_tlv16, payld_ctxt_get_deserialized_size_tlv16, peek_of<4>},
    {8, payld_ctxt_serialize_tlv32, payld_ctxt_deserialize_tlv32, payld_ctxt_get_deserialized_size_tlv32, peek_of<8>},
};

payld *as_payld(uint8_t *p) { return reinterpret_cast<payld *>(p); }

// The bytes a serialize operation left in c->buf, which it frees.
Bytes take_buffer(ctxt *c, size_t n) {
  Bytes b = bytes_at(c->buf, n);
  std::free(c->buf);
  c->buf = nullptr;
  return b;
}

// The lines a payld peek prints for counts registered n1 and n2.
std::string payld_lines(int n1, int n2) {
  std::string out = "    ctxt_get_zsa_size(ctxt, zsa)=" + std::to_string(4 * n1) + ".\n";
  if (n1 % 2 != 0) out += "    zsa padding=4.\n";
  out += "    First zsa (padding_sizeof=0).\n    ctxt_get_zsa_size(ctxt, zsa)=" + std::to_string(4 * n2) + ".\n";
  if (n2 % 2 != 0) out += "    zsa padding=4.\n";
  return out + "    After first zsa (padding_sizeof=0).\n";
}

// ---------------------------------------------------------------------------
// The worked buffers.

// tlv32; the first array holds bit 5 and no bit, the second bit 1000.
TEST(PayldExamples, Tlv32BufferOf256Bytes) {
  const Record r = payld_record(8);
  const Contents k = payld_contents(2, 1, {Value{{5}}, Value{{}}}, {Value{{1000}}});
  Image image(r, k, 0);
  payld *p = as_payld(image.obj());
  auto c = new_context();
  ctxt *done = nullptr;
  const std::string lines = capture_stdout([&] { done = payld_ctxt_serialize_tlv32(c.get(), p); });
  EXPECT_EQ(done, c.get());
  EXPECT_EQ(lines, payld_lines(2, 1));
  ASSERT_NE(c->buf, nullptr);
  ASSERT_EQ(c->push_cursor - c->buf, 256);
  // Placement in the bound context: the values behind the record, their
  // images in the zsa area from 64.
  EXPECT_EQ(static_cast<void *>(sparse1024_zsa_ctxt_serialize_get_first_elem(c.get(), &p->bmp_count1)),
            image.obj() + 16);
  EXPECT_EQ(static_cast<void *>(sparse1024_zsa_ctxt_serialize_get_first_elem(c.get(), &p->bmp_count2)),
            image.obj() + 24);
  EXPECT_EQ(sparse1024_zsa_ctxt_deserialize_get_first_elem(c.get(), &p->bmp_count1), c->buf + 64);
  EXPECT_EQ(sparse1024_zsa_ctxt_deserialize_get_first_elem(c.get(), &p->bmp_count2), c->buf + 72);
  const Bytes buf = take_buffer(c.get(), 256);

  Bytes want =
      hex("00 00 00 00 00 00 00 04 00 00 00 09  00 00 00 01 00 00 00 02 00 02  00 00 00 02 00 00 00 01 03"
          "  00 00 00 03 00 00 00 01 04"
          "  00 00 00 01 00 00 00 08  00 00 00 02  00 00 00 02 00 00 00 04  00 00 00 01"
          "  00 00 00 10  00 00 00 00  00 00 00 60  00 00 00 00"
          "  00 00 02 00 00 00 00 00 00 00 04 00 01 00 01 00  00 00 00 68 00 00 00 00");
  want.resize(168, 0);
  want[104] = 0x04;  // bit 5 in block 0
  const Bytes second = hex("00 00 02 00 00 00 00 00 00 00 04 00 01 00 01 00  00 00 00 00 00 00 00 c0");
  want.insert(want.end(), second.begin(), second.end());
  want.resize(256, 0);
  want[192 + 61] = 0x80;  // bit 1000 in block 1
  EXPECT_TRUE(same_bytes(buf, want));
  EXPECT_TRUE(same_bytes(model_serialize(r, k), want)) << "the model";

  // Read with a fresh context, as the drivers do it.
  uint32_t size = 0;
  EXPECT_EQ(capture_stdout([&] { size = payld_ctxt_get_deserialized_size_tlv32(buf.data()); }), payld_lines(2, 1));
  ASSERT_EQ(size, 28u);
  Block mem = block_of(size, 0xEE);
  payld *q = as_payld(mem.get());
  uint32_t peeked = 0;
  capture_stdout([&] {
    ctxt_deserialize_init(c.get(), q, 16, buf.data());
    peeked = payld_ctxt_peek_tlv32(c.get(), q, 0);
  });
  EXPECT_EQ(peeked, 28u);
  EXPECT_EQ(static_cast<void *>(sparse1024_zsa_ctxt_serialize_get_first_elem(c.get(), &q->bmp_count2)), mem.get() + 24);
  EXPECT_EQ(sparse1024_zsa_ctxt_deserialize_get_first_elem(c.get(), &q->bmp_count1), buf.data() + 64);
  EXPECT_EQ(sparse1024_zsa_ctxt_deserialize_get_first_elem(c.get(), &q->bmp_count2), buf.data() + 72);
  capture_stdout([&] {
    ctxt_deserialize_bind(c.get());
    ctxt_deserialize(c.get());
  });
  EXPECT_EQ(q->bmp_count1, 2);
  EXPECT_EQ(q->bmp_count2, 1);
  expect_read(r, k, mem.get());
}

// Plain; bmp_count1 1 with bit 3, bmp_count2 0: 112 bytes.
TEST(PayldExamples, PlainBufferOf112Bytes) {
  const Record r = payld_record(0);
  const Contents k = payld_contents(1, 0, {Value{{3}}}, {});
  Image image(r, k, 0x33);
  auto c = new_context();
  const std::string lines = capture_stdout([&] { payld_ctxt_serialize(c.get(), as_payld(image.obj())); });
  EXPECT_EQ(lines, payld_lines(1, 0));
  ASSERT_EQ(c->push_cursor - c->buf, 112);
  const Bytes buf = take_buffer(c.get(), 112);
  Bytes want =
      hex("00 00 00 09 00 02 03 04  00 00 00 01  00 00 00 00  00 00 00 08  00 00 00 00"
          "  00 00 02 00 00 00 00 00 00 00 04 00 01 00 01 00  00 00 00 30 00 00 00 00  10");
  want.resize(112, 0);
  EXPECT_TRUE(same_bytes(buf, want));

  uint32_t size = 0;
  capture_stdout([&] { size = payld_ctxt_get_deserialized_size(buf.data()); });
  ASSERT_EQ(size, 20u);
  Block mem = block_of(size, 0xEE);
  ctxt *done = nullptr;
  EXPECT_EQ(capture_stdout([&] { done = payld_ctxt_deserialize(c.get(), as_payld(mem.get()), buf.data()); }),
            payld_lines(1, 0));
  EXPECT_EQ(done, c.get());
  const payld *q = as_payld(mem.get());
  EXPECT_EQ(q->abc_field.int_field, 9);
  EXPECT_EQ(q->abc_field.short_field, 2);
  EXPECT_EQ(q->abc_field.char_field1, 3);
  EXPECT_EQ(q->abc_field.char_field2, 4);
  EXPECT_EQ(q->bmp_count1, 1);
  EXPECT_EQ(q->bmp_count2, 0);
  EXPECT_EQ(bits_of(bmp, mem.get() + 16), Bits{3});
  bmp.delete_second_part(mem.get() + 16);
}

// Both counts 0: the fixed part alone, and no padding line.
TEST(PayldExamples, EmptyArraysLeaveTheFixedPartAlone) {
  const Contents k = payld_contents(0, 0, {}, {});
  for (const Encoding &e : encodings) {
    SCOPED_TRACE(e.header);
    const Record r = payld_record(e.header);
    Image image(r, k, 0);
    auto c = new_context();
    EXPECT_EQ(capture_stdout([&] { e.serialize(c.get(), as_payld(image.obj())); }), payld_lines(0, 0));
    const uint32_t fixed = 16 + 6 * e.header;
    EXPECT_EQ(c->push_cursor - c->buf, fixed);
    const Bytes buf = take_buffer(c.get(), fixed);
    EXPECT_TRUE(same_bytes(buf, model_serialize(r, k)));
    if (e.header == 0) EXPECT_EQ(hex_of(buf.data(), 16), "00 00 00 09 00 02 03 04 00 00 00 00 00 00 00 00");
    uint32_t size = 0;
    capture_stdout([&] { size = e.deserialized_size(buf.data()); });
    EXPECT_EQ(size, 16u);
  }
}

// Counts 3 and 1: each array padded; the first array's values at zsa-area
// offsets 0, 4 and 8, each read from its own place.
TEST(PayldExamples, OddCountsArePadded) {
  const Contents k = payld_contents(3, 1, {Value{{1}}, Value{{600}}, Value{{1023}}}, {Value{{2, 513}}});
  for (const Encoding &e : encodings) {
    SCOPED_TRACE(e.header);
    const Record r = payld_record(e.header);
    Image image(r, k, 0);
    auto c = new_context();
    EXPECT_EQ(capture_stdout([&] { e.serialize(c.get(), as_payld(image.obj())); }), payld_lines(3, 1));
    const size_t n = static_cast<size_t>(c->push_cursor - c->buf);
    const Bytes buf = take_buffer(c.get(), n);
    const uint32_t zsa = 16 + 6 * e.header;
    // Each image's word is its distance to its push-area part, which follow
    // one another behind the zsa area's 24 bytes, 88 bytes each.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(load_be(&buf[zsa + 4 * i], 4), 24 + 88 * i - 4 * i) << "value " << i;
    EXPECT_EQ(load_be(&buf[zsa + 12], 4), 0u) << "the first array's padding";
    EXPECT_EQ(load_be(&buf[zsa + 16], 4), 24 + 88 * 3 - 16u);
    EXPECT_TRUE(same_bytes(buf, model_serialize(r, k)));
    uint32_t size = 0;
    EXPECT_EQ(capture_stdout([&] { size = e.deserialized_size(buf.data()); }), payld_lines(3, 1));
    ASSERT_EQ(size, 32u);
    Block mem = block_of(size, 0xEE);
    EXPECT_EQ(capture_stdout([&] { e.deserialize(c.get(), as_payld(mem.get()), buf.data()); }), payld_lines(3, 1));
    expect_read(r, k, mem.get());
  }
}

// ---------------------------------------------------------------------------
// Round trips and peeks.

TEST(Payld, RoundTripsInEveryEncoding) {
  std::mt19937 rng(0xBA1D);
  for (const Encoding &e : encodings) {
    const Record r = payld_record(e.header);
    for (int round = 0; round < 24; ++round) {
      SCOPED_TRACE(std::to_string(e.header) + " round " + std::to_string(round));
      auto count = [&] { return rng() % 9 == 0 ? uint64_t{0xFFFFFFFF} : rng() % 6; };
      Contents k = random_contents(r, {count(), count()}, rng);
      Image image(r, k, 0x5C);
      payld *p = as_payld(image.obj());
      const Bytes want = model_serialize(r, k);

      auto c = new_context();
      uint32_t peeked = 0;
      capture_stdout([&] {
        ctxt_serialize_init(c.get(), p, 16);
        peeked = e.peek(c.get(), p);
      });
      EXPECT_EQ(peeked, want.size());
      EXPECT_EQ(c->nelems, 6);
      capture_stdout([&] { e.serialize(c.get(), p); });
      ASSERT_EQ(static_cast<size_t>(c->push_cursor - c->buf), want.size());
      const Bytes buf = take_buffer(c.get(), want.size());
      EXPECT_TRUE(same_bytes(buf, want));

      const uint64_t n1 = k.values[4].size(), n2 = k.values[5].size();
      uint32_t size = 0;
      capture_stdout([&] { size = e.deserialized_size(buf.data()); });
      ASSERT_EQ(size, 16 + 4 * (n1 + n2));
      EXPECT_EQ(ctxt_verify_buffer(16, buf.data(), static_cast<uint32_t>(buf.size()), e.peek), CTXT_VERIFY_OK);
      capture_stdout([&] {
        ctxt_deserialize_init(c.get(), p, 16, buf.data());
        peeked = e.peek(c.get(), p);
      });
      EXPECT_EQ(peeked, size) << "deserialize mode: the memory";

      Block copy = block_of(buf.size(), 0);
      std::memcpy(copy.get(), buf.data(), buf.size());
      Block mem = block_of(size, 0xB7);
      ctxt *done = nullptr;
      capture_stdout([&] { done = e.deserialize(c.get(), as_payld(mem.get()), copy.get()); });
      EXPECT_EQ(done, c.get());
      EXPECT_TRUE(same_bytes(bytes_at(copy.get(), buf.size()), buf)) << "the buffer is not written";
      expect_read(r, k, mem.get());
    }
  }
}

TEST(Payld, FixedArrayPeeks) {
  std::mt19937 rng(2);
  for (const Encoding &e : encodings) {
    SCOPED_TRACE(e.header);
    const Record r = payld_record(e.header);
    const Contents k = random_contents(r, {2, 1}, rng);
    Image image(r, k, 0);
    payld *p = as_payld(image.obj());
    auto vec = [&](ctxt *c, int32_t n) {
      return e.header == 0   ? payld_vec_ctxt_peek(c, p, n)
             : e.header == 4 ? payld_vec_ctxt_peek_tlv16(c, p, n, 5)
                             : payld_vec_ctxt_peek_tlv32(c, p, n, 5);
    };
    auto c = new_context();
    for (int32_t n : {0, -1, INT32_MIN}) {
      ctxt_serialize_init(c.get(), p, 16);
      uint32_t size = 1;
      EXPECT_EQ(capture_stdout([&] { size = vec(c.get(), n); }), "");
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(c->nelems, 0);
    }
    auto one = new_context();
    uint32_t a = 0, b = 0;
    capture_stdout([&] {
      ctxt_serialize_init(c.get(), p, 16);
      ctxt_serialize_init(one.get(), p, 16);
      a = vec(c.get(), 1);
      b = e.peek(one.get(), p);
    });
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, model_serialize(r, k).size());
    ASSERT_EQ(c->nelems, 6);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(c->elems[i].key, one->elems[i].key);
      EXPECT_EQ(c->elems[i].type, one->elems[i].type) << "each member has its own tag";
      EXPECT_EQ(c->elems[i].zsa_count, one->elems[i].zsa_count);
    }
  }
}

// The release operations release what abc_field owns, which is nothing:
// the values behind the record keep their second parts, which the caller
// releases; delete frees the record's block alone.
TEST(PayldRelease, DeleteLeavesTheValuesAlone) {
  const Record r = payld_record(4);
  const Contents k = payld_contents(2, 1, {Value{{5, 900}}, Value{{}}}, {Value{{1000}}});
  Bytes buf;
  {
    Image image(r, k, 0);
    auto c = new_context();
    capture_stdout([&] { payld_ctxt_serialize_tlv16(c.get(), as_payld(image.obj())); });
    buf = take_buffer(c.get(), static_cast<size_t>(c->push_cursor - c->buf));
  }
  auto read = [&](uint8_t *mem) {
    auto c = new_context();
    capture_stdout([&] { payld_ctxt_deserialize_tlv16(c.get(), as_payld(mem), buf.data()); });
  };
  auto *p = static_cast<uint8_t *>(std::malloc(28));
  read(p);
  const Bytes before = bytes_at(p, 28);
  payld_delete_as_member(as_payld(p));
  payld_vec_delete_as_member(as_payld(p), 1);
  payld_zsa_delete_as_member(as_payld(p));
  EXPECT_TRUE(same_bytes(bytes_at(p, 28), before));
  EXPECT_EQ(bits_of(bmp, p + 16), (Bits{5, 900}));
  EXPECT_EQ(bits_of(bmp, p + 24), Bits{1000});
  for (int i = 0; i < 3; ++i) bmp.delete_second_part(p + 16 + 4 * i);
  payld_delete(as_payld(p));

#if ALLOC_HOOK_AVAILABLE
  // A record in storage of the test's own: free sees it and gives it back
  // to no one, and the values with their second parts outlive payld_delete.
  for (void (*del)(payld *) : {payld_delete, payld_zsa_delete}) {
    alignas(8) uint8_t own[28];
    read(own);
    alloc_hook::own_blocks(own, own + sizeof own);
    const long live = alloc_hook::live_blocks();
    del(as_payld(own));
    EXPECT_TRUE(alloc_hook::own_block_freed());
    EXPECT_EQ(alloc_hook::live_blocks(), live) << "nothing of the values is freed";
    EXPECT_EQ(bits_of(bmp, own + 16), (Bits{5, 900}));
    EXPECT_EQ(bits_of(bmp, own + 24), Bits{1000});
    for (int i = 0; i < 3; ++i) bmp.delete_second_part(own + 16 + 4 * i);
    alloc_hook::reset();
  }
#endif
}

// ---------------------------------------------------------------------------
// Buffers from outside.

// Counts raised in a sound buffer (written with counts 0 and 2): an array,
// or the record with its arrays, reaching 2^31 bytes is refused, so no size
// and no reading; a negative count is an empty array.
TEST(PayldLimits, RaisedCountsAreRefused) {
  constexpr uint64_t keep = ~uint64_t{0} - 1;
  struct Row {
    uint64_t count1, count2;
    bool refused;
    uint32_t size;
  };
  const Row rows[] = {
      {0x20000000, keep, true, 0},           {0x1FFFFFFA, keep, true, 0},  // 16 + 4 x (0x1FFFFFFA + 2) = 2^31
      {0x1FFFFFF9, keep, false, 0x7FFFFFFC}, {0x7FFFFFFF, keep, true, 0},
      {0x10000000, 0x0FFFFFFC, true, 0},     {0x10000000, 0x0FFFFFFB, false, 0x7FFFFFFC},
      {0xFFFFFFFF, keep, false, 24},         {0x80000000, keep, false, 24},
      {keep, 0x20000000, true, 0},
  };
  std::mt19937 rng(31);
  for (const Encoding &e : encodings) {
    const Record r = payld_record(e.header);
    const Contents k = random_contents(r, {0, 2}, rng);
    Image image(r, k, 0);
    auto c = new_context();
    capture_stdout([&] { e.serialize(c.get(), as_payld(image.obj())); });
    const Bytes sound = take_buffer(c.get(), model_serialize(r, k).size());
    const Layout l = layout_of(r, k);
    for (const Row &row : rows) {
      SCOPED_TRACE(std::to_string(e.header) + ": " + std::to_string(row.count1) + ", " + std::to_string(row.count2));
      Bytes buf = sound;
      if (row.count1 != keep) store_be(&buf[l.offset[4] + e.header], row.count1, 4);
      if (row.count2 != keep) store_be(&buf[l.offset[5] + e.header], row.count2, 4);
      uint32_t size = 1;
      capture_stdout([&] { size = e.deserialized_size(buf.data()); });
      auto verdict = [&] { return ctxt_verify_buffer(16, buf.data(), static_cast<uint32_t>(buf.size()), e.peek); };
      Block mem = block_of(64, 0xEE);
      ctxt *done = c.get();
      if (row.refused) {
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(verdict(), CTXT_VERIFY_COUNT_REFUSED);
        capture_stdout([&] { done = e.deserialize(c.get(), as_payld(mem.get()), buf.data()); });
        EXPECT_EQ(done, nullptr);
        EXPECT_EQ(c->fixed_size, CTXT_REFUSED);
        EXPECT_EQ(hex_of(mem.get(), 64), hex_of(Bytes(64, 0xEE).data(), 64)) << "nothing is written";
      } else {
        EXPECT_EQ(size, row.size);
        if (size > 64) continue;  // the check of such a buffer: CostFollowsTheBufferNotItsCounts
        EXPECT_EQ(verdict(), CTXT_VERIFY_OK);
        capture_stdout([&] { done = e.deserialize(c.get(), as_payld(mem.get()), buf.data()); });
        EXPECT_EQ(done, c.get());
        Contents read = k;
        if (row.count1 != keep) read.raw[4] = row.count1;
        expect_read(r, read, mem.get());
      }
    }
  }

  // Written, a count whose array alone reaches 2^31 bytes is an empty array.
  uint8_t obj[16] = {};
  as_payld(obj)->bmp_count1 = 0x20000000;
  auto c = new_context();
  uint32_t size = 0;
  EXPECT_EQ(capture_stdout([&] {
              ctxt_serialize_init(c.get(), obj, 16);
              size = payld_ctxt_peek(c.get(), as_payld(obj));
            }),
            payld_lines(0, 0));
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(c->elems[4].zsa_count, 0);
}

// Serialized sizes past 32 bits: two arrays of 13765921 of the largest
// sparse1024 images (156 bytes) take 2^31 + 36 bytes each, the record more
// than 2^32.  The driver allocates nothing and leaves no buffer.
TEST(PayldLimits, SizesPast32BitsAreNotWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "27.5 million values to size, 4 s under the sanitizer; the path allocates nothing";
#endif
  constexpr uint64_t n = 13765921;
  SharedSecondPart values(bmp, 16, 2 * n);
  ASSERT_EQ(bmp.get_size_if_serialized(0, values.value(2 * n - 1)), 156u);
  ASSERT_EQ(n * 156 + 4 + 4, (uint64_t{1} << 31) + 36);
  payld *p = as_payld(values.block());
  p->bmp_count1 = n;
  p->bmp_count2 = n;
  auto c = new_context();
  ctxt *done = c.get();
  capture_stdout([&] { done = payld_ctxt_serialize(c.get(), p); });
  EXPECT_EQ(done, nullptr);
  EXPECT_EQ(c->buf, nullptr);
}

// The check of a buffer costs what the buffer holds, not what its counts
// claim: a 64-byte buffer whose first count claims 2^22 values (16 MB of
// memory, well within the 2^31 bytes allowed) is refused at once, in
// microseconds.  A check that walks every value claimed spends some 25 ns
// on each (0.1 s here, 13 s for a count of 2^29 - 7) on a buffer that holds
// none of them.
TEST(PayldVerify, CostFollowsTheBufferNotItsCounts) {
  constexpr uint32_t claimed = 0x400000;
  for (const Encoding &e : encodings) {
    SCOPED_TRACE(e.header);
    const Record r = payld_record(e.header);
    const Contents empty = payld_contents(0, 0, {}, {});
    Bytes buf = model_serialize(r, empty);
    store_be(&buf[layout_of(r, empty).offset[4] + e.header], claimed, 4);
    buf.resize(64, 0);
    uint32_t size = 0;
    capture_stdout([&] { size = e.deserialized_size(buf.data()); });
    EXPECT_EQ(size, 16u + 4 * claimed);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ctxt_verify_buffer(16, buf.data(), 64, e.peek), CTXT_VERIFY_READ_PAST_END);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 0.02) << "for a 64-byte buffer claiming " << claimed << " values";
  }
}

// Every truncation of sound buffers: refused below what the reading reads,
// accepted from there on, and read safely from a copy of exactly its length.
TEST(PayldVerify, TruncatedBuffers) {
  std::mt19937 rng(77);
  for (const Encoding &e : encodings) {
    const Record r = payld_record(e.header);
    const std::vector<Contents> all = {
        payld_contents(2, 1, {Value{{5}}, Value{{}}}, {Value{{1000}}}),
        payld_contents(1, 0, {Value{{3}}}, {}),
        payld_contents(1, 1, {Value{{}}}, {Value{{}}}),  // ends with zsa padding
        payld_contents(3, 0, {Value{{}}, Value{{}}, Value{{}}}, {}),
        payld_contents(0, 0, {}, {}),
        random_contents(r, {4, 3}, rng),
    };
    for (const Contents &k : all) {
      const Bytes buf = model_serialize(r, k);
      const uint64_t used = bytes_read(r, k);
      SCOPED_TRACE(std::to_string(e.header) + ": " + std::to_string(buf.size()) + " bytes, " + std::to_string(used) +
                   " read");
      for (size_t len = 0; len <= buf.size(); ++len) {
        const int verdict = verify_cut(r, e.peek, buf, len);
        if (len < used) {
          EXPECT_EQ(verdict, CTXT_VERIFY_READ_PAST_END) << "cut to " << len;
          continue;
        }
        EXPECT_EQ(verdict, CTXT_VERIFY_OK) << "cut to " << len;
        if (len != used) continue;
        Block copy = block_of(len, 0);
        std::memcpy(copy.get(), buf.data(), len);
        Block mem = block_of(16 + 4 * (k.values[4].size() + k.values[5].size()), 0xB7);
        auto c = new_context();
        capture_stdout([&] { e.deserialize(c.get(), as_payld(mem.get()), copy.get()); });
        expect_read(r, k, mem.get());
      }
    }
  }
}

// Sound buffers with bytes changed, counts set small or large, and cut:
// whatever the check accepts is read from a copy of exactly its length into
// memory of exactly its deserialized size, where the sanitizer sees every
// byte outside; nothing the check refuses has a use of its size.
TEST(PayldVerify, MutatedBuffersAreRefusedOrReadSafely) {
  std::mt19937 rng(0xD1CE);
  int accepted = 0, cases = 0;
  for (const Encoding &e : encodings) {
    const Record r = payld_record(e.header);
    for (int base = 0; base < 6; ++base) {
      const Contents k = random_contents(r, {rng() % 5, rng() % 5}, rng);
      const Bytes sound = model_serialize(r, k);
      const Layout l = layout_of(r, k);
      for (int m = 0; m < 60; ++m, ++cases) {
        Bytes buf = sound;
        switch (rng() % 4) {
          case 0: store_be(&buf[l.offset[4 + rng() % 2] + e.header], rng() % 6, 4); break;
          case 1: {
            // A count refused, negative, or larger than the buffer holds.
            const uint32_t counts[] = {static_cast<uint32_t>(0x20000000u + rng() % 0x60000000u),
                                       static_cast<uint32_t>(0x80000000u | rng()), static_cast<uint32_t>(rng() % 5000)};
            store_be(&buf[l.offset[4 + rng() % 2] + e.header], counts[rng() % 3], 4);
            break;
          }
          case 2:
            for (int n = 1 + rng() % 3; n > 0; --n) buf[rng() % buf.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            break;
          default: {
            // A word of an image or of a push-area part.
            const size_t at = (l.zsa_end + rng() % (buf.size() - l.zsa_end + 1)) & ~size_t{3};
            if (at + 4 <= buf.size()) store_be(&buf[at], rng() % 3 == 0 ? rng() : rng() % 300, 4);
            break;
          }
        }
        // The check's time follows the counts a buffer claims (see
        // CostFollowsTheBufferNotItsCounts): counts it could accept stay
        // below 5000 here, those it refuses stay as they are.
        for (int i : {4, 5}) {
          uint8_t *field = &buf[l.offset[i] + e.header];
          const uint32_t v = static_cast<uint32_t>(load_be(field, 4));
          if (v >= 5000 && v < 0x20000000) store_be(field, v % 5000, 4);
        }
        if (rng() % 4 == 0) buf.resize(rng() % (buf.size() + 1));
        Block copy = block_of(buf.size(), 0);
        if (!buf.empty()) std::memcpy(copy.get(), buf.data(), buf.size());
        const int verdict = ctxt_verify_buffer(16, copy.get(), static_cast<uint32_t>(buf.size()), e.peek);
        EXPECT_TRUE(same_bytes(bytes_at(copy.get(), buf.size()), buf)) << "the check wrote the buffer";
        if (verdict != CTXT_VERIFY_OK) continue;
        ++accepted;
        uint32_t size = 0;
        capture_stdout([&] { size = e.deserialized_size(copy.get()); });
        ASSERT_GE(size, 16u);
        Block mem = block_of(size, 0xB7);
        auto c = new_context();
        ctxt *done = nullptr;
        capture_stdout([&] { done = e.deserialize(c.get(), as_payld(mem.get()), copy.get()); });
        EXPECT_EQ(done, c.get());
        const payld *q = as_payld(mem.get());
        const int64_t n = std::max(q->bmp_count1, 0) + int64_t{std::max(q->bmp_count2, 0)};
        ASSERT_EQ(size, 16 + 4 * n) << hex_of(buf.data(), buf.size());
        for (int64_t i = 0; i < n; ++i) {
          void *v = mem.get() + 16 + 4 * i;
          bits_of(bmp, v);
          bmp.delete_second_part(v);
        }
      }
    }
  }
  EXPECT_GT(accepted, cases / 10) << "the mutations reach the reading";
}

// ---------------------------------------------------------------------------
// A failure inside the record fails the read.

// What the allocation hook counts; 0 where it is not built.
long allocations() {
#if ALLOC_HOOK_AVAILABLE
  return alloc_hook::allocations();
#else
  return 0;
#endif
}
unsigned long long bytes_handed() {
#if ALLOC_HOOK_AVAILABLE
  return alloc_hook::bytes_handed();
#else
  return 0;
#endif
}

// The values' places in a payld read from contents k, in key order.
std::vector<uint8_t *> payld_values(uint8_t *mem, const Contents &k) {
  std::vector<uint8_t *> out;
  for (size_t i = 0; i < k.values[4].size() + k.values[5].size(); ++i) out.push_back(mem + 16 + 4 * i);
  return out;
}

// The worked tlv32 buffer with its first value's word one past its part
// (byte 67, 16 -> 17) is refused by the check and, before anything is
// written, by the reader; so is the same shift of the second array's value,
// in every encoding.  The deserialized size reads the counts, not the
// counted arrays' images: it stays the record's memory.
TEST(PayldFailure, RefusedImageFailsTheWholeRead) {
  const Contents k = payld_contents(2, 1, {Value{{5}}, Value{{}}}, {Value{{1000}}});
  for (const Encoding &e : encodings) {
    const Record r = payld_record(e.header);
    const Bytes sound = model_serialize(r, k);
    const Layout l = layout_of(r, k);
    if (e.header == 8) ASSERT_EQ(sound[67], 16) << "the worked buffer's first word";
    for (int array : {4, 5}) {
      SCOPED_TRACE(std::to_string(e.header) + ", array " + std::to_string(array));
      Bytes buf = sound;
      store_be(&buf[l.in_buffer[array]], load_be(&buf[l.in_buffer[array]], 4) + 1, 4);
      EXPECT_EQ(ctxt_verify_buffer(16, buf.data(), static_cast<uint32_t>(buf.size()), e.peek),
                CTXT_VERIFY_IMAGE_REFUSED);
      uint32_t size = 0;
      capture_stdout([&] { size = e.deserialized_size(buf.data()); });
      EXPECT_EQ(size, 28u);
      Block mem = block_of(size, 0xEE);
      auto c = new_context();
      ctxt *done = c.get();
      capture_stdout([&] { done = e.deserialize(c.get(), as_payld(mem.get()), buf.data()); });
      EXPECT_EQ(done, nullptr);
      EXPECT_EQ(hex_of(mem.get(), size), hex_of(Bytes(size, 0xEE).data(), size)) << "nothing is written";
      // Driven by the caller, the walk refuses it the same way.
      capture_stdout([&] {
        ctxt_deserialize_init(c.get(), mem.get(), 16, buf.data());
        e.peek(c.get(), mem.get());
        ctxt_deserialize_bind(c.get());
        done = ctxt_deserialize(c.get());
      });
      EXPECT_EQ(done, nullptr);
      EXPECT_EQ(hex_of(mem.get(), size), hex_of(Bytes(size, 0xEE).data(), size)) << "nothing is written";
    }
  }
}

// The writer pushes each value's part behind the one before it.  Words
// rewritten so that every value leads to the first value's part, so that
// one value leads to the part before its own, or so that two values swap
// their parts, make a buffer no writer produces: the check and the reader
// refuse it, the reader before it allocates or writes anything.  A buffer
// the writer made is read with allocations of a few times its length.
TEST(PayldFailure, PartsOutOfTheWritersOrderAreRefused) {
  std::vector<Value> values;
  for (int i = 0; i < 40; ++i) values.push_back(Value{{5 + i, 600 + 7 * i}});
  const Contents k = payld_contents(40, 0, values, {});
  for (const Encoding &e : encodings) {
    const Record r = payld_record(e.header);
    Image image(r, k, 0);
    auto c = new_context();
    capture_stdout([&] { e.serialize(c.get(), as_payld(image.obj())); });
    const Bytes sound = take_buffer(c.get(), model_serialize(r, k).size());
    const uint64_t images = layout_of(r, k).in_buffer[4];
    auto word_at = [&](const Bytes &b, int i) { return load_be(&b[images + 4 * i], 4); };
    auto part_of = [&](const Bytes &b, int i) { return images + 4 * i + word_at(b, i); };
    auto lead = [&](Bytes &b, int i, uint64_t part) { store_be(&b[images + 4 * i], part - (images + 4 * i), 4); };

    struct Change {
      const char *name;
      std::function<void(Bytes &)> apply;
    };
    const Change changes[] = {
        {"all lead to the first part",
         [&](Bytes &b) {
           for (int i = 1; i < 40; ++i) lead(b, i, part_of(sound, 0));
         }},
        {"one leads to the part before its own", [&](Bytes &b) { lead(b, 7, part_of(sound, 6)); }},
        {"two swap their parts",
         [&](Bytes &b) {
           lead(b, 3, part_of(sound, 4));
           lead(b, 4, part_of(sound, 3));
         }},
    };
    for (const Change &change : changes) {
      SCOPED_TRACE(std::to_string(e.header) + ": " + change.name);
      Bytes buf = sound;
      change.apply(buf);
      EXPECT_EQ(ctxt_verify_buffer(16, buf.data(), static_cast<uint32_t>(buf.size()), e.peek),
                CTXT_VERIFY_IMAGE_REFUSED);
      Block mem = block_of(16 + 4 * 40, 0xEE);
      long allocated = 0;
      ctxt *done = c.get();
      capture_stdout([&] {
        std::fputs("\n", stdout);  // the capture's own buffer is had before the count starts
        const long before = allocations();
        done = e.deserialize(c.get(), as_payld(mem.get()), buf.data());
        allocated = allocations() - before;
      });
      EXPECT_EQ(done, nullptr);
      EXPECT_EQ(allocated, 0) << "nothing is allocated";
      EXPECT_EQ(hex_of(mem.get(), 16 + 4 * 40), hex_of(Bytes(16 + 4 * 40, 0xEE).data(), 16 + 4 * 40));
    }

    // The sound buffer, read.
    Block mem = block_of(16 + 4 * 40, 0xEE);
    unsigned long long asked = 0;
    ctxt *done = nullptr;
    capture_stdout([&] {
      std::fputs("\n", stdout);
      const unsigned long long before = bytes_handed();
      done = e.deserialize(c.get(), as_payld(mem.get()), sound.data());
      asked = bytes_handed() - before;
    });
    EXPECT_EQ(done, c.get());
    EXPECT_LE(asked, 2 * sound.size());
    expect_read(r, k, mem.get());
  }
}

// Memory running out at any allocation of the read of the worked buffers
// (in each encoding: a second part and a sub-bitmap for each of the two
// values with bits, 12 places in all) fails the read: NULL, every value
// left without a second part (those read give theirs back, those not
// reached get the sentinel), nothing kept.  The integers read before the
// failure stay written.
TEST(PayldFailure, MemoryRunningOutFailsTheRead) {
#if !ALLOC_HOOK_AVAILABLE
  GTEST_SKIP() << "the sanitizers' allocators cannot be made to fail";
#else
  const Contents k = payld_contents(2, 1, {Value{{5}}, Value{{}}}, {Value{{1000}}});
  int places = 0;
  for (const Encoding &e : encodings) {
    const Record r = payld_record(e.header);
    const Bytes buf = model_serialize(r, k);
    auto c = new_context();
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::to_string(e.header) + ": allocation " + std::to_string(n));
      Block mem = block_of(28, 0xEE);
      const long live = alloc_hook::live_blocks();
      ctxt *done = c.get();
      int unreached = 0;
      capture_stdout([&] {
        std::fputs("\n", stdout);  // the capture's own buffer is had before the count starts
        alloc_hook::fail_nth(n);
        done = e.deserialize(c.get(), as_payld(mem.get()), buf.data());
        unreached = alloc_hook::countdown();
        alloc_hook::fail_nth(0);
      });
      if (unreached != 0) {
        EXPECT_EQ(done, c.get());
        expect_read(r, k, mem.get());
        break;
      }
      ++places;
      EXPECT_EQ(done, nullptr);
      EXPECT_EQ(alloc_hook::live_blocks(), live) << "nothing is kept";
      for (uint8_t *v : payld_values(mem.get(), k)) EXPECT_EQ(load_host(v, 4), 0u) << "the sentinel";
      // Both counts are the ones registered, reached or not: a caller's
      // loop over them meets exactly the values left plain.
      EXPECT_EQ(as_payld(mem.get())->bmp_count1, 2);
      EXPECT_EQ(as_payld(mem.get())->bmp_count2, 1);
    }
  }
  EXPECT_EQ(places, 12);
#endif
}

// A caller that drives the read itself and binds a record whose first
// count the peek refused (0x7FFFFFF0 values) is refused by the walk; the
// count's reader called on its own stores the count registered, 0, never
// the one in the buffer.
TEST(PayldFailure, RefusedCountNeverReachesTheRecord) {
  for (const Encoding &e : encodings) {
    SCOPED_TRACE(e.header);
    const Record r = payld_record(e.header);
    const Contents k = payld_contents(1, 1, {Value{{3}}}, {Value{{700}}});
    Bytes buf = model_serialize(r, k);
    const Layout l = layout_of(r, k);
    store_be(&buf[l.offset[4] + e.header], 0x7FFFFFF0, 4);
    Block mem = block_of(64, 0xEE);
    payld *q = as_payld(mem.get());
    auto c = new_context();
    ctxt *done = c.get();
    capture_stdout([&] {
      ctxt_deserialize_init(c.get(), q, 16, buf.data());
      e.peek(c.get(), q);
    });
    EXPECT_EQ(c->fixed_size, CTXT_REFUSED);
    capture_stdout([&] {
      ctxt_deserialize_bind(c.get());
      done = ctxt_deserialize(c.get());
    });
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(hex_of(mem.get(), 64), hex_of(Bytes(64, 0xEE).data(), 64)) << "nothing is written";
    EXPECT_EQ(int_sparse1024_zsa_ctxt_deserialize(c.get(), &q->bmp_count1), c.get());
    EXPECT_EQ(q->bmp_count1, 0);
  }
}

// Written, a count whose array no buffer can hold fails the write: the
// peek marks the context, and the writer leaves no buffer.
TEST(PayldFailure, ArrayNoBufferCanHoldFailsTheWrite) {
  for (const Encoding &e : encodings) {
    SCOPED_TRACE(e.header);
    uint8_t obj[16] = {};
    as_payld(obj)->bmp_count2 = 0x20000000;
    auto c = new_context();
    ctxt *done = c.get();
    capture_stdout([&] { done = e.serialize(c.get(), as_payld(obj)); });
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(c->buf, nullptr);
    EXPECT_EQ(c->fixed_size, CTXT_REFUSED);
  }
}

// Driven by a caller into a buffer from malloc, the writer writes every
// byte: a buffer that held 0xA5 bytes comes out as the record writer's
// zero-filled one (the zsa padding of odd arrays included).
TEST(PayldWrite, EveryByteOfTheBufferIsWritten) {
  for (const Encoding &e : encodings) {
    SCOPED_TRACE(e.header);
    const Record r = payld_record(e.header);
    const Contents k = payld_contents(3, 1, {Value{{5}}, Value{}, Value{{1000}}}, {Value{}});
    Image image(r, k, 0);
    auto c = new_context();
    Bytes mine;
    capture_stdout([&] {
      ASSERT_EQ(e.serialize(c.get(), as_payld(image.obj())), c.get());
      const auto n = static_cast<size_t>(c->push_cursor - c->buf);
      const Bytes zeroed = take_buffer(c.get(), n);
      ctxt_serialize_init(c.get(), image.obj(), 16);
      mine.assign(e.peek(c.get(), image.obj()), 0xA5);
      ctxt_serialize_bind(c.get(), mine.data());
      ctxt_serialize(c.get());
      EXPECT_TRUE(same_bytes(mine, zeroed));
    });
    EXPECT_TRUE(same_bytes(mine, model_serialize(r, k)));
  }
}

// NULL arguments: the sizes are 0, the readers and writers NULL, the
// releases do nothing, as free does.
TEST(PayldFailure, NullArguments) {
  uint8_t buf[64] = {};
  uint8_t obj[64] = {};
  auto c = new_context();
  uint32_t (*const abc_sizes[])(const void *) = {abc_ctxt_get_deserialized_size, abc_ctxt_get_deserialized_size_tlv16,
                                                 abc_ctxt_get_deserialized_size_tlv32};
  for (auto size : abc_sizes) EXPECT_EQ(size(nullptr), 0u);
  for (const Encoding &e : encodings) {
    EXPECT_EQ(e.deserialized_size(nullptr), 0u);
    EXPECT_EQ(e.serialize(nullptr, as_payld(obj)), nullptr);
    EXPECT_EQ(e.serialize(c.get(), nullptr), nullptr);
    EXPECT_EQ(e.deserialize(c.get(), as_payld(obj), nullptr), nullptr);
    EXPECT_EQ(e.deserialize(c.get(), nullptr, buf), nullptr);
    EXPECT_EQ(e.deserialize(nullptr, as_payld(obj), buf), nullptr);
  }
  ctxt *(*const abc_writers[])(ctxt *, abc *) = {abc_ctxt_serialize, abc_ctxt_serialize_tlv16,
                                                 abc_ctxt_serialize_tlv32};
  ctxt *(*const abc_readers[])(ctxt *, abc *, const void *) = {abc_ctxt_deserialize, abc_ctxt_deserialize_tlv16,
                                                               abc_ctxt_deserialize_tlv32};
  for (auto write : abc_writers) {
    EXPECT_EQ(write(nullptr, reinterpret_cast<abc *>(obj)), nullptr);
    EXPECT_EQ(write(c.get(), nullptr), nullptr);
  }
  for (auto read : abc_readers) {
    EXPECT_EQ(read(c.get(), reinterpret_cast<abc *>(obj), nullptr), nullptr);
    EXPECT_EQ(read(c.get(), nullptr, buf), nullptr);
  }
  EXPECT_EQ(ctxt_get_deserialized_size(8, nullptr, peek_of<0>), 0u);
  abc_delete(nullptr);
  abc_vec_delete(nullptr, 3);
  abc_zsa_delete(nullptr);
  abc_delete_as_member(nullptr);
  abc_vec_delete_as_member(nullptr, 3);
  abc_zsa_delete_as_member(nullptr);
  payld_delete(nullptr);
  payld_vec_delete(nullptr, 3);
  payld_zsa_delete(nullptr);
  payld_delete_as_member(nullptr);
  payld_vec_delete_as_member(nullptr, 3);
  payld_zsa_delete_as_member(nullptr);
}

}  // namespace
