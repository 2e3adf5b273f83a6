// What the range operations share beyond the inline frame of algebra.hpp.
#include "sparse/algebra.hpp"

namespace bitslab::sparse {

// New blocks only ever go into absent slots, which lie beyond the first part
// (its slices are always present), so the value adopts the block itself.
u8 *install_new_block(void *v, u32 bit, const TypeInfo &t) {
  u8 *block = slots::allocate_zeroed(subbmp_bytes);
  if (block == nullptr) return nullptr;
  if (append_subbmp(v, static_cast<int>(bit), block, t) < 0) {
    std::free(block);
    return nullptr;
  }
  return block;
}

}  // namespace bitslab::sparse
