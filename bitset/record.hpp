// Access to a bitset record: a 32-bit byte count in host order, then the data.
// Records may sit at any address (inside other values), so the count is
// loaded and stored through memcpy.
#pragma once

#include <bitslab/bitset.h>

#include "bitset/dense.hpp"

namespace bitslab::record {

using dense::u32;
using dense::u8;

inline u32 nbytes(const bitset *bs) {
  u32 n;
  std::memcpy(&n, bs, 4);
  return n;
}
inline void set_nbytes(bitset *bs, u32 n) { std::memcpy(bs, &n, 4); }
inline u8 *data(bitset *bs) { return reinterpret_cast<u8 *>(bs) + 4; }
inline const u8 *data(const bitset *bs) { return reinterpret_cast<const u8 *>(bs) + 4; }
// Searches see whole 32-bit words only.
inline u32 nwords(const bitset *bs) { return nbytes(bs) / 4; }

}  // namespace bitslab::record
