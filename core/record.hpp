// A bitset record: a 32-bit byte count in host order, then the data.  The
// bitset family is one; the dense form of a generic sparse bitmap and a
// two-part sparse value without a second part are read as one.  Records may
// sit at any address (inside other values), so the count is loaded and
// stored through memcpy.
#pragma once

#include <bitslab/bitset.h>

#include "core/bytes.hpp"

namespace bitslab::record {

inline u32 nbytes(const bitset *bs) { return load32(bs); }
inline void set_nbytes(bitset *bs, u32 n) { store32(bs, n); }
inline u8 *data(bitset *bs) { return reinterpret_cast<u8 *>(bs) + 4; }
inline const u8 *data(const bitset *bs) { return reinterpret_cast<const u8 *>(bs) + 4; }
// Searches see whole 32-bit words only.
inline u32 nwords(const bitset *bs) { return nbytes(bs) / 4; }

}  // namespace bitslab::record
