// Access to the stored forms of a generic sparse bitmap.
//
// Sparse form, host byte order, at any alignment: the fields of
// sbmp_serialized (the header's levels negated), then count ascending u32
// sub-bitmap numbers, then count 64-byte sub-bitmaps.  Dense form: a bitset,
// its positive byte count in word 0.  Fields are read and written at their
// offsets in the public struct, never through a pointer to it: a block may
// lie at any address.
#pragma once

#include <cstddef>

#include "sbmp/index.hpp"

namespace bitslab::stored {

// Byte offsets of the sparse form's fields.
namespace at {
inline constexpr std::size_t size = offsetof(sbmp_serialized, size);
inline constexpr std::size_t aux = offsetof(sbmp_serialized, aux);
inline constexpr std::size_t unused = offsetof(sbmp_serialized, unused);
inline constexpr std::size_t count = offsetof(sbmp_serialized, count);
inline constexpr std::size_t levels = offsetof(sbmp_serialized, levels);
inline constexpr std::size_t l1_bits = offsetof(sbmp_serialized, l1_bits);
inline constexpr std::size_t l2_bits = offsetof(sbmp_serialized, l2_bits);
inline constexpr std::size_t index = offsetof(sbmp_serialized, index);
}  // namespace at
static_assert(at::index == 20 && at::l2_bits == 19, "the stored header is 20 bytes on every target");

inline constexpr u32 header_bytes = at::index;
inline constexpr u32 entry_bytes = 4 + subbmp_bytes;

inline u64 sparse_block_size(u32 count) { return header_bytes + u64{entry_bytes} * count; }

// The index widths of a stored header, and the slots they address (0 for
// widths that make no sense).
inline int width_of(const u8 *p) {
  return static_cast<std::int8_t>(p[at::l1_bits]) + static_cast<std::int8_t>(p[at::l2_bits]);
}

// A sparse stored block, read in place.
struct sparse_view {
  const u8 *p;
  i32 size;
  i32 count;
  u64 nslots;  // sub-bitmaps the stored index addresses

  u64 nbits() const { return u64{0} - static_cast<u64>(static_cast<i64>(size)); }
  u32 entry(u32 k) const { return load32(p + header_bytes + 4 * k); }
  const u8 *block(u32 k) const { return p + header_bytes + 4 * static_cast<u32>(count) + subbmp_bytes * k; }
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

inline sparse_view view_sparse(const void *ser) {
  const u8 *p = static_cast<const u8 *>(ser);
  sparse_view v{p, load_i32(p + at::size), load_i32(p + at::count), 0};
  const auto l1 = static_cast<std::int8_t>(p[at::l1_bits]), l2 = static_cast<std::int8_t>(p[at::l2_bits]);
  if (l1 >= 0 && l2 >= 0 && l1 + l2 <= 23) v.nslots = u64{1} << (l1 + l2);
  return v;
}

// Byte count of the dense stored form of an object of n bits: the smallest
// power of two of at least (n + 7) / 8 bytes, as sbmp_count_bits gives it,
// and at least four bytes when that does not reach n.
inline u32 dense_bytes(i32 size) {
  u32 nb = 1u << sbmp_count_bits((size + 7) >> 3);
  u64 n = u64{0} - static_cast<u64>(static_cast<i64>(size));
  if (u64{8} * nb >= n) return nb;
  u64 need = (n + 7) / 8;
  u64 b = 4;
  while (b < need) b <<= 1;
  return static_cast<u32>(b);
}

}  // namespace bitslab::stored
