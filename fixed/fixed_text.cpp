// Fixed-size bitmaps: the run-list writers, the cursor of the chunked ones,
// the hexadecimal dump and the byte arrays.
#include "fixed/fixed.hpp"

// Zero at load; the chunked writers of every fixed-size and specialised
// sparse type continue their listings from it.
extern "C" {
int printf_curr_idx;
}

namespace fx = bitslab::fixed;
namespace runlist = bitslab::runlist;

#define BITSLAB_FIXED_TEXT(T, N, B, H, SIZE)                                                                         \
  BITSLAB_DENSE_TEXT(T, T, fx::data, fx::bytes)                                                                      \
  int T##_snprintf(char *buf, int size, const T *v, char restart, char *done) {                                      \
    return runlist::write_chunk(buf, size, restart, done, printf_curr_idx, runlist::dense_runs(fx::data(v), B / 4)); \
  }

extern "C" {
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_TEXT)
}
