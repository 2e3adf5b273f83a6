// The thirty specialised sparse types as rows of function pointers, built
// from the type list of <bitslab/sparse.h>, so that one test runs over all.
#pragma once

#include <bitslab/bitslab.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sparse_test {

enum class Shape { plain_sparse, two_part_sparse, dense_only };

inline uint32_t load32(const void *p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// On a 64-bit target the offset words 0x80000000 .. 0xBFFFFFFF number a
// second part out of a distance's reach; every other word is the distance.
inline bool is_far_word(uint32_t w) { return sizeof(void *) == 8 && w - 0x80000000u < 0x40000000u; }

// The header a distance word leads to, or null for a far one.
inline const unsigned char *header_by_distance(const void *v) {
  uint32_t w = load32(v);
  return is_far_word(w) ? nullptr : static_cast<const unsigned char *>(v) + static_cast<int32_t>(w);
}

struct Api {
  const char *name;
  uint32_t N, F;
  Shape shape;
  int levels, l1, l2;
  size_t size;  // sizeof the C type

  unsigned (*numbits)();
  int (*round_up)(int);
  int (*round_down)(int);
  sparse_second_part *(*set_offset)(void *);
  sparse_second_part *(*expand)(void *);
  void *(*make)();
  void (*init)(void *);
  subbmp *(*get_this)(void *, int, int *);
  subbmp *(*get_first)(void *, int, int *);
  subbmp *(*get_next)(void *, int, int *);
  subbmp *(*first_non_null)(void *, int *, int *);
  subbmp *(*next_non_null)(void *, int *, int *);
  int (*append)(void *, int, subbmp *);
  int (*is_subbmp_empty)(void *, int, int);
  int (*is_first_part_equal)(const void *, const void *);
  int (*is_second_part_empty)(const void *);
  int (*is_second_part_equal)(void *, void *);
  int (*equal)(const void *, const void *);
  int (*bitcount)(const void *);
  void (*copy)(void *, const void *);
  void (*delete_second_part)(void *);
  void (*to_bitarray)(void *, unsigned char *, int);
  void (*from_bitarray)(void *, const unsigned char *, int);
  int (*count_non_empty)(void *);
  void (*del)(void *);
  void (*finalize)(void *);
  int (*clear)(void *);

  uint32_t sentinel() const { return F / 8; }
  uint32_t K() const { return F / 512; }
  uint32_t slots() const { return N / 512; }
  uint32_t value_bytes() const { return 4 + F / 8; }
};

#define SPARSE_TEST_ROW(T, BITS, FIRST, SHAPE, LEVELS, L1, L2)                                                 \
  Api{#T,                                                                                                   \
      BITS,                                                                                                 \
      FIRST,                                                                                                \
      Shape::SHAPE,                                                                                         \
      LEVELS,                                                                                               \
      L1,                                                                                                   \
      L2,                                                                                                   \
      sizeof(T),                                                                                            \
      [] { return T##_numbits(); },                                                                         \
      [](int x) { return T##_round_up_two_third(x); },                                                      \
      [](int x) { return T##_round_down_one_third(x); },                                                    \
      [](void *v) { return T##_set_offset(static_cast<T *>(v)); },                                          \
      [](void *v) { return T##_expand(static_cast<T *>(v)); },                                              \
      []() -> void * { return T##_new(); },                                                                 \
      [](void *v) { T##_init(static_cast<T *>(v)); },                                                       \
      [](void *v, int b, int *i) { return T##_get_this_subbmp(static_cast<T *>(v), b, i); },                \
      [](void *v, int b, int *i) { return T##_get_first_subbmp(static_cast<T *>(v), b, i); },               \
      [](void *v, int b, int *i) { return T##_get_next_subbmp(static_cast<T *>(v), b, i); },                \
      [](void *v, int *b, int *i) { return T##_get_first_non_null_subbmp(static_cast<T *>(v), b, i); },     \
      [](void *v, int *b, int *i) { return T##_get_next_non_null_subbmp(static_cast<T *>(v), b, i); },      \
      [](void *v, int b, subbmp *s) { return T##_append_subbmp(static_cast<T *>(v), b, s); },               \
      [](void *v, int top, int second) { return T##_is_subbmp_empty(static_cast<T *>(v), top, second); },   \
      [](const void *a, const void *b) {                                                                    \
        return T##_is_first_part_equal(static_cast<const T *>(a), static_cast<const T *>(b));               \
      },                                                                                                    \
      [](const void *v) { return T##_is_second_part_empty(static_cast<const T *>(v)); },                    \
      [](void *a, void *b) { return T##_is_second_part_equal(static_cast<T *>(a), static_cast<T *>(b)); },  \
      [](const void *a, const void *b) { return T##_equal(static_cast<const T *>(a), static_cast<const T *>(b)); }, \
      [](const void *v) { return T##_bitcount(static_cast<const T *>(v)); },                                \
      [](void *d, const void *s) { T##_copy(static_cast<T *>(d), static_cast<const T *>(s)); },             \
      [](void *v) { T##_delete_second_part(static_cast<T *>(v)); },                                         \
      [](void *v, unsigned char *o, int n) { T##_to_bitarray(static_cast<T *>(v), o, n); },                 \
      [](void *v, const unsigned char *i, int n) { T##_from_bitarray(static_cast<T *>(v), i, n); },         \
      [](void *v) { return T##_count_non_empty_subbmps(static_cast<T *>(v)); },                             \
      [](void *v) { T##_delete(static_cast<T *>(v)); },                                                     \
      [](void *v) { T##_finalize(static_cast<T *>(v)); },                                                   \
      [](void *v) { return T##_clear(static_cast<T *>(v)); }},

// The rows of a per-type table, as the pointers parameterised tests take.
template <class Row, std::size_t N>
std::vector<const Row *> pointers_to(const Row (&rows)[N]) {
  std::vector<const Row *> list;
  for (const Row &r : rows) list.push_back(&r);
  return list;
}

inline const std::vector<const Api *> &all_types() {
  static const Api rows[] = {BITSLAB_SPARSE_TYPES(SPARSE_TEST_ROW)};
  static const std::vector<const Api *> list = pointers_to(rows);
  return list;
}

inline const Api &api_of(const char *name) {
  for (const Api *a : all_types())
    if (std::strcmp(a->name, name) == 0) return *a;
  std::abort();
}

}  // namespace sparse_test
