// What the tests of the specialised sparse types share beside their table of
// operations: reading a value's offset word and index without the library,
// values kept in the ways a caller may keep them, and the bits where the
// code changes path.
#pragma once

#include <bitslab/bitslab.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "sparse_api.hpp"

namespace sparse_test {

inline uint32_t load32(const void *p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// On a 64-bit target the offset words 0x80000000 .. 0xBFFFFFFF number a
// second part out of a distance's reach; every other word is the distance.
inline bool is_far_word(uint32_t w) { return sizeof(void *) == 8 && w - 0x80000000u < 0x40000000u; }

// The header a distance word leads to, or null for a far one.  The sum is
// formed on the address: on a 32-bit target the distance wraps around the
// address space, which stepping a pointer may not do.
inline const unsigned char *header_by_distance(const void *v) {
  uint32_t w = load32(v);
  if (is_far_word(w)) return nullptr;
  const auto distance = static_cast<std::intptr_t>(static_cast<int32_t>(w));
  return reinterpret_cast<const unsigned char *>(reinterpret_cast<std::uintptr_t>(v) +
                                                 static_cast<std::uintptr_t>(distance));
}

inline bool has_second_part(const Api &t, const void *v) {
  return t.shape != Shape::dense_only && load32(v) != t.sentinel();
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

// A value of the type prepared in place as init prepares it, but not
// registered (the registry is process-wide, so threads stay away from it):
// the sentinel, then a clear first part.
// Writes a second part's header fields for type t with the given index
// geometry (a flat one-level index by default); the table is the caller's.
inline void put_header(sparse_second_part *h, const Api &t, int levels = 1, int l1 = -1, int l2 = 0) {
  h->subbmp_bits = 512;
  h->first_part_bits = t.F;
  h->numbits = t.N;
  h->levels = static_cast<uint8_t>(levels);
  h->l1_bits = static_cast<int8_t>(l1 < 0 ? __builtin_ctz(t.slots()) : l1);
  h->l2_bits = static_cast<int8_t>(l2);
}

inline void prepare(const Api &t, void *v) {
  std::memset(v, 0, t.value_bytes());
  const uint32_t s = t.sentinel();
  std::memcpy(v, &s, 4);
}

// A value in storage of the test's own, prepared, at an odd address: values
// may lie at any address.  Its second part, once it has one, is released
// with delete_second_part; the storage stays ours.
class Storage {
 public:
  explicit Storage(const Api &t) : t_(t), bytes_(t.value_bytes() + 8) { prepare(t, value()); }
  ~Storage() { t_.delete_second_part(value()); }
  Storage(const Storage &) = delete;
  Storage &operator=(const Storage &) = delete;
  void *value() { return bytes_.data() + 1; }
  uint32_t offset() { return load32(value()); }

 private:
  const Api &t_;
  std::vector<unsigned char> bytes_;
};

// ---------------------------------------------------------------------------
// A value kept in one of the ways a caller may keep one.

enum class Keeping {
  made,       // <type>_new, released by <type>_delete
  prepared,   // caller heap storage set up by <type>_init, ended by <type>_finalize
  unaligned,  // a Storage: at an odd address, set up by hand; its second part released by hand
  flat,       // one block holding the value and a one-level second part, as
              // a value rebuilt from a byte image has it, whatever the type's own geometry
};

class Value {
 public:
  Value(const Api &t, Keeping k) : t_(t), keeping_(k) {
    switch (k) {
      case Keeping::made: v_ = t.make(); break;
      case Keeping::prepared:
        storage_ = static_cast<unsigned char *>(std::malloc(t.size));
        v_ = storage_;
        t.init(v_);
        break;
      case Keeping::unaligned:
        unaligned_ = std::make_unique<Storage>(t);
        v_ = unaligned_->value();
        break;
      case Keeping::flat: {
        const size_t header_at = (t.value_bytes() + 15) & ~size_t{15};
        storage_ = static_cast<unsigned char *>(
            std::calloc(1, header_at + sizeof(sparse_second_part) + sizeof(void *) * t.slots()));
        v_ = storage_;
        prepare(t, v_);
        auto *h = reinterpret_cast<sparse_second_part *>(storage_ + header_at);
        put_header(h, t);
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
      case Keeping::made: t_.del(v_); break;
      case Keeping::prepared: t_.finalize(v_); break;
      case Keeping::unaligned: break;
      case Keeping::flat: {
        // The blocks beyond the first part, whether put there by hand or by the library.
        const sparse_second_part *h = flat_header();
        for (uint32_t s = t_.K(); s < slot_count(h); ++s) std::free(slot_of(h, s));
        std::free(storage_);
        break;
      }
    }
  }

  void *get() const { return v_; }
  Keeping keeping() const { return keeping_; }

  // A flat value's header, reached through its offset word, not the library.
  sparse_second_part *flat_header() const {
    return reinterpret_cast<sparse_second_part *>(storage_ + load32(storage_));
  }

  // Sets bits of a flat value by writing its index directly, so that what
  // reads it does not depend on the library's own set_bit.
  void set_by_hand(const std::set<int> &bits) {
    sparse_second_part *h = flat_header();
    for (int b : bits) {
      void *&sub = h->table[static_cast<uint32_t>(b) >> 9];
      if (sub == nullptr) sub = std::calloc(1, 64);
      static_cast<unsigned char *>(sub)[(b & 511) >> 3] |= static_cast<unsigned char>(0x80 >> (b & 7));
    }
  }

 private:
  const Api &t_;
  Keeping keeping_;
  unsigned char *storage_ = nullptr;
  std::unique_ptr<Storage> unaligned_;
  void *v_ = nullptr;
};

// ---------------------------------------------------------------------------
// A value's state read without creating anything.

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

// ---------------------------------------------------------------------------

// Bits where the paths change: word and slot edges, the first part's end,
// the edges of second-level tables, the last bits.
inline std::vector<int> edge_bits(const Api &t) {
  const int64_t n = t.N, f = t.F, table = t.levels == 2 ? int64_t{512} << t.l2 : 0;
  std::vector<int64_t> raw = {0, 1,     31,      32,      63,      64,      511,     512,   513,  f - 1,
                              f, f + 1, f + 511, f + 512, n - 513, n - 512, n - 511, n - 2, n - 1};
  if (table != 0)
    for (int64_t k : {int64_t{1}, int64_t{2}, n / table / 2, n / table - 1})
      for (int64_t d : {int64_t{-1}, int64_t{0}, int64_t{1}}) raw.push_back(k * table + d);
  std::vector<int> out;
  for (int64_t b : raw)
    if (b >= 0 && b < n) out.push_back(static_cast<int>(b));
  return out;
}

}  // namespace sparse_test
