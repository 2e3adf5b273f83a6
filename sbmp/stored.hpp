// Access to the stored forms of a generic sparse bitmap.
//
// Sparse form, host byte order, at any alignment:
//   0 size (-N)   4 aux   8 unused   12 count
//   16 levels negated   17 reserved   18 l1_bits   19 l2_bits
//   20 count ascending u32 sub-bitmap numbers, then count 64-byte sub-bitmaps.
// Dense form: a bitset, its positive byte count in word 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "sbmp/index.hpp"

namespace bitslab::stored {

using dense::u32;
using dense::u64;
using dense::u8;
using i32 = std::int32_t;

inline constexpr u32 header_bytes = 20;
inline constexpr u32 entry_bytes = 4 + sparse_index::sub_bytes;

inline i32 load_i32(const u8 *p) {
  i32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline u32 load_u32(const u8 *p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_i32(u8 *p, i32 v) { std::memcpy(p, &v, 4); }
inline void store_u32(u8 *p, u32 v) { std::memcpy(p, &v, 4); }

inline u64 sparse_block_size(u32 count) { return header_bytes + u64{entry_bytes} * count; }

// A sparse stored block, read in place.
struct sparse_view {
  const u8 *p;
  i32 size;
  i32 count;
  u64 nslots;  // sub-bitmaps the stored index addresses

  u64 nbits() const { return u64{0} - static_cast<u64>(static_cast<std::int64_t>(size)); }
  u32 entry(u32 k) const { return load_u32(p + header_bytes + 4 * k); }
  const u8 *block(u32 k) const {
    return p + header_bytes + 4 * static_cast<u32>(count) + sparse_index::sub_bytes * k;
  }
  // Position of the first entry not below slot (count when there is none).
  u32 lower_bound(u32 slot) const {
    u32 lo = 0, hi = static_cast<u32>(count);
    while (lo < hi) {
      u32 mid = lo + (hi - lo) / 2;
      if (entry(mid) < slot)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
};

// The stored index capacity comes from the widths at bytes 18 and 19.
inline sparse_view view_sparse(const void *ser) {
  const u8 *p = static_cast<const u8 *>(ser);
  sparse_view v{p, load_i32(p), load_i32(p + 12), 0};
  auto l1 = static_cast<std::int8_t>(p[18]), l2 = static_cast<std::int8_t>(p[19]);
  if (l1 >= 0 && l2 >= 0 && l1 + l2 <= 23) v.nslots = u64{1} << (l1 + l2);
  return v;
}

// Byte count of the dense stored form of an object of n bits: the smallest
// power of two of at least (n + 7) / 8 bytes, as sbmp_count_bits gives it,
// and at least four bytes when that does not reach n.
inline u32 dense_bytes(std::int32_t size) {
  u32 nb = 1u << sbmp_count_bits((size + 7) >> 3);
  u64 n = u64{0} - static_cast<u64>(static_cast<std::int64_t>(size));
  if (u64{8} * nb >= n) return nb;
  u64 need = (n + 7) / 8;
  u64 b = 4;
  while (b < need) b <<= 1;
  return static_cast<u32>(b);
}

}  // namespace bitslab::stored
