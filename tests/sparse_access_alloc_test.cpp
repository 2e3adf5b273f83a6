// Bit access, searches and text of the specialised sparse types when memory
// runs out, and what they allocate at all.
//
// Through the allocation hook a chosen allocation fails and the calls are
// counted.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "alloc_hook.hpp"
#include "sparse_values.hpp"
#include "test_support.hpp"

#if !ALLOC_HOOK_AVAILABLE

TEST(SparseAccessAllocation, NeedsThePlainAllocator) { GTEST_SKIP() << "malloc is the sanitizer's here"; }

#else

namespace {

using alloc_hook::allocations;
using alloc_hook::fail_nth;
using sparse_test::Api;
using sparse_test::Storage;

class SparseAccessAllocation : public alloc_hook::Test {};

TEST_F(SparseAccessAllocation, SetBitReportsWhatCannotBeAllocated) {
  {
    const Api &a = sparse_test::api_of("sparse1024t512");
    Storage s(a);
    fail_nth(1);  // the second part
    EXPECT_EQ(a.set_bit(s.value(), 700), -1);
    EXPECT_EQ(s.offset(), 64u);
    fail_nth(2);  // the second part is made, the sub-bitmap is not
    EXPECT_EQ(a.set_bit(s.value(), 700), -1);
    EXPECT_NE(s.offset(), 64u);
    EXPECT_EQ(a.expand(s.value())->table[1], nullptr);
    EXPECT_EQ(a.is_bit_set(s.value(), 700), 0);
    EXPECT_EQ(a.set_bit(s.value(), 700), 1);
    EXPECT_EQ(a.is_bit_set(s.value(), 700), 1);
  }
  {
    const Api &a = sparse_test::api_of("vni_sbmp");
    Storage s(a);
    ASSERT_NE(a.expand(s.value()), nullptr);
    const sparse_second_part *h = a.expand(s.value());
    fail_nth(1);  // the second-level table of top entry 1023
    EXPECT_EQ(a.set_bit(s.value(), 16777215), -1);
    EXPECT_EQ(h->table[1023], nullptr);
    fail_nth(2);  // the table is made and stays, empty; the sub-bitmap is not
    EXPECT_EQ(a.set_bit(s.value(), 16777215), -1);
    ASSERT_NE(h->table[1023], nullptr);
    EXPECT_EQ(static_cast<void **>(h->table[1023])[31], nullptr);
    EXPECT_EQ(a.is_bit_set(s.value(), 16777215), 0);
    EXPECT_EQ(a.first_bit(s.value()), -1);
    EXPECT_EQ(a.first_free_bit_from(s.value(), 16777215), 16777215);
    const long before = allocations();
    EXPECT_EQ(a.set_bit(s.value(), 16777215), 32767);
    EXPECT_EQ(allocations(), before + 1) << "the table made before is used";
  }
}

// A plain value set up by init whose index cannot be made: every operation
// that would make it fails, and the value stays as it was.
TEST_F(SparseAccessAllocation, PlainValueWithoutMemoryForItsIndex) {
  const Api &a = sparse_test::api_of("sparse2048");
  Storage s(a);
  void *v = s.value();
  char buf[16], done = 7;
  struct Step {
    const char *what;
    int got, want;
  };
  auto failing = [&](auto call) {
    fail_nth(1);
    const int r = call();
    fail_nth(0);
    return r;
  };
  const Step steps[] = {
      {"set_bit", failing([&] { return a.set_bit(v, 5); }), -1},
      {"is_bit_set", failing([&] { return a.is_bit_set(v, 5); }), -1},
      {"first_bit_from", failing([&] { return a.first_bit_from(v, 5); }), -1},
      {"first_free_bit_from", failing([&] { return a.first_free_bit_from(v, 5); }), -1},
      {"find_prev_bit", failing([&] { return a.find_prev_bit(v, 5); }), -1},
      {"nth_bit", failing([&] { return a.nth_bit(v, 0); }), -1},
      {"nth_free_bit", failing([&] { return a.nth_free_bit(v, 0); }), -1},
      {"hex_printf", failing([&] { return a.hex_printf(v); }), -1},
      {"snprintf", failing([&] { return a.snprintf(buf, sizeof buf, v, 1, &done); }), 0},
  };
  for (const Step &st : steps) EXPECT_EQ(st.got, st.want) << st.what;
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s.offset(), 0u);
  EXPECT_EQ(a.first_free_bit_from(v, 5), 5);
  EXPECT_NE(s.offset(), 0u);
}

// Reads, clears, searches and writers allocate nothing, with or without a
// second part; printf only the buffer of its text, sized from the text.
TEST_F(SparseAccessAllocation, ReadersAllocateNothing) {
  const Api &a = sparse_test::api_of("sparse4096t1024");
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    Storage s(a);
    void *v = s.value();
    for (int b : {3, 5, 6, 7, 1000}) a.set_bit(v, b);
    if (indexed) {
      a.set_bit(v, 3000);
      a.set_bit(v, 3001);
    }
    const uint32_t offset = s.offset();
    const long before = allocations();
    char buf[64], done;
    int lo, hi;
    bmp_range r = {1, 0};
    a.clear_bit(v, 2000);
    a.is_bit_set(v, 2000);
    a.first_bit_from(v, 8);
    a.first_free_bit_from(v, 3);
    a.find_prev_bit(v, 4095);
    a.nth_bit(v, 3);
    a.nth_free_bit(v, 3000);
    a.get_range(v, 0, &lo, &hi);
    a.next_range(v, &r);
    a.next_free_range(v, &r);
    a.sprintf(buf, v);
    a.snprintf(buf, 8, v, 1, &done);
    EXPECT_EQ(allocations(), before);
    EXPECT_EQ(s.offset(), offset);
    a.sprintf(buf, v);
    const std::string text = buf;
    std::string printed = capture_stdout([&] {
      const long at = allocations();
      a.printf(v);
      EXPECT_EQ(allocations(), at + 1);
      EXPECT_EQ(alloc_hook::last_size(), text.size() + 1);
    });
    EXPECT_EQ(printed, text);
  }
}

TEST_F(SparseAccessAllocation, PrintfWithoutABufferPrintsNothing) {
  const Api &a = sparse_test::api_of("sparse1024t512");
  Storage s(a);
  a.set_bit(s.value(), 9);
  EXPECT_EQ(capture_stdout([&] {
              fail_nth(1);
              a.printf(s.value());
              fail_nth(0);
            }),
            "");
  EXPECT_EQ(capture_stdout([&] { a.printf(s.value()); }), "9");
}

// A dump whose second part cannot be made still shows every bit: those from
// F on are clear.
TEST_F(SparseAccessAllocation, RawDumpWithoutASecondPart) {
  struct Case {
    const char *type;
    int failing;  // which allocation of the second part fails
  } cases[] = {{"sparse1024t512", 1}, {"sparse1024", 1}, {"vni_sbmp", 2}, {"sparse1048576t32768", 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const Api &a = sparse_test::api_of(c.type);
    Storage s(a);
    std::string expected(a.N / 4, '0');
    if (a.f() > 0) {
      a.set_bit(s.value(), 3);
      expected[0] = '1';
    }
    const uint32_t offset = s.offset();
    const std::string dump = capture_stdout([&] {
      fail_nth(c.failing);
      a.printf_hex(s.value());
      fail_nth(0);
    });
    EXPECT_TRUE(dump == expected) << dump.size() << " digits";
    EXPECT_EQ(s.offset(), offset);
  }
}

}  // namespace

#endif
