// Where a record's writer and its reader meet at their edges: a record
// whose buffer or memory would reach 2^31 bytes is refused by both, the
// images of its sparse members counted with it; a walk started after a
// refused peek, or over no buffer, reads nothing; a value or array
// registered twice is written only when its buffer reads back; and every
// byte of a bound buffer is the writer's.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sparse_arrays_model.hpp"

namespace {

using namespace arrays_test;
using sparse_test::api_of;

// The values of a counted array behind a record of `before` bytes, prepared
// as a caller's storage; their second parts are released with the block.
class Values {
 public:
  Values(const Api &t, uint64_t before, uint64_t count) : t_(t), before_(before), count_(count) {
    block_ = block_of(before + count * t.value_bytes(), 0);
    for (uint64_t i = 0; i < count; ++i) sparse_test::prepare(t, value(i));
  }
  ~Values() {
    for (uint64_t i = 0; i < count_; ++i) t_.delete_second_part(value(i));
  }
  Values(const Values &) = delete;
  Values &operator=(const Values &) = delete;

  uint8_t *obj() const { return block_.get(); }
  void *value(uint64_t i) const { return block_.get() + before_ + i * t_.value_bytes(); }

 private:
  const Api &t_;
  uint64_t before_, count_;
  Block block_;
};

uint32_t vni_array_peek(ctxt *c, void *obj) { return int_vni_sbmp_zsa_ctxt_peek(c, obj); }

// 16,500 vni_sbmp values with one bit each beyond their first part take
// 2,180,970,008 bytes of buffer, past the signed 32-bit distances of their
// offset words: the peek refuses the array (fixed_size CTXT_REFUSED, an
// empty array), as a reader refuses such a buffer.  16,240 of them stay
// under 2^31 bytes and are counted.
TEST(RecordTotal, BufferReachingTwoGigabytesIsRefusedWhenWritten) {
  const Api &t = api_of("vni_sbmp");
  Values values(t, 4, 16500);
  for (int i = 0; i < 16500; ++i) t.set_bit(values.value(i), 9000 + i % 512);
  const uint64_t image = t.value_bytes() + 16 + 4 * t.slots() + 64;
  struct Row {
    int32_t count;
    bool refused;
  };
  for (const Row row : {Row{16500, true}, Row{16240, false}}) {
    SCOPED_TRACE(row.count);
    store_host(values.obj(), static_cast<uint32_t>(row.count), 4);
    auto c = new_context();
    uint32_t size = 0;
    capture_stdout([&] {
      ctxt_serialize_init(c.get(), values.obj(), 4);
      size = vni_array_peek(c.get(), values.obj());
    });
    // The count, padding_sizeof, the images and their zsa padding.
    const auto n = static_cast<uint64_t>(row.count);
    const uint64_t want = 4 + 4 + n * image + padding_after(n * t.value_bytes());
    EXPECT_EQ(size, want);
    if (row.refused) {
      EXPECT_EQ(want, 2180970008u);
      EXPECT_EQ(c->fixed_size, CTXT_REFUSED);
      EXPECT_EQ(c->elems[0].zsa_count, 0) << "registered as an empty array";
    } else {
      EXPECT_EQ(c->fixed_size, want) << "the buffer's size so far";
      EXPECT_EQ(c->elems[0].zsa_count, row.count);
    }
  }
}

// The total counts every member: a lone value whose push-area part brings
// the buffer of a record with a large integer array to 2^31 bytes is
// refused by its peek, though neither alone would be.
uint32_t ints_then_value(ctxt *c, void *obj) {
  auto *o = static_cast<uint8_t *>(obj);
  const uint32_t a = uint32_uint8_zsa_ctxt_peek(c, o);
  return a + sparse1024t512_ctxt_peek(c, reinterpret_cast<sparse1024t512 *>(o + 4));
}

TEST(RecordTotal, ImagesCountTowardTheBufferWhenWritten) {
  const Api &t = api_of("sparse1024t512");
  for (const bool part : {false, true}) {
    SCOPED_TRACE(part);
    alignas(8) uint8_t obj[72] = {};
    sparse_test::prepare(t, obj + 4);
    t.set_bit(obj + 4, part ? 700 : 5);
    // 4 + 68 bytes of fixed part and padding_sizeof 0: the array ends the
    // buffer 2^31 - 8 bytes in; a value's 88 bytes of part pass the limit.
    store_host(obj, (uint64_t{1} << 31) - 80, 4);
    auto c = new_context();
    capture_stdout([&] {
      ctxt_serialize_init(c.get(), obj, sizeof obj);
      ints_then_value(c.get(), obj);
    });
    EXPECT_EQ(c->fixed_size == CTXT_REFUSED, part);
    t.delete_second_part(obj + 4);
  }
}

// {sparse1024t512 v; int32 n}, n counting int16 elements: a 160-byte buffer
// in which v has a push-area part and n is 0x3FFFFFC0.  The record with its
// array stays under 2^31 bytes; with v's part it does not, and the peek
// refuses the count (an empty array, the context marked) as the
// deserialized size and the check do.  Without the part, or with a count a
// little smaller, the record is read.
const Record value_then_count{
    "value then count", 72, 0, {vec_member(0, "sparse1024t512", 1, 1), ints_member(68, "int32_int16", 2)}};

Bytes value_then_count_buffer(bool part, uint32_t n) {
  Contents k;
  k.raw = {0, 0};
  k.values = {{Value{part ? Bits{3, 700} : Bits{3}}}, {}};
  k.elems = {{}, {}};
  Bytes buf = model_serialize(value_then_count, k);
  store_be(&buf[68], n, 4);
  return buf;
}

TEST(RecordTotal, ImagesCountTowardTheMemoryWhenRead) {
  struct Row {
    bool part;
    uint32_t n;
    bool refused;
  };
  const Row rows[] = {{true, 0x3FFFFFC0, true}, {false, 0x3FFFFFC0, false}, {true, 0x3FFFFFC0 - 50, false}};
  peeked_record = &value_then_count;
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.part) + " " + std::to_string(row.n));
    const Bytes buf = value_then_count_buffer(row.part, row.n);
    EXPECT_EQ(buf.size(), row.part ? 160u : 72u);
    auto c = new_context();
    alignas(8) uint8_t obj[72];
    std::memset(obj, 0xEE, sizeof obj);
    uint32_t size = 1;
    capture_stdout([&] {
      ctxt_deserialize_init(c.get(), obj, 72, buf.data());
      record_peek(c.get(), obj);
      size = ctxt_get_deserialized_size(72, buf.data(), record_peek);
    });
    const uint64_t array = 2 * uint64_t{row.n}, part = row.part ? 88 : 0;
    if (row.refused) {
      EXPECT_EQ(c->fixed_size, CTXT_REFUSED);
      EXPECT_EQ(c->elems[1].zsa_count, 0) << "registered as an empty array";
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(ctxt_verify_buffer(72, buf.data(), static_cast<uint32_t>(buf.size()), record_peek),
                CTXT_VERIFY_COUNT_REFUSED);
      ctxt *done = c.get();
      capture_stdout([&] {
        ctxt_deserialize_bind(c.get());
        done = ctxt_deserialize(c.get());
      });
      EXPECT_EQ(done, nullptr);
      EXPECT_EQ(hex_of(obj, sizeof obj), hex_of(Bytes(sizeof obj, 0xEE).data(), sizeof obj)) << "nothing is written";
    } else {
      EXPECT_EQ(c->fixed_size, array + part) << "the memory behind the record so far";
      EXPECT_EQ(c->elems[1].zsa_count, static_cast<int32_t>(row.n));
      EXPECT_EQ(size, 72 + array + part);
    }
  }
}

