// Single bits, masks, the successor of a bit and the word operations of the
// algebra, in the library's bit order: bit i of dense data is the bit with
// mask 0x80 >> (i % 8) of byte i / 8.
#pragma once

#include "core/bytes.hpp"

namespace bitslab {

// Bits [first, last] of one 32-bit word read big-endian (bit 0 is the MSB).
constexpr u32 word_mask(unsigned first, unsigned last) { return (~0u >> first) & (~0u << (31 - last)); }

// Bits [first, last] of one byte, first and last counted from the MSB.
constexpr u8 byte_mask(unsigned first, unsigned last) {
  return static_cast<u8>((0xFFu >> first) & (0xFFu << (7 - last)));
}

inline bool test_bit(const u8 *d, u32 bit) { return (d[bit >> 3] & (0x80u >> (bit & 7))) != 0; }
inline void set_bit(u8 *d, u32 bit) { d[bit >> 3] |= static_cast<u8>(0x80u >> (bit & 7)); }
inline void clear_bit(u8 *d, u32 bit) { d[bit >> 3] &= static_cast<u8>(~(0x80u >> (bit & 7))); }

// The successor of a bit number in 32-bit arithmetic that wraps: the
// successor of INT32_MAX is INT32_MIN, which no search accepts.
constexpr int successor(int bit) { return static_cast<int>(static_cast<u32>(bit) + 1); }

// The word operations: d is a word of the destination, s the word of the
// source at the same place.  Each kernel of the algebra takes one of them.
struct Unite {
  constexpr u64 operator()(u64 d, u64 s) const { return d | s; }
};
struct Intersect {
  constexpr u64 operator()(u64 d, u64 s) const { return d & s; }
};
struct Subtract {
  constexpr u64 operator()(u64 d, u64 s) const { return d & ~s; }
};
// The source is not read: the destination's bits are inverted.
struct Toggle {
  constexpr u64 operator()(u64 d, u64) const { return ~d; }
};
inline constexpr Unite unite{};
inline constexpr Intersect intersect{};
inline constexpr Subtract subtract{};
inline constexpr Toggle toggle{};

}  // namespace bitslab
