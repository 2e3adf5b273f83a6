// The fixed-size dense types when memory runs out: which operations need
// none, and what printf does without it.  Through the allocation hook every
// allocation can be made to fail.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include "alloc_hook.hpp"
#include "test_support.hpp"

#if !ALLOC_HOOK_AVAILABLE

TEST(FixedAllocation, OnlyPrintfNeedsMemory) { GTEST_SKIP() << "malloc is the sanitizer's here"; }

#else

namespace {

using alloc_hook::without_memory;

TEST(FixedAllocation, OnlyPrintfNeedsMemory) {
  bmp4096 *d = bmp4096_new(), *s = bmp4096_new(), *want = bmp4096_new();
  ASSERT_NE(d, nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(want, nullptr);
  bmp4096_set_range(d, 100, 300);
  bmp4096_set_range(s, 0, 4096);
  bmp4096_set_bit(s, 150);

  without_memory([] { EXPECT_EQ(bmp4096_new(), nullptr) << "new reports the failure"; });
  EXPECT_EQ(capture_stdout([&] { without_memory([&] { bmp4096_printf(d); }); }), "")
      << "printf without a buffer prints nothing";
  EXPECT_EQ(capture_stdout([&] { bmp4096_printf(d); }), "100-399");
  EXPECT_EQ(capture_stdout([&] { without_memory([&] { bmp4096_hex_printf(d); }); }), "0x64-0x18f");

  // The ranged operations and copy work in place: they complete without
  // any memory at all.
  without_memory([&] {
    bmp4096_copy(want, d);
    bmp4096_union_range(d, s, 50, 60);
    bmp4096_subtract_range(d, s, 390, 5);
    bmp4096_revert_range(d, 4090, 6);
    bmp4096_intersection_range(d, want, 0, 50);
  });
  char text[64];
  bmp4096_sprintf(text, d);
  EXPECT_STREQ(text, "50-389,395-399,4090-4095");
  bmp4096_sprintf(text, want);
  EXPECT_STREQ(text, "100-399");
  bmp4096_delete(d);
  bmp4096_delete(s);
  bmp4096_delete(want);
}

}  // namespace

#endif
