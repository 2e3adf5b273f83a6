// Bitset text output, the bit-reversal table and byte arrays.
#include "core/dense_ops.hpp"
#include "core/record.hpp"

using namespace bitslab;
using record::data;
using record::nbytes;
using record::nwords;

// The continuation cursor of bitset_snprintf, kept apart from the one the
// other families' chunked writers share.
static int bitset_curr_idx;

extern "C" {

unsigned int swaparray[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

int swapbits(unsigned char b) { return static_cast<int>((swaparray[b & 15] << 4) | swaparray[b >> 4]); }

BITSLAB_DENSE_TEXT(bitset, bitset, data, nbytes)

int bitset_snprintf(char *buf, unsigned int size, const bitset *bs, char restart, char *done) {
  return runlist::write_chunk(buf, size, restart, done, bitset_curr_idx, runlist::dense_runs(data(bs), nwords(bs)));
}

}  // extern "C"
