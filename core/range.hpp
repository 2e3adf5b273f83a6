// A stretch of bits given as start and count, checked once: its first and
// last bit, both inclusive, never empty.
#pragma once

#include <optional>

#include "core/bytes.hpp"

namespace bitslab {

struct BitRange {
  u32 first;
  u32 last;

  u64 count() const { return u64{last} - first + 1; }

  // The range inside 0 .. nbits - 1 as a whole: start >= 0, count >= 1 and
  // start + count <= nbits, or none.
  static std::optional<BitRange> within(i64 start, i64 count, u64 nbits) {
    if (start < 0 || count < 1 || static_cast<u64>(start) + static_cast<u64>(count) > nbits) return std::nullopt;
    return BitRange{static_cast<u32>(start), static_cast<u32>(start + count - 1)};
  }

  // The part of the range that lies in 0 .. nbits - 1, or none.
  static std::optional<BitRange> clipped(i64 start, i64 count, u64 nbits) {
    if (count < 1) return std::nullopt;
    const i64 lo = start < 0 ? 0 : start;
    const i64 end = start + count;  // one past the last bit; both below 2^32 in magnitude
    const i64 hi = end > static_cast<i64>(nbits) ? static_cast<i64>(nbits) : end;
    if (lo >= hi) return std::nullopt;
    return BitRange{static_cast<u32>(lo), static_cast<u32>(hi - 1)};
  }

  // The bits of 512-bit slot s that the range covers, numbered inside the
  // slot; s lies between the range's first and last slot.
  BitRange in_slot(u32 s) const {
    return BitRange{s == first >> 9 ? first & 511 : 0, s == last >> 9 ? last & 511 : 511};
  }
};

}  // namespace bitslab
