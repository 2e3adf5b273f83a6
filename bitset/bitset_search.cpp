// Bitset searches and run iteration over the big-endian word view.
#include "bitset/record.hpp"

using namespace bitslab;
using record::data;
using record::nwords;

namespace {

// The successor of a bit, computed unsigned so that INT_MAX has none.
int after(int bit) { return static_cast<int>(static_cast<dense::u32>(bit) + 1); }

}  // namespace

extern "C" {

int bitset_find_bit(const bitset *bs, int from) { return dense::find_from<false>(data(bs), nwords(bs), from); }
int bitset_find_free_bit(const bitset *bs, int from) { return dense::find_from<true>(data(bs), nwords(bs), from); }
int bitset_find_prev_bit(const bitset *bs, int from) {
  return dense::find_prev_from<false>(data(bs), nwords(bs), from);
}
int bitset_find_prev_free_bit(const bitset *bs, int from) {
  return dense::find_prev_from<true>(data(bs), nwords(bs), from);
}
int bitset_first_bit(const bitset *bs) { return dense::find_from<false>(data(bs), nwords(bs), 0); }
int bitset_first_free_bit(const bitset *bs) { return dense::find_from<true>(data(bs), nwords(bs), 0); }
int bitset_next_bit(const bitset *bs, int bit) { return dense::find_from<false>(data(bs), nwords(bs), after(bit)); }
int bitset_next_free_bit(const bitset *bs, int bit) {
  return dense::find_from<true>(data(bs), nwords(bs), after(bit));
}
int bitset_last_free_bit(const bitset *bs) {
  dense::u32 n = record::nbytes(bs);
  if (n == 0) return -1;
  return dense::find_prev_from<true>(data(bs), nwords(bs), static_cast<int>(8 * n - 1));
}
int bitset_nth_bit(const bitset *bs, int n) { return dense::nth_from<false>(data(bs), nwords(bs), n); }
int bitset_nth_free_bit(const bitset *bs, int n) { return dense::nth_from<true>(data(bs), nwords(bs), n); }

int bitset_next_range(const bitset *bs, bmp_range *cursor) {
  return dense::next_run<false>(data(bs), nwords(bs), 8 * record::nbytes(bs), cursor);
}
int bitset_next_free_range(const bitset *bs, bmp_range *cursor) {
  return dense::next_run<true>(data(bs), nwords(bs), 8 * record::nbytes(bs), cursor);
}
int bitset_is_range_free(const bitset *bs, const bmp_range *query) {
  return dense::is_range_free(data(bs), nwords(bs), query);
}

}  // extern "C"
