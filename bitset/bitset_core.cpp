// Bitset life cycle, sizes, single bits, stretches and the bit count.
#include <climits>
#include <cstdlib>

#include "bitset/record.hpp"

using namespace bitslab;
using record::data;
using record::nbytes;

namespace {

// Data bytes for a size in bits: whole 32-bit words.  Refuses a negative
// size and one whose rounding would overflow, before any arithmetic.
bool bytes_for_bits(int nbits, dense::u32 *out) {
  if (nbits < 0 || nbits > INT_MAX - 31) return false;
  *out = (static_cast<dense::u32>(nbits + 31) >> 3) & ~3u;
  return true;
}

}  // namespace

extern "C" {

bitset *bitset_create(int nbits) {
  dense::u32 n;
  if (!bytes_for_bits(nbits, &n)) return nullptr;
  auto *bs = static_cast<bitset *>(std::malloc(n + 4));
  if (bs == nullptr) return nullptr;
  record::set_nbytes(bs, n);
  std::memset(data(bs), 0, n);
  return bs;
}

int bitset_resize(bitset **ref, int nbits) {
  dense::u32 n;
  if (!bytes_for_bits(nbits, &n)) return -1;
  bitset *old = *ref;
  dense::u32 o = nbytes(old);
  if (n == o) return 0;
  if (n < o) {
    std::memset(data(old) + n, 0, o - n);
    record::set_nbytes(old, n);
    return 0;
  }
  auto *grown = static_cast<bitset *>(std::malloc(n + 4));
  if (grown == nullptr) return -1;
  record::set_nbytes(grown, n);
  std::memcpy(data(grown), data(old), o);
  std::memset(data(grown) + o, 0, n - o);
  std::free(old);
  *ref = grown;
  return 0;
}

unsigned int bitset_numbits(const bitset *bs) { return 8 * nbytes(bs); }
unsigned int bitset_size(const bitset *bs) { return nbytes(bs) + 4; }
unsigned int bitset_size_once_serialized(const bitset *bs) { return nbytes(bs) + 4; }

void bitset_copy(bitset *dst, const bitset *src) { std::memmove(data(dst), data(src), nbytes(dst)); }
void bitset_fill(bitset *bs) { std::memset(data(bs), 0xFF, nbytes(bs)); }
void bitset_clear(bitset *bs) { std::memset(data(bs), 0, nbytes(bs)); }

void bitset_set_bit(bitset *bs, int bit) { dense::set_bit(data(bs), bit); }
void bitset_clear_bit(bitset *bs, int bit) { dense::clear_bit(data(bs), bit); }
int bitset_is_bit_set(const bitset *bs, int bit) { return dense::test_bit(data(bs), bit) ? 1 : 0; }

void bitset_set_range_value(bitset *bs, int start, int count, int value) {
  dense::set_range_value(data(bs), start, count, value != 0);
}
void bitset_set_range(bitset *bs, int start, int count) { dense::set_range_value(data(bs), start, count, true); }
void bitset_clear_range(bitset *bs, int start, int count) { dense::set_range_value(data(bs), start, count, false); }

int bitset_bitcount(const bitset *bs) { return static_cast<int>(dense::bitcount(data(bs), nbytes(bs))); }

}  // extern "C"
