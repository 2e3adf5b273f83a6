// Bitset searches and run iteration over the big-endian word view.
#include "core/dense_ops.hpp"
#include "core/record.hpp"

using namespace bitslab;
using record::data;
using record::nbytes;
using record::nwords;

extern "C" {

BITSLAB_DENSE_SEARCHES(bitset, bitset, data, nbytes)

int bitset_find_prev_free_bit(const bitset *bs, int from) {
  return dense::find_prev_from<true>(data(bs), nwords(bs), from);
}
int bitset_last_free_bit(const bitset *bs) {
  u32 n = nbytes(bs);
  if (n == 0) return -1;
  // Four data bytes start the downward search at bit 31.
  return dense::find_prev_from<true>(data(bs), nwords(bs), static_cast<int>(8 * n - 1));
}

// Begin with cursor start 1 and end 0, then pass it back unchanged, since each call resumes from
// its end.
int bitset_next_range(const bitset *bs, bmp_range *cursor) {
  return dense::next_run<false>(data(bs), nwords(bs), 8 * nbytes(bs), cursor);
}
// With 32 bits and only bit 0 set, the one run is 1 to 31.
int bitset_next_free_range(const bitset *bs, bmp_range *cursor) {
  return dense::next_run<true>(data(bs), nwords(bs), 8 * nbytes(bs), cursor);
}

}  // extern "C"
