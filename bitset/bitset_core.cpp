// Bitset life cycle, sizes, single bits, stretches and the bit count.
#include <climits>
#include <cstdlib>

#include "core/dense_ops.hpp"
#include "core/record.hpp"

using namespace bitslab;
using record::data;
using record::nbytes;

namespace {

// Data bytes for a size in bits: whole 32-bit words.  Refuses a negative
// size and one whose rounding would overflow, before any arithmetic.
bool bytes_for_bits(int nbits, u32 *out) {
  if (nbits < 0 || nbits > INT_MAX - 31) return false;
  *out = (static_cast<u32>(nbits + 31) >> 3) & ~3u;
  return true;
}

}  // namespace

extern "C" {

bitset *bitset_create(int nbits) {
  u32 n;
  if (!bytes_for_bits(nbits, &n)) return nullptr;
  auto *bs = static_cast<bitset *>(std::malloc(n + 4));
  if (bs == nullptr) return nullptr;
  record::set_nbytes(bs, n);
  std::memset(data(bs), 0, n);
  return bs;
}

int bitset_resize(bitset **ref, int nbits) {
  u32 n;
  if (!bytes_for_bits(nbits, &n)) return -1;
  bitset *old = *ref;
  u32 o = nbytes(old);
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

BITSLAB_DENSE_BITS(bitset, bitset, data, nbytes)

}  // extern "C"
