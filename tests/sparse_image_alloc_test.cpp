// Reading serialized images of the specialised sparse types when memory runs
// out, and where a read-only value's blocks lie.
//
// Through the allocation hook each allocation of a read fails in turn, the
// first, the second and so on until the read needs no more: every failed
// read returns NULL, gives back what it obtained (the partial second part,
// its second-level tables and sub-bitmaps) and leaves the destination
// holding the image's first part behind the sentinel, a value without
// second part.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "alloc_hook.hpp"
#include "sparse_values.hpp"

#if !ALLOC_HOOK_AVAILABLE

TEST(SparseImageAllocation, NeedsThePlainAllocator) { GTEST_SKIP() << "malloc is the sanitizer's here"; }

#else

namespace {

using alloc_hook::countdown;
using alloc_hook::fail_nth;
using alloc_hook::live_blocks;
using sparse_test::Api;
using sparse_test::load32;
using Bytes = std::vector<uint8_t>;

ctxt context;  // static, so that no allocation of the test's own meets the hook

const Api *member_type;
uint32_t lone_peek(ctxt *c, void *obj) { return member_type->ctxt_peek(c, obj); }

// The image of v serialized alone.
Bytes lone_image(const Api &t, void *v) {
  member_type = &t;
  ctxt_serialize_init(&context, v, t.value_bytes());
  Bytes b(lone_peek(&context, v));
  ctxt_serialize_bind(&context, b.data());
  ctxt_serialize(&context);
  return b;
}

std::set<int> bits_of(const Api &t, void *v) {
  std::set<int> out;
  for (int b = t.first_bit(v); b >= 0; b = t.next_bit(v, b)) out.insert(b);
  return out;
}

// Values whose read needs a second part, sub-bitmaps beyond the first part
// and, with two levels in memory, second-level tables: for the slices (built
// with the second part) and for the slots beyond.
struct Case {
  const char *type;
  std::set<int> bits;
};
const Case cases[] = {
    {"sparse1024t512", {3, 600, 1000}},
    {"sparse4096", {0, 513, 2000, 4095}},
    {"sparse262144t512", {1, 512, 70000, 262143}},
    {"sparse1048576", {5, 600, 9 * 512 + 1, 1048575}},                 // tables 0, 1 and 255
    {"sparse1048576t32768", {7, 32768, 33300, 100000, 1048575}},       // eight tables for the slices, then more
    {"vni_sbmp", {1, 8192, 40 * 512, 4000000, 16777215}},              // slot 16 in the slices' table
    {"sparse524288t262144", {262143, 262144, 262144 + 4096, 524287}},  // two levels, half the slots in the first part
};

// A destination at an odd address, its bytes a pattern that no read leaves.
struct Dest {
  explicit Dest(const Api &t) : t(t), bytes(t.value_bytes() + 2, 0xA5) {}
  ~Dest() {
    if (load32(value()) != 0xA5A5A5A5u && sparse_test::has_second_part(t, value())) t.delete_second_part(value());
  }
  uint8_t *value() { return bytes.data() + 1; }
  const Api &t;
  Bytes bytes;
};

// Runs read once for every allocation it makes, that allocation failing,
// and once more with none failing.  A failed read must return NULL, hold
// no block and leave the first part behind the sentinel; the read that
// succeeds gives the bits.
template <class Read>
void fail_each_allocation(const Api &t, const Bytes &image, const std::set<int> &bits, Read read) {
  long needed;
  {
    Dest d(t);
    const long before = alloc_hook::allocations();
    ASSERT_TRUE(read(d.value())) << "the read succeeds with memory to spare";
    needed = alloc_hook::allocations() - before;
  }
  ASSERT_GT(needed, 0);
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
    Dest d(t);
    const long live = live_blocks();
    fail_nth(nth);
    const bool done = read(d.value());
    const bool failed = countdown() == 0;
    fail_nth(0);
    if (!failed) {
      EXPECT_TRUE(done);
      EXPECT_EQ(nth, needed + 1) << "every allocation of the read was tried";
      EXPECT_EQ(bits_of(t, d.value()), bits);
      break;
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(live_blocks(), live) << "what the read obtained is given back";
    EXPECT_EQ(load32(d.value()), t.sentinel());
    EXPECT_EQ(std::memcmp(d.value() + 4, image.data() + 4, t.F / 8), 0);
    if (nth > needed + 1) break;
  }
}

class SparseImageAllocation : public alloc_hook::Test {};

TEST_F(SparseImageAllocation, DeserializeToGivesBackAPartialSecondPart) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const Api &t = sparse_test::api_of(c.type);
    sparse_test::Storage v(t);
    for (int b : c.bits) t.set_bit(v.value(), b);
    const Bytes image = lone_image(t, v.value());
    fail_each_allocation(t, image, c.bits, [&](uint8_t *dst) { return t.deserialize_to(image.data(), dst) == dst; });
  }
}

TEST_F(SparseImageAllocation, ElementReadGivesBackAPartialSecondPart) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const Api &t = sparse_test::api_of(c.type);
    sparse_test::Storage v(t);
    for (int b : c.bits) t.set_bit(v.value(), b);
    const Bytes image = lone_image(t, v.value());
    fail_each_allocation(t, image, c.bits, [&](uint8_t *dst) {
      const int armed = countdown();
      fail_nth(0);  // the registration and the peek are not the read
      ctxt_deserialize_init(&context, dst, t.value_bytes(), image.data());
      EXPECT_EQ(lone_peek(&context, dst), image.size());
      ctxt_deserialize_bind(&context);
      fail_nth(armed);
      return t.ctxt_deserialize(&context, dst) == &context;
    });
  }
}

