// Combining dense data a machine word at a time: whole-bitmap algebra and
// masks, algebra over a stretch of bits, setting a stretch, and the byte
// arrays of reversed bit order.
//
// Operands may be the same block: each chunk is read before it is written.
#pragma once

#include "core/bits.hpp"
#include "core/cpu.hpp"
#include "core/range.hpp"

namespace bitslab::dense {

template <class Op>
inline void combine2(u8 *a, const u8 *b, u32 nbytes, Op op) {
  u32 i = 0;
  for (; i + 8 <= nbytes; i += 8) store64(a + i, op(load64(a + i), load64(b + i)));
  for (; i < nbytes; ++i) a[i] = static_cast<u8>(op(u64{a[i]}, u64{b[i]}));
}

template <class Op>
inline void combine3(u8 *a, const u8 *b, const u8 *m, u32 nbytes, Op op) {
  u32 i = 0;
  for (; i + 8 <= nbytes; i += 8) store64(a + i, op(load64(a + i), load64(b + i), load64(m + i)));
  for (; i < nbytes; ++i) a[i] = static_cast<u8>(op(u64{a[i]}, u64{b[i]}, u64{m[i]}));
}

// True when pred holds for every chunk of the operands.
template <class Pred>
inline bool all_chunks(const u8 *a, const u8 *b, const u8 *m, u32 nbytes, Pred pred) {
  u32 i = 0;
  for (; i + 8 <= nbytes; i += 8)
    if (!pred(load64(a + i), load64(b + i), m ? load64(m + i) : 0)) return false;
  for (; i < nbytes; ++i)
    if (!pred(u64{a[i]}, u64{b[i]}, m ? u64{m[i]} : 0)) return false;
  return true;
}

#ifdef BITSLAB_ASK_AVX2
// Large operands on 32-byte registers, 128 bytes a step; the caller finishes
// the tail.  a and b may be the same block: each step reads before it writes.
template <bool And>
__attribute__((target("avx2"))) inline u32 combine_avx2(u8 *a, const u8 *b, u32 n) {
  u32 i = 0;
  for (; i + 128 <= n; i += 128) {
    __m256i r[4];
    for (int k = 0; k < 4; ++k) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i + 32 * k));
      __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i + 32 * k));
      r[k] = And ? _mm256_and_si256(x, y) : _mm256_or_si256(x, y);
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i *>(a + i + 32 * k), r[k]);
  }
  return i;
}
#endif

// Union and intersection in place, the hot pair of the large dense types.
template <bool And>
inline void combine_or_and(u8 *a, const u8 *b, u32 n) {
  u32 done = 0;
#ifdef BITSLAB_ASK_AVX2
  if (n >= 1024 && cpu::has_avx2()) {
    // The bytes before a's first 32-byte boundary go word by word, so that
    // no 32-byte access to the destination straddles two cache lines.
    done = static_cast<u32>(-reinterpret_cast<std::uintptr_t>(a) & 31);
    if (And)
      combine2(a, b, done, intersect);
    else
      combine2(a, b, done, unite);
    done += combine_avx2<And>(a + done, b + done, n - done);
  }
#endif
  if (And)
    combine2(a + done, b + done, n - done, intersect);
  else
    combine2(a + done, b + done, n - done, unite);
}

inline void union_into(u8 *a, const u8 *b, u32 n) { combine_or_and<false>(a, b, n); }
inline void intersect_into(u8 *a, const u8 *b, u32 n) { combine_or_and<true>(a, b, n); }
inline void subtract_into(u8 *a, const u8 *b, u32 n) { combine2(a, b, n, subtract); }
inline void revert(u8 *a, u32 n) { combine2(a, a, n, toggle); }
inline void xor_to(u8 *dst, const u8 *a, const u8 *b, u32 n) {
  u32 i = 0;
  for (; i + 8 <= n; i += 8) store64(dst + i, load64(a + i) ^ load64(b + i));
  for (; i < n; ++i) dst[i] = static_cast<u8>(a[i] ^ b[i]);
}
inline bool equal(const u8 *a, const u8 *b, u32 n) { return n == 0 || std::memcmp(a, b, n) == 0; }
inline bool intersects(const u8 *a, const u8 *b, u32 n) {
  return !all_chunks(a, b, nullptr, n, [](u64 x, u64 y, u64) { return (x & y) == 0; });
}
inline bool subset(const u8 *a, const u8 *b, u32 n) {
  return all_chunks(a, b, nullptr, n, [](u64 x, u64 y, u64) { return (x & ~y) == 0; });
}
inline bool maskequal(const u8 *a, const u8 *b, const u8 *m, u32 n) {
  return all_chunks(a, b, m, n, [](u64 x, u64 y, u64 k) { return ((x ^ y) & k) == 0; });
}
inline void maskcopy(u8 *a, const u8 *b, const u8 *m, u32 n) {
  combine3(a, b, m, n, [](u64 x, u64 y, u64 k) { return (x & ~k) | (y & k); });
}
inline void maskrevert(u8 *a, const u8 *m, u32 n) {
  combine2(a, m, n, [](u64 x, u64 k) { return x ^ k; });
}
inline void maskintersect(u8 *a, const u8 *b, const u8 *m, u32 n) {
  combine3(a, b, m, n, [](u64 x, u64 y, u64 k) { return (x & y & k) | (x & ~k); });
}
inline void maskunion(u8 *a, const u8 *b, const u8 *m, u32 n) {
  combine3(a, b, m, n, [](u64 x, u64 y, u64 k) { return ((x | y) & k) | (x & ~k); });
}
inline void masksubtract(u8 *a, const u8 *b, const u8 *m, u32 n) {
  combine3(a, b, m, n, [](u64 x, u64 y, u64 k) { return (x & ~y & k) | (x & ~k); });
}

