// Whether every bit set in one value is set in another of the same type.
//
// No bit changes, but the lookups behind the test may give either value its
// second part: a always when the test goes through the index, b when the
// walk over a first meets a sub-bitmap of a at or beyond F.
#include "sparse/algebra.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

BITSLAB_SPARSE_SHARED int subset(void *a, void *b, const TypeInfo &t) {
  if (a == nullptr || b == nullptr) return -1;
  if (!has_second_part(a, t) && !has_second_part(b, t))
    return dense::subset(first_part(a), first_part(b), t.first_part_bytes()) ? 1 : 0;
  Index in_a;
  if (!index_made(a, t, &in_a)) return -1;

  // b is looked up slot by slot: slices below the first part's end, its
  // index beyond, made on first need.  A b whose index cannot be had holds
  // no bit from F on.
  const u32 slices = t.first_part_subbmps();
  bool b_looked_up = false;
  View in_b;
  u8 *p = nullptr;
  for (u32 s = in_a.next_present(0, &p); s != none; s = in_a.next_present(s + 1, &p)) {
    const u8 *q;
    if (s < slices) {
      q = slice(b, s);
    } else {
      if (!b_looked_up) {
        expand(b, t);
        in_b = view_of(b, t);
        b_looked_up = true;
      }
      q = in_b.at(s);
    }
    if (q == nullptr ? !subbmp_is_zero(p) : !dense::subset(p, q, subbmp_bytes)) return 0;
  }
  return 1;
}

}  // namespace bitslab::sparse

#define BITSLAB_SPARSE_SUBSET(T, ...) \
  int T##_subset(T *a, T *b) { return subset(a, b, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_SUBSET)
}
