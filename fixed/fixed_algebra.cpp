// Fixed-size bitmaps: whole-value algebra and masks, and the ranged algebra.
//
// A ranged operation combines the bits start .. start + count - 1 of the
// destination in place, with masked edge bytes and whole words between, and
// leaves every other storage bit as it was.  No working storage is needed,
// so there is no allocation that could fail halfway.
#include "fixed/fixed.hpp"

namespace fx = bitslab::fixed;

#define BITSLAB_FIXED_ALGEBRA(T, N, B, H, SIZE) BITSLAB_DENSE_ALGEBRA(T, T, fx::data, fx::bytes)

extern "C" {
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_ALGEBRA)
}