// The read-only value over an image, the check of a buffer and the
// deserialized size each give their refusal when memory runs out, and hold
// nothing afterwards.
TEST_F(SparseImageAllocation, TemporaryValueCheckAndSize) {
  const Api &t = sparse_test::api_of("sparse1048576t32768");
  sparse_test::Storage v(t);
  for (int b : {7, 32768, 1048575}) t.set_bit(v.value(), b);
  const Bytes image = lone_image(t, v.value());
  const auto len = static_cast<uint32_t>(image.size());
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    const long live = live_blocks();
    fail_nth(nth);
    void *tmp = t.swizzle(nullptr, image.data());
    const bool failed = countdown() == 0;
    fail_nth(0);
    if (!failed) {
      ASSERT_NE(tmp, nullptr);
      EXPECT_EQ(t.first_bit_from(tmp, t.f()), 32768);
      std::free(t.expand(tmp));
      std::free(tmp);
      EXPECT_EQ(live_blocks(), live);
      EXPECT_GT(nth, 2) << "the value and its header";
      break;
    }
    EXPECT_EQ(tmp, nullptr);
    EXPECT_EQ(live_blocks(), live);
  }
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    const long live = live_blocks();
    fail_nth(nth);
    const int reason = ctxt_verify_buffer(t.value_bytes(), image.data(), len, lone_peek);
    const bool failed = countdown() == 0;
    fail_nth(0);
    EXPECT_EQ(live_blocks(), live);
    if (!failed) {
      EXPECT_EQ(reason, CTXT_VERIFY_OK);
      break;
    }
    EXPECT_EQ(reason, CTXT_VERIFY_NO_MEMORY);
  }
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    const long live = live_blocks();
    fail_nth(nth);
    const uint32_t size = ctxt_get_deserialized_size(t.value_bytes(), image.data(), lone_peek);
    const bool failed = countdown() == 0;
    fail_nth(0);
    EXPECT_EQ(live_blocks(), live);
    EXPECT_EQ(size, failed ? 0u : image.size());
    if (!failed) break;
  }
}

// A read-only value whose header the allocator placed beyond a distance's
// reach of the value's block takes a second block, asked for while the first
// is held, that reaches the header: its documented release, free alone,
// then leaves no far word behind.  When no second block can be had it keeps
// the first and the far word.  The first block offered lies on this thread's
// stack, the header on the heap.
TEST_F(SparseImageAllocation, TemporaryValueMovesWithinReachOfItsHeader) {
  if (sizeof(void *) == 4) GTEST_SKIP() << "every header is within reach on a 32-bit target";
  const Api &t = sparse_test::api_of("sparse4096t1024");  // V = 132 bytes, the header 80
  sparse_test::Storage v(t);
  for (int b : {5, 2600}) t.set_bit(v.value(), b);
  const Bytes image = lone_image(t, v.value());
  alignas(16) uint8_t far_block[132];
  auto swizzle_into_far_block = [&](int failing) {
    alloc_hook::own_blocks(far_block, far_block + sizeof far_block);
    alloc_hook::hand_out(far_block);
    fail_nth(failing);
    void *tmp = t.swizzle(nullptr, image.data());
    fail_nth(0);
    return tmp;
  };
  // The first far word the process claims makes the far directory's first
  // segment, which it keeps: a read beforehand makes it outside the counts.
  // The header is then the first allocation counted, the second value block
  // the next.
  void *tmp = swizzle_into_far_block(0);
  ASSERT_NE(tmp, nullptr);
  const auto distance = reinterpret_cast<intptr_t>(t.expand(tmp)) - reinterpret_cast<intptr_t>(far_block);
  if (distance >= -(intptr_t{1} << 30) && distance <= INT32_MAX) GTEST_SKIP() << "the stack lies within reach";
  std::free(t.expand(tmp));
  std::free(tmp);
  for (const bool second_fails : {false, true}) {
    SCOPED_TRACE(second_fails ? "no second block" : "a second block");
    const long live = live_blocks();
    tmp = swizzle_into_far_block(second_fails ? 2 : 0);
    ASSERT_NE(tmp, nullptr);
    const auto *h = reinterpret_cast<const uint8_t *>(t.expand(tmp));
    if (second_fails) {
      EXPECT_EQ(tmp, far_block);
      EXPECT_TRUE(sparse_test::is_far_word(load32(tmp)));
      EXPECT_FALSE(alloc_hook::own_block_freed());
    } else {
      EXPECT_NE(tmp, far_block);
      EXPECT_EQ(sparse_test::header_by_distance(tmp), h);
      EXPECT_TRUE(alloc_hook::own_block_freed()) << "the first block is given back";
    }
    EXPECT_EQ(t.first_bit(tmp), 5);
    EXPECT_EQ(t.next_bit(tmp, 5), 2600);
    std::free(t.expand(tmp));
    std::free(tmp);
    EXPECT_EQ(live_blocks(), live);
  }
}

}  // namespace

#endif
