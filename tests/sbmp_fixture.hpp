// Objects and a model shared by the generic sparse bitmap tests.
#pragma once

#include <bitslab/bitslab.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bit_model.hpp"

namespace sbmp_test {

constexpr uint32_t none = 0xFFFFFFFFu;

// A sparse object on the heap with its top table in the same allocation, so
// that sbmp_delete releases everything.
inline sbmp *new_sparse(int nbits, int levels, int l1, int l2) {
  size_t table = sizeof(void *) << l1;
  auto *o = static_cast<sbmp *>(std::calloc(1, sizeof(sbmp) + table));
  o->size = -nbits;
  o->levels = static_cast<uint8_t>(levels);
  o->l1_bits = static_cast<int8_t>(l1);
  o->l2_bits = static_cast<int8_t>(l2);
  o->table = reinterpret_cast<void **>(o + 1);
  return o;
}

struct owned {
  sbmp *o;
  explicit owned(sbmp *p) : o(p) {}
  owned(int nbits, int levels, int l1, int l2) : o(new_sparse(nbits, levels, l1, l2)) {}
  owned(const owned &) = delete;
  owned &operator=(const owned &) = delete;
  ~owned() { sbmp_delete(o); }
  operator sbmp *() const { return o; }
};

// A header in the caller's stack frame (the caller keeps `table` alive).
inline sbmp stack_header(int nbits, int levels, int l1, int l2, void **table) {
  sbmp h{};
  h.size = -nbits;
  h.levels = static_cast<uint8_t>(levels);
  h.l1_bits = static_cast<int8_t>(l1);
  h.l2_bits = static_cast<int8_t>(l2);
  h.table = table;
  return h;
}

inline std::vector<int> set_bits(const sbmp *o) {
  std::vector<int> out;
  for (uint32_t b = sbmp_first_bit(o, 0); b != none; b = sbmp_next_bit(o, b)) out.push_back(static_cast<int>(b));
  return out;
}

inline std::string sprintf_of(const sbmp *o, size_t room = 1 << 16) {
  std::string buf(room, '\0');
  int n = sbmp_sprintf(buf.data(), o);
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace sbmp_test