// ---------------------------------------------------------------------------
// A stretch of bits, in place: masked edge bytes, whole words between.  No
// working storage is needed, so nothing can fail halfway.

// The bits of r in dst take op(dst, src); every other bit keeps its value.
// src may be dst.
template <class Op>
inline void combine_range(u8 *dst, const u8 *src, BitRange r, Op op) {
  const u32 fb = r.first >> 3, lb = r.last >> 3;
  auto edge = [&](u32 i, u8 m) {
    u8 v = static_cast<u8>(op(u64{dst[i]}, u64{src[i]}));
    dst[i] = static_cast<u8>((v & m) | (dst[i] & ~m));
  };
  if (fb == lb) {
    edge(fb, byte_mask(r.first & 7, r.last & 7));
    return;
  }
  edge(fb, byte_mask(r.first & 7, 7));
  u8 last_mask = byte_mask(0, r.last & 7);
  u8 last_src = src[lb];  // read before the middle is written, in case src is dst
  u32 i = fb + 1;
  for (; i + 8 <= lb; i += 8) store64(dst + i, op(load64(dst + i), load64(src + i)));
  for (; i < lb; ++i) dst[i] = static_cast<u8>(op(u64{dst[i]}, u64{src[i]}));
  u8 v = static_cast<u8>(op(u64{dst[lb]}, u64{last_src}));
  dst[lb] = static_cast<u8>((v & last_mask) | (dst[lb] & ~last_mask));
}

// The same over start .. start + count - 1 as far as it lies inside the
// nbytes of data: nothing outside them is read or written.
template <class Op>
inline void combine_range(u8 *dst, const u8 *src, u32 nbytes, int start, int count, Op op) {
  if (auto r = BitRange::clipped(start, count, u64{8} * nbytes)) combine_range(dst, src, *r, op);
}

// Sets (or clears) the bits of r.
inline void set_range_value(u8 *d, BitRange r, bool value) {
  const u32 fb = r.first >> 3, lb = r.last >> 3;
  const auto put = [&](u32 i, u8 m) { d[i] = value ? (d[i] | m) : (d[i] & static_cast<u8>(~m)); };
  if (fb == lb) {
    put(fb, byte_mask(r.first & 7, r.last & 7));
    return;
  }
  put(fb, byte_mask(r.first & 7, 7));
  put(lb, byte_mask(0, r.last & 7));
  if (lb > fb + 1) std::memset(d + fb + 1, value ? 0xFF : 0x00, lb - fb - 1);
}

// The same over start .. start + count - 1 as far as it lies inside the
// nbytes of data.
inline void set_range_value(u8 *d, u32 nbytes, int start, int count, bool value) {
  if (auto r = BitRange::clipped(start, count, u64{8} * nbytes)) set_range_value(d, *r, value);
}

// ---------------------------------------------------------------------------
// Byte arrays hold bits least significant first, the reverse of the order
// inside the data, so every byte passes through reverse.

// Byte i of out is the bit reversal of data byte i, for i below both nbytes
// and len; the rest of the len bytes of out are zero.
template <class Reverse>
inline void to_bitarray(const u8 *d, u32 nbytes, u8 *out, int len, Reverse reverse) {
  if (len <= 0) return;
  u32 n = static_cast<u32>(len);
  std::memset(out, 0, n);
  if (n > nbytes) n = nbytes;
  for (u32 i = 0; i < n; ++i) out[i] = static_cast<u8>(reverse(d[i]));
}

// The data is cleared, then byte i takes the bit reversal of in[i], for i
// below both nbytes and len.
template <class Reverse>
inline void from_bitarray(u8 *d, u32 nbytes, const u8 *in, int len, Reverse reverse) {
  std::memset(d, 0, nbytes);
  if (len <= 0) return;
  u32 n = static_cast<u32>(len) < nbytes ? static_cast<u32>(len) : nbytes;
  for (u32 i = 0; i < n; ++i) d[i] = static_cast<u8>(reverse(in[i]));
}

}  // namespace bitslab::dense
