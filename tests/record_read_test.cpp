// Reads of records of sparse values that fail whole, driven as a caller
// drives them (init, peek, bind, walk): memory running out anywhere in the
// walk, and push-area parts out of the writer's order, in a record that
// holds values of every kind a reader meets (fixed arrays of one-level,
// two-level and plain values, counted arrays with an int and an int8
// count).  A failed read returns NULL and leaves no value with a second
// part; a refusal is found before anything is written.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc_hook.hpp"
#include "sparse_arrays_model.hpp"

namespace {

using namespace arrays_test;

// Two one-level values with a first part, two counted two-level values,
// one plain value, and counted plain values behind an int8 count.
Record every_kind(uint32_t header) {
  return {"every kind",
          279,
          header,
          {scalar_member(0, "uint16", 1), vec_member(2, "sparse4096t1024", 2, 2),
           counted_member(266, "sparse1048576t32768", int_count, 3), scalar_member(270, "int32", 4),
           vec_member(274, "sparse1024", 1, 5), counted_member(278, "sparse2048", int8_count, 6)}};
}

// Every value holds bits beyond its first part, in more than one
// sub-bitmap, and the two-level values in more than one second-level table.
Contents every_kind_contents(const Record &r) {
  std::mt19937 rng(5);
  Contents k = random_contents(r, {2, 3}, rng);
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Api *t = r.members[i].api;
    for (Value &v : k.values[i]) {
      v.bits.insert(t->f() + 3);
      v.bits.insert(static_cast<int>(t->N) - 1);
      v.bits.insert(static_cast<int>(t->N / 2) + 17);
    }
  }
  return k;
}

struct Read {
  ctxt *done;
  int unreached;  // allocations still to come before the one made to fail
};

// Reads buf into obj as a caller does, with allocation n failing (0: none;
// the only choice where the allocation hook is not built).
Read read_failing(ctxt *c, const Record &r, const Bytes &buf, uint8_t *obj, int n) {
  peeked_record = &r;
  Read got{c, 0};
  capture_stdout([&] {
    std::fputs("\n", stdout);  // the capture's own buffer is had before the count starts
    ctxt_deserialize_init(c, obj, r.obj_size, buf.data());
    record_peek(c, obj);
    ctxt_deserialize_bind(c);
#if ALLOC_HOOK_AVAILABLE
    alloc_hook::fail_nth(n);
    got.done = ctxt_deserialize(c);
    got.unreached = alloc_hook::countdown();
    alloc_hook::fail_nth(0);
#else
    (void)n;
    got.done = ctxt_deserialize(c);
#endif
  });
  return got;
}

// Memory running out at any allocation of the walk fails the read: NULL,
// nothing kept, every value without a second part, those not reached
// holding the sentinel.
TEST(RecordRead, MemoryRunningOutAnywhereFailsTheRead) {
#if !ALLOC_HOOK_AVAILABLE
  GTEST_SKIP() << "the sanitizers' allocators cannot be made to fail";
#else
  for (uint32_t header : headers) {
    const Record r = every_kind(header);
    const Contents k = every_kind_contents(r);
    const Layout l = layout_of(r, k);
    const Bytes buf = model_serialize(r, k);
    auto c = new_context();
    int places = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("header " + std::to_string(header) + ", allocation " + std::to_string(n));
      Block mem = block_of(l.memory, 0xB7);
      const long live = alloc_hook::live_blocks();
      const Read got = read_failing(c.get(), r, buf, mem.get(), n);
      if (got.unreached != 0) {
        ASSERT_EQ(got.done, c.get());
        expect_read(r, k, mem.get());
        break;
      }
      ++places;
      ASSERT_EQ(got.done, nullptr);
      EXPECT_EQ(alloc_hook::live_blocks(), live) << "nothing is kept";
      for (size_t i = 0; i < r.members.size(); ++i) {
        const Member &m = r.members[i];
        if (m.kind == Kind::counted)
          EXPECT_EQ(load_host(mem.get() + m.at, m.width()), k.raw[i]) << "member " << i << ": the count registered";
      }
      for (size_t i = 0; i < r.members.size(); ++i)
        for (size_t j = 0; j < k.values[i].size(); ++j) {
          const Api &t = *r.members[i].api;
          EXPECT_EQ(load_host(Image::value_in(mem.get(), r, l, i, j), 4), t.sentinel())
              << "member " << i << ", value " << j;
        }
    }
    // Each value makes its second part and more than one sub-bitmap.
    EXPECT_GT(places, 3 * 7);
  }
