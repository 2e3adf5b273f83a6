#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

TEST(Bitset, Smoke) {
  bitset *bs = bitset_create(64);
  ASSERT_NE(bs, nullptr);
  bitset_set_bit(bs, 3);
  EXPECT_EQ(bitset_first_bit(bs), 3);
  free(bs);
}
