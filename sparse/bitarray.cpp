// Conversion to and from byte arrays.
//
// A byte array holds bits 8k .. 8k + 7 in byte k, least significant bit
// first: the reverse of the order inside a value, so every byte passes
// through swapbits.  Array byte 64s is byte 0 of slot s whatever the value's
// geometry, the first part's slices included, so one set of bits gives one
// array from every type of the same size.
#include <bitslab/bitset.h>

#include "sparse/sparse.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace {

// swapbits of every byte value, taken once per conversion.
struct Reversal {
  u8 of[256];
  Reversal() {
    for (unsigned b = 0; b < 256; ++b) of[b] = static_cast<u8>(swapbits(static_cast<unsigned char>(b)));
  }
};

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// Both conversions give a value without a second part one first, also when
// there is then nothing to convert.
BITSLAB_SPARSE_SHARED void to_bitarray(void *v, u8 *out, int len, const TypeInfo &t) {
  if (v == nullptr) return;
  u8 *h = expand(v, t);
  if (out == nullptr || len < 1) return;
  const u32 n = static_cast<u32>(len);
  std::memset(out, 0, n);
  const Reversal rev;
  const u8 *fp = first_part(v);
  for (u32 k = 0, c = min_u32(t.first_part_bytes(), n); k < c; ++k) out[k] = rev.of[fp[k]];
  if (!has_second_part(v, t) || n <= t.first_part_bytes()) return;
  Index ix = index_of(h, t);
  if (!ix.usable()) return;
  // Absent slots are the zeros written above.
  const u32 end = min_u32(n, t.N / 8);
  u8 *sub = nullptr;
  for (u32 s = ix.next_present(t.first_part_subbmps(), &sub); s != none && subbmp_bytes * s < end;
       s = ix.next_present(s + 1, &sub)) {
    u8 *o = out + subbmp_bytes * s;
    for (u32 j = 0, m = min_u32(subbmp_bytes, end - subbmp_bytes * s); j < m; ++j) o[j] = rev.of[sub[j]];
  }
}

// Every slot the array reaches is present afterwards, all-zero ones too.  A
// block that cannot be allocated ends the load there: that slot stays
// absent, and it and every later bit read as clear.
BITSLAB_SPARSE_SHARED void from_bitarray(void *v, const u8 *in, int len, const TypeInfo &t) {
  if (v == nullptr) return;
  u8 *h = expand(v, t);
  if (in == nullptr || len < 1) return;
  clear_value(v, t);
  const u32 n = static_cast<u32>(len);
  const Reversal rev;
  u8 *fp = first_part(v);
  std::memset(fp, 0, t.first_part_bytes());
  for (u32 k = 0, c = min_u32(t.first_part_bytes(), n); k < c; ++k) fp[k] = rev.of[in[k]];
  if (!has_second_part(v, t) || n <= t.first_part_bytes()) return;
  Index ix = index_of(h, t);
  if (!ix.usable()) return;
  const u32 end = min_u32(n, t.N / 8);
  for (u32 s = t.first_part_subbmps(); subbmp_bytes * s < end; ++s) {
    u8 *entry = ix.entry_made(s);
    if (entry == nullptr) return;
    u8 *sub = load_ptr(entry);
    if (sub == nullptr) {
      sub = static_cast<u8 *>(std::malloc(subbmp_bytes));
      if (sub == nullptr) return;
      store_ptr(entry, sub);
    }
    std::memset(sub, 0, subbmp_bytes);
    const u8 *i = in + subbmp_bytes * s;
    for (u32 j = 0, m = min_u32(subbmp_bytes, end - subbmp_bytes * s); j < m; ++j) sub[j] = rev.of[i[j]];
  }
}

}  // namespace

#define BITSLAB_SPARSE_BITARRAY(T, ...)                                                           \
  void T##_to_bitarray(T *v, unsigned char *out, int len) { to_bitarray(v, out, len, types::T); } \
  void T##_from_bitarray(T *v, const unsigned char *in, int len) { from_bitarray(v, in, len, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_BITARRAY)
}