#endif
}

// The parts of the values that lie in the fixed part and of those of the
// counted arrays are read in one order, the walk's: a fixed-array value, or
// a counted one, leading to the part of the value before it is refused
// before anything is written.
TEST(RecordRead, PartsOutOfTheWritersOrderAreRefusedBeforeWriting) {
  for (uint32_t header : headers) {
    SCOPED_TRACE(header);
    const Record r = every_kind(header);
    const Contents k = every_kind_contents(r);
    const Layout l = layout_of(r, k);
    const Bytes sound = model_serialize(r, k);
    // The places of the words: the fixed-array values behind their headers,
    // the counted values in the zsa area.
    const uint64_t first_vec_value = l.offset[1] + header, second_vec_value = first_vec_value + header + 132;
    const uint64_t first_counted = l.in_buffer[2], second_counted = first_counted + 4100;
    auto part_of = [&](uint64_t word) { return word + load_be(&sound[word], 4); };
    auto lead = [&](Bytes &b, uint64_t word, uint64_t part) { store_be(&b[word], part - word, 4); };
    struct Change {
      uint64_t word, to;
    };
    const Change changes[] = {{second_vec_value, part_of(first_vec_value)}, {second_counted, part_of(first_counted)}};
    for (const Change &change : changes) {
      Bytes buf = sound;
      lead(buf, change.word, change.to);
      peeked_record = &r;
      EXPECT_EQ(ctxt_verify_buffer(r.obj_size, buf.data(), static_cast<uint32_t>(buf.size()), record_peek),
                CTXT_VERIFY_IMAGE_REFUSED);
      Block mem = block_of(l.memory, 0xB7);
      auto c = new_context();
      EXPECT_EQ(read_failing(c.get(), r, buf, mem.get(), 0).done, nullptr);
      EXPECT_EQ(hex_of(mem.get(), l.memory), hex_of(Bytes(l.memory, 0xB7).data(), l.memory)) << "nothing is written";
    }
    // The sound buffer reads back.
    Block mem = block_of(l.memory, 0xB7);
    auto c = new_context();
    ASSERT_EQ(read_failing(c.get(), r, sound, mem.get(), 0).done, c.get());
    expect_read(r, k, mem.get());
  }
}

// A record of more push-area parts than a read keeps notes of between its
// dry read and its walk (the slots of the copies of parts with large
// tables), read back whole: small tables, which are not noted, before the
// noted ones, the part that no longer fits, and those after it.
TEST(RecordRead, RecordsOfManyPartsReadBack) {
  std::mt19937 rng(11);
  for (uint32_t header : headers) {
    const Record r{"many parts",
                   15,
                   header,
                   {counted_member(0, "sparse2048", int8_count, 1), counted_member(1, "vni_sbmp", int_count, 2),
                    vec_member(5, "sparse1048576", 2, 3), scalar_member(13, "int16", 4)}};
    Contents k = random_contents(r, {100, 12}, rng);
    struct Copies {
      uint32_t least, spread;
    };
    const Copies copies[] = {{1, 3}, {150, 150}, {1, 60}};
    for (size_t i = 0; i < 3; ++i) {
      const Api &t = *r.members[i].api;
      for (Value &v : k.values[i])
        for (uint32_t n = copies[i].least + rng() % copies[i].spread; n-- > 0;)
          v.bits.insert(t.f() + static_cast<int>(rng() % (t.N - t.F)));
    }
    round_trip(r, k);
  }
}

// A 4-byte buffer whose int count claims 16,784,640 sparse1024t512 values
// (1.14 GB, under the 2^31 bytes allowed) is refused as one that ends too
// soon, the positions it claims never formed as pointers (a 32-bit address
// space wraps under them).
uint32_t count_only(ctxt *c, void *obj) { return int_sparse1024t512_zsa_ctxt_peek(c, obj); }

TEST(RecordRead, CountClaimingAGigabyteOfValues) {
  const uint8_t buf[4] = {0x01, 0x00, 0x1c, 0x00};
  std::string printed;
  int verdict = -1;
  printed = capture_stdout([&] { verdict = ctxt_verify_buffer(4, buf, 4, count_only); });
  EXPECT_EQ(verdict, CTXT_VERIFY_READ_PAST_END);
  EXPECT_EQ(printed, "");
}

}  // namespace
