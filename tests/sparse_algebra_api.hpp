// The set and range algebra of the thirty specialised sparse types as rows of
// function pointers beside those of sparse_api.hpp, and what the algebra
// tests share: reading a value's state without changing it, and values kept
// in the ways a caller may keep them.
#pragma once

#include <bitslab/bitslab.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "sparse_api.hpp"

namespace sparse_algebra_test {

using sparse_test::Api;
using sparse_test::Shape;

struct Ops {
  const Api *api;
  int (*set_range)(void *, int, int);
  int (*fill)(void *);
  int (*clear_range)(void *, int, int);
  int (*set_range_value)(void *, int, int, int);
  int (*union_range)(void *, void *, int, int);
  int (*union_all)(void *, void *);
  int (*intersection_range)(void *, void *, int, int);
  int (*intersection_all)(void *, void *);
  int (*subtract_range)(void *, void *, int, int);
  int (*subtract_all)(void *, void *);
  int (*revert_range)(void *, int, int);
  int (*revert_all)(void *);
  int (*subset)(void *, void *);
};

#define SPARSE_ALGEBRA_ROW(T, ...)                                                                                    \
  Ops{&sparse_test::api_of(#T),                                                                                       \
      [](void *v, int s, int c) { return T##_set_range(static_cast<T *>(v), s, c); },                                 \
      [](void *v) { return T##_fill(static_cast<T *>(v)); },                                                          \
      [](void *v, int s, int c) { return T##_clear_range(static_cast<T *>(v), s, c); },                               \
      [](void *v, int s, int c, int x) { return T##_set_range_value(static_cast<T *>(v), s, c, x); },                 \
      [](void *d, void *s, int a, int c) { return T##_union_range(static_cast<T *>(d), static_cast<T *>(s), a, c); }, \
      [](void *d, void *s) { return T##_union(static_cast<T *>(d), static_cast<T *>(s)); },                           \
      [](void *d, void *s, int a, int c) {                                                                            \
        return T##_intersection_range(static_cast<T *>(d), static_cast<T *>(s), a, c);                                \
      },                                                                                                              \
      [](void *d, void *s) { return T##_intersection(static_cast<T *>(d), static_cast<T *>(s)); },                    \
      [](void *d, void *s, int a, int c) {                                                                            \
        return T##_subtract_range(static_cast<T *>(d), static_cast<T *>(s), a, c);                                    \
      },                                                                                                              \
      [](void *d, void *s) { return T##_subtract(static_cast<T *>(d), static_cast<T *>(s)); },                        \
      [](void *v, int s, int c) { return T##_revert_range(static_cast<T *>(v), s, c); },                              \
      [](void *v) { return T##_revert(static_cast<T *>(v)); },                                                        \
      [](void *a, void *b) { return T##_subset(static_cast<T *>(a), static_cast<T *>(b)); }},

inline const std::vector<const Ops *> &all_ops() {
  static const Ops rows[] = {BITSLAB_SPARSE_TYPES(SPARSE_ALGEBRA_ROW)};
  static const std::vector<const Ops *> list = sparse_test::pointers_to(rows);
  return list;
}

inline const Ops &ops_of(const char *name) {
  for (const Ops *o : all_ops())
    if (std::strcmp(o->api->name, name) == 0) return *o;
  std::abort();
}

// ---------------------------------------------------------------------------
// Reading a value without creating anything.

inline bool has_second_part(const Api &t, const void *v) {
  return t.shape != Shape::dense_only && sparse_test::load32(v) != t.sentinel();
}

// The sub-bitmap of slot s in a second part, whatever its geometry.
inline unsigned char *slot_of(const sparse_second_part *h, uint32_t s) {
  if (h->levels == 1) return static_cast<unsigned char *>(h->table[s]);
  auto **tab = static_cast<void **>(h->table[s >> h->l2_bits]);
  return tab == nullptr ? nullptr : static_cast<unsigned char *>(tab[s & ((1u << h->l2_bits) - 1)]);
}

inline uint32_t slot_count(const sparse_second_part *h) {
  return 1u << (h->levels == 1 ? h->l1_bits : h->l1_bits + h->l2_bits);
}

struct State {
  std::vector<unsigned char> bits;  // N / 8 bytes in bitset bit order
  bool second = false;
  std::vector<bool> held;  // by slot: the slots at or beyond the first part that hold a sub-bitmap
};

// The value's bits, whether it has a second part, and which slots beyond the
// first part it holds.  The first-part slices of a second part must point
// into the value.
inline State state_of(const Api &t, void *v, bool *slices_in_place) {
  State s;
  s.bits.assign(t.N / 8, 0);
  s.held.assign(t.N / 512, false);
  auto *value = static_cast<unsigned char *>(v);
  std::memcpy(s.bits.data(), value + 4, t.F / 8);
  *slices_in_place = true;
  s.second = has_second_part(t, v);
  if (!s.second) return s;
  const sparse_second_part *h = t.expand(v);
  for (uint32_t slot = 0; slot < slot_count(h); ++slot) {
    unsigned char *sub = slot_of(h, slot);
    if (slot < t.K()) {
      if (sub != value + 4 + 64 * slot) *slices_in_place = false;
      continue;
    }
    if (sub == nullptr) continue;
    s.held[slot] = true;
    std::memcpy(s.bits.data() + 64 * slot, sub, 64);
  }
  return s;
}

// ---------------------------------------------------------------------------
// A value kept in one of the ways a caller may keep one.

enum class Keeping {
  made,       // <type>_new, released by <type>_delete
  prepared,   // caller heap storage set up by <type>_init, ended by <type>_finalize
  unaligned,  // at an odd address, set up by hand; its second part released by hand
  flat,       // one block holding the value and a one-level second part, as a
              // value rebuilt from a byte image has it
};

class Value {
 public:
  Value(const Api &t, Keeping k) : t_(t), keeping_(k) {
    switch (k) {
      case Keeping::made:
        v_ = t.make();
        break;
      case Keeping::prepared:
        storage_ = static_cast<unsigned char *>(std::malloc(t.size));
        v_ = storage_;
        t.init(v_);
        break;
      case Keeping::unaligned: {
        storage_ = static_cast<unsigned char *>(std::malloc(t.size + 8));
        v_ = storage_ + 3;
        const uint32_t sentinel = t.sentinel();
        std::memcpy(v_, &sentinel, 4);
        std::memset(storage_ + 7, 0, t.F / 8);
        break;
      }
      case Keeping::flat: {
        const uint32_t slots = t.N / 512;
        unsigned levels = 0;
        while ((1u << levels) < slots) ++levels;
        const size_t header_at = (t.value_bytes() + 15) / 16 * 16 + 16;
        storage_ = static_cast<unsigned char *>(std::calloc(1, header_at + 16 + sizeof(void *) * slots));
        v_ = storage_;
        auto *h = reinterpret_cast<sparse_second_part *>(storage_ + header_at);
        h->subbmp_bits = 512;
        h->first_part_bits = t.F;
        h->numbits = t.N;
        h->levels = 1;
        h->l1_bits = static_cast<int8_t>(levels);
        h->l2_bits = 0;
        for (uint32_t s = 0; s < t.K(); ++s) h->table[s] = storage_ + 4 + 64 * s;
        const auto distance = static_cast<uint32_t>(header_at);
        std::memcpy(storage_, &distance, 4);
        break;
      }
    }
  }
  Value(const Value &) = delete;
  Value &operator=(const Value &) = delete;
  ~Value() {
    switch (keeping_) {
      case Keeping::made:
        t_.del(v_);
        break;
      case Keeping::prepared:
        t_.finalize(v_);
        break;
      case Keeping::unaligned:
        t_.delete_second_part(v_);
        std::free(storage_);
        break;
      case Keeping::flat: {
        const sparse_second_part *h = t_.expand(v_);
        for (uint32_t s = t_.K(); s < slot_count(h); ++s) std::free(slot_of(h, s));
        std::free(storage_);
        break;
      }
    }
  }

  void *get() const { return v_; }
  Keeping keeping() const { return keeping_; }

 private:
  const Api &t_;
  Keeping keeping_;
  unsigned char *storage_ = nullptr;
  void *v_ = nullptr;
};

// The slots held, in ascending order.
inline std::set<uint32_t> held_slots(const State &s) {
  std::set<uint32_t> out;
  for (uint32_t slot = 0; slot < s.held.size(); ++slot)
    if (s.held[slot]) out.insert(slot);
  return out;
}

// Bit b of a first part, a sub-bitmap or a State's bits.
inline bool bit_of(const std::vector<unsigned char> &bits, uint32_t b) {
  return (bits[b >> 3] & (0x80u >> (b & 7))) != 0;
}

}  // namespace sparse_algebra_test