// A walk the caller should not have started reads nothing: over a context
// prepared with no buffer, and after a peek that refused a count, whose
// element keeps the refusal past the bind (which resets fixed_size).  Here
// the peek registers the count before the value at a lower address, so the
// value's image, whose word leads 2 GB away, was never looked at.
uint32_t count_then_value(ctxt *c, void *obj) {
  auto *o = static_cast<uint8_t *>(obj);
  const uint32_t a = int32_int16_zsa_ctxt_peek(c, o + 68);
  return a + sparse1024t512_ctxt_peek(c, reinterpret_cast<sparse1024t512 *>(o));
}

TEST(RecordRead, WalkAfterARefusedPeekReadsNothing) {
  abc a{1, 2, 3, 4};
  auto c = new_context();
  ctxt_deserialize_init(c.get(), &a, sizeof a, nullptr);
  abc_ctxt_peek(c.get(), &a);
  ctxt_deserialize_bind(c.get());
  EXPECT_EQ(ctxt_deserialize(c.get()), nullptr);
  EXPECT_EQ(a.int_field, 1);

  Bytes buf = value_then_count_buffer(false, 0x7FFFFFF0);
  store_be(&buf[0], 0x7FFFFF00, 4);
  alignas(8) uint8_t obj[72];
  std::memset(obj, 0xEE, sizeof obj);
  capture_stdout([&] {
    ctxt_deserialize_init(c.get(), obj, 72, buf.data());
    count_then_value(c.get(), obj);
  });
  EXPECT_EQ(c->fixed_size, CTXT_REFUSED);
  ctxt_deserialize_bind(c.get());
  EXPECT_NE(c->fixed_size, CTXT_REFUSED) << "the bind sets it";
  EXPECT_EQ(ctxt_deserialize(c.get()), nullptr);
  EXPECT_EQ(hex_of(obj, sizeof obj), hex_of(Bytes(sizeof obj, 0xEE).data(), sizeof obj)) << "nothing is written";
}

