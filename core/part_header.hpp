// The 16-byte header of a sparse value's second part: in memory in host
// order, and in the push-area part of a serialized image with its three
// words big-endian and its one-byte fields as they are.  Byte offsets of its
// fields, from the public struct; its table follows at `bytes`.
#pragma once

#include <bitslab/sparse.h>

#include <cstddef>

namespace bitslab::part_header {

inline constexpr std::size_t subbmp_bits = offsetof(sparse_second_part, subbmp_bits);
inline constexpr std::size_t first_part_bits = offsetof(sparse_second_part, first_part_bits);
inline constexpr std::size_t numbits = offsetof(sparse_second_part, numbits);
inline constexpr std::size_t levels = offsetof(sparse_second_part, levels);
inline constexpr std::size_t reserved = offsetof(sparse_second_part, reserved);
inline constexpr std::size_t l1_bits = offsetof(sparse_second_part, l1_bits);
inline constexpr std::size_t l2_bits = offsetof(sparse_second_part, l2_bits);
inline constexpr std::size_t bytes = offsetof(sparse_second_part, table);

static_assert(bytes == 16, "the second part's fields take 16 bytes on every target");
static_assert(levels == 12 && reserved == levels + 1 && l1_bits == levels + 2 && l2_bits == levels + 3,
              "three words, then four one-byte fields");

}  // namespace bitslab::part_header
