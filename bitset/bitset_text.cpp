// Bitset text output, the bit-reversal table and byte arrays.
#include "bitset/record.hpp"
#include "bitset/runlist.hpp"

using namespace bitslab;
using record::data;
using record::nbytes;
using record::nwords;
using runlist::Radix;

// The continuation cursor of bitset_snprintf, kept apart from the one the
// other families' chunked writers share.
static int bitset_curr_idx;

extern "C" {

unsigned int swaparray[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

int swapbits(unsigned char b) { return static_cast<int>((swaparray[b & 15] << 4) | swaparray[b >> 4]); }

int bitset_sprintf(char *buf, const bitset *bs) { return runlist::write_text(buf, data(bs), nwords(bs), Radix::decimal); }
void bitset_printf(const bitset *bs) { runlist::print_text(data(bs), nwords(bs), Radix::decimal); }
void bitset_hex_printf(const bitset *bs) { runlist::stream_text(data(bs), nwords(bs), Radix::hex); }

int bitset_snprintf(char *buf, unsigned int size, const bitset *bs, char restart, char *done) {
  return runlist::write_chunk(buf, size, data(bs), nwords(bs), restart, done, bitset_curr_idx);
}

void bitset_printf_hex(const bitset *bs) { runlist::print_hex_dump(data(bs), nbytes(bs)); }

void bitset_to_bitarray(const bitset *bs, unsigned char *out, int len) {
  dense::to_bitarray(data(bs), nbytes(bs), out, len, [](unsigned char b) { return swapbits(b); });
}
void bitset_from_bitarray(bitset *bs, const unsigned char *in, int len) {
  dense::from_bitarray(data(bs), nbytes(bs), in, len, [](unsigned char b) { return swapbits(b); });
}

}  // extern "C"