// A value registered twice is written twice at its one place; with a
// push-area part each write pushes one, and a reader meets the second
// behind the first and refuses it.  So such a record is refused when it is
// written; without a part it is written and reads back.  The same for a
// counted array of sparse values registered twice; a scalar or an integer
// array registered twice reads back, the place of its second registration
// zero-filled.
uint32_t value_twice(ctxt *c, void *obj) {
  auto *v = static_cast<sparse1024t512 *>(obj);
  const uint32_t a = sparse1024t512_ctxt_peek(c, v);
  return a + sparse1024t512_ctxt_peek(c, v);
}
uint32_t array_twice(ctxt *c, void *obj) {
  const uint32_t a = int_sparse1024_zsa_ctxt_peek(c, obj);
  return a + int_sparse1024_zsa_ctxt_peek(c, obj);
}
uint32_t scalar_and_ints_twice(ctxt *c, void *obj) {
  auto *o = static_cast<uint8_t *>(obj);
  uint32_t n = int16_ctxt_peek(c, o);
  n += int16_ctxt_peek(c, o);
  n += uint8_uint32_zsa_ctxt_peek(c, o + 2);
  return n + uint8_uint32_zsa_ctxt_peek(c, o + 2);
}

// Serializes obj through peek into a buffer that held 0xA5 bytes; empty
// when the peek refused the record.
Bytes written(ctxt *c, void *obj, uint32_t obj_size, ctxt_record_peek peek) {
  Bytes buf;
  capture_stdout([&] {
    ctxt_serialize_init(c, obj, obj_size);
    const uint32_t n = peek(c, obj);
    if (c->fixed_size == CTXT_REFUSED) return;
    buf.assign(n, 0xA5);
    ctxt_serialize_bind(c, buf.data());
    ctxt_serialize(c);
  });
  return buf;
}

TEST(RecordWrite, RegisteredTwiceIsWrittenOnlyWhenItReadsBack) {
  const Api &t = api_of("sparse1024t512");
  const Api &plain = api_of("sparse1024");
  auto c = new_context();
  for (const bool part : {false, true}) {
    SCOPED_TRACE(part);
    alignas(8) uint8_t v[68];
    sparse_test::prepare(t, v);
    t.set_bit(v, 5);
    if (part) t.set_bit(v, 700);
    const Bytes buf = written(c.get(), v, sizeof v, value_twice);
    EXPECT_EQ(c->fixed_size == CTXT_REFUSED, part);
    if (!part) {
      ASSERT_EQ(buf.size(), 136u);
      EXPECT_EQ(hex_of(&buf[68], 68), hex_of(Bytes(68, 0).data(), 68)) << "the second place is zero-filled";
      EXPECT_EQ(ctxt_verify_buffer(68, buf.data(), 136, value_twice), CTXT_VERIFY_OK);
      alignas(8) uint8_t back[68];
      ctxt_deserialize_init(c.get(), back, 68, buf.data());
      value_twice(c.get(), back);
      ctxt_deserialize_bind(c.get());
      ASSERT_EQ(ctxt_deserialize(c.get()), c.get());
      EXPECT_EQ(t.equal(back, v), 1);
    }
    t.delete_second_part(v);
  }
  // A counted array whose value has a bit (a plain value's every bit lies
  // in its part) is refused; one of no values, or of values without bits,
  // pushes nothing and reads back.
  for (const int32_t count : {0, 1}) {
    for (const bool bit : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + " " + std::to_string(bit));
      alignas(8) uint8_t record[4 + 4];
      store_host(record, static_cast<uint32_t>(count), 4);
      sparse_test::prepare(plain, record + 4);
      if (bit) plain.set_bit(record + 4, 5);
      const Bytes buf = written(c.get(), record, 4, array_twice);
      const bool refused = count == 1 && bit;
      EXPECT_EQ(c->fixed_size == CTXT_REFUSED, refused);
      if (!refused)
        EXPECT_EQ(ctxt_verify_buffer(4, buf.data(), static_cast<uint32_t>(buf.size()), array_twice), CTXT_VERIFY_OK);
      plain.delete_second_part(record + 4);
    }
  }

  alignas(8) uint8_t ints[3 + 2 * 4] = {0x34, 0x12, 2};
  store_host(ints + 3, 7, 4);
  store_host(ints + 7, 9, 4);
  const Bytes both = written(c.get(), ints, 3, scalar_and_ints_twice);
  // 2 + 2 + 1 + 1 bytes of fixed part (each key written at its first
  // place), 5 of padding_sizeof, then the array at its one place and the
  // zero-filled room of its second registration.
  EXPECT_EQ(hex_of(both.data(), both.size()),
            "12 34 00 00 02 00 00 00 00 00 00 00 00 00 07 00 00 00 09 00 00 00 00 00 00 00 00");
  uint8_t back[sizeof ints];
  std::memset(back, 0xEE, sizeof back);
  capture_stdout([&] {
    ctxt_deserialize_init(c.get(), back, 3, both.data());
    scalar_and_ints_twice(c.get(), back);
    ctxt_deserialize_bind(c.get());
    EXPECT_EQ(ctxt_deserialize(c.get()), c.get());
  });
  EXPECT_EQ(hex_of(back, sizeof back), hex_of(ints, sizeof ints));
}

}  // namespace
