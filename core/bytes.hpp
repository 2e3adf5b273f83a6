// Integers and pointers at any address.
//
// Values, headers and byte images may lie at any address and are read and
// written through memcpy, which the compiler turns into plain loads and
// stores.  Native order is the host's; the big-endian forms are those of the
// dense bit order (a leading-zero count of a big-endian word gives its
// lowest bit number) and of the byte images.
#pragma once

#include <cstdint>
#include <cstring>

// A body shared by every type of a family: compiled once, not once per
// type that calls it with its constants.
#if defined(__has_attribute) && __has_attribute(noclone)
#define BITSLAB_SHARED __attribute__((noinline, noclone))
#else
#define BITSLAB_SHARED __attribute__((noinline))
#endif

namespace bitslab {

using u8 = unsigned char;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

inline u32 load32(const void *p) {
  u32 w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void store32(void *p, u32 w) { std::memcpy(p, &w, 4); }
inline i32 load_i32(const void *p) { return static_cast<i32>(load32(p)); }
inline void store_i32(void *p, i32 w) { store32(p, static_cast<u32>(w)); }

inline u64 load64(const void *p) {
  u64 w;
  std::memcpy(&w, p, 8);
  return w;
}
inline void store64(void *p, u64 w) { std::memcpy(p, &w, 8); }

inline u32 load_be32(const void *p) { return __builtin_bswap32(load32(p)); }
inline void store_be32(void *p, u32 w) { store32(p, __builtin_bswap32(w)); }
inline u64 load_be64(const void *p) { return __builtin_bswap64(load64(p)); }

inline u8 *load_ptr(const void *p) {
  u8 *q;
  std::memcpy(&q, p, sizeof q);
  return q;
}
inline void store_ptr(void *p, const void *q) { std::memcpy(p, &q, sizeof q); }

// Whether every pointer argument is given: the common first check of an
// operation that reports a null argument as a refusal.
template <class... P>
inline bool all_given(const P *...p) {
  return ((p != nullptr) && ...);
}

}  // namespace bitslab
