// Clearing a whole value.  Nothing is freed or detached: every sub-bitmap
// and second-level table the value holds stays, zeroed, so a value keeps
// the blocks that a following load reuses.
#include <bitslab/bitset.h>

#include "sparse/sparse.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

// The slot of bit N - 1, or -1 for a null value and for an index that
// cannot be read or made.
BITSLAB_SPARSE_SHARED int clear_value(void *v, const TypeInfo &t) {
  if (v == nullptr) return -1;
  const int last = static_cast<int>(t.last_slot());
  if (!t.is_plain() && !has_second_part(v, t)) {
    bitset_clear_range(static_cast<bitset *>(v), 0, static_cast<int>(t.F));
    return last;
  }
  // A plain value set up by init gets its empty index here.
  u8 *h = expand(v, t);
  if (h == nullptr) return -1;
  const Index ix = index_of(h, t);
  if (!ix.usable()) return -1;
  ix.each_present(0, [](u32, u8 *sub, u8 *) {
    std::memset(sub, 0, subbmp_bytes);
    return true;
  });
  return last;
}

}  // namespace bitslab::sparse

#define BITSLAB_SPARSE_CLEAR(T, ...) \
  int T##_clear(T *v) { return clear_value(v, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_CLEAR)
}
