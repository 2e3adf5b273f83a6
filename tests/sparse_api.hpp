// The thirty specialised sparse types as rows of function pointers, built
// once from the type list of <bitslab/sparse.h>: each row holds the type's
// constants and every operation it has (layout and life cycle, bit access,
// searches and text, algebra, byte images), so that one test runs over all.
#pragma once

#include <gtest/gtest.h>

#include <bitslab/bitslab.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sparse_test {

// Erases the differences between the sparse C types so that a test can be written once against
// void pointers. The type list is expanded through a row macro into a static array of records,
// which pair a type's constants with small forwarding functions that cast back to that type. Tests
// reach a record by exact name, by filter, or as the parameter of a suite fixture, and use that
// same record to create, change and free a value. The records are built on first use and hold no
// value themselves, so a test's state lives in the pointers it passes in.
enum class Shape { plain_sparse, two_part_sparse, dense_only };

// A plain aggregate filled by position, so the field order here must match the initialiser order
// in SPARSE_TEST_ROW. Moving a field next to one of another signature fails to compile, but
// swapping set_offset with expand, or get_first with get_next, compiles and silently calls the
// wrong operation. The void pointers carry no type: a value made by one row must be handed back to
// that row, and nothing checks this.
struct Api {
  // The type's spelling taken from the macro argument by stringising. It is the key for api_of and
  // the suffix of parameterised test names, so it must be unique in the list.
  const char *name;
  // N is the number of bits in the whole value, F the number held inline in the first part. F is 0
  // for a type with no first part, and the allocation tests branch on that.
  uint32_t N, F;
  // The list supplies the bare enumerator name and the macro puts Shape:: before it, so a new
  // shape in the list needs an enumerator of the same spelling.
  Shape shape;
  int levels, l1, l2;
  // What the compiler reports, whereas value_bytes() is calculated from F; the two are obtained
  // independently.
  size_t size;  // sizeof the C type

  // Layout and life cycle.
  unsigned (*numbits)();
  int (*round_up)(int);
  int (*round_down)(int);
  sparse_second_part *(*set_offset)(void *);
  // Returns the header of the second part, building it if there is none yet. When an allocation
  // fails it returns null, the leading word still holds the sentinel and blocks already obtained
  // are released.
  sparse_second_part *(*expand)(void *);
  // Named make because new is a keyword. It ends the process when an allocation fails, so callers
  // need no null check.
  void *(*make)();
  void (*init)(void *);
  // Returns the 512-bit block holding the given bit and reports through the last argument. Null
  // has two causes: the slot is empty, as for bit 1536 (slot 3) after a load that stopped there,
  // or the second part could not be built, in which case the index is set to -1.
  subbmp *(*get_this)(void *, int, int *);
  subbmp *(*get_first)(void *, int, int *);
  subbmp *(*get_next)(void *, int, int *);
  // The bit number goes by pointer here and in next_non_null, unlike the three lookups above, so
  // the call can report a position as well as the block.
  subbmp *(*first_non_null)(void *, int *, int *);
  subbmp *(*next_non_null)(void *, int *, int *);
  // Returns the bit number on success and -1 when a table cannot be allocated. On -1 the caller
  // still owns the block and may offer it again; after success the value owns it. A header built
  // on the way to a failure may stay in place, so -1 does not mean the value is unchanged.
  int (*append)(void *, int, subbmp *);
  // Takes a top index and a second-level index instead of a bit number. The int result is no error
  // channel: if the second part cannot be built, the process ends.
  int (*is_subbmp_empty)(void *, int, int);
  int (*is_first_part_equal)(const void *, const void *);
  int (*is_second_part_empty)(const void *);
  // A value without a second part equals one whose second part has no blocks. The answer stays
  // right when allocation fails, and a missing part is left missing.
  int (*is_second_part_equal)(void *, void *);
  int (*equal)(const void *, const void *);
  int (*bitcount)(const void *);
  // Destination first, then source. With no return value to report through, a failed allocation
  // ends the process, whether or not the destination already has a second part.
  void (*copy)(void *, const void *);
  void (*delete_second_part)(void *);
  void (*to_bitarray)(void *, unsigned char *, int);
  // The last argument counts bytes, not bits: 512 loads all of a 4096-bit value. Loading stops
  // quietly at the first block that cannot be allocated, so a caller learns of it only from the
  // contents. For sparse4096t512 with slot 3 failing, the inline block and slots 1 and 2 remain, 3
  // * 512 bits.
  void (*from_bitarray)(void *, const unsigned char *, int);
  // Needs the second part, so -1 means that it could not be built; 0 is a real count.
  int (*count_non_empty)(void *);
  // Named del because delete is a keyword.
  void (*del)(void *);
  void (*finalize)(void *);
  // Can fail with -1 for a type whose F is 0, where clearing needs the second part to be built.
  int (*clear)(void *);

  // Bit access, searches and text.
  int (*set_bit)(void *, int);
  int (*clear_bit)(void *, int);
  int (*is_bit_set)(void *, int);
  int (*first_bit_from)(void *, int);
  int (*find_bit)(void *, int);
  int (*first_bit)(void *);
  int (*next_bit)(void *, int);
  int (*nth_bit)(void *, int);
  int (*first_free_bit_from)(void *, int);
  int (*find_free_bit)(void *, int);
  int (*first_free_bit)(void *);
  int (*next_free_bit)(void *, int);
  int (*nth_free_bit)(void *, int);
  int (*find_prev_bit)(void *, int);
  int (*get_range)(void *, int, int *, int *);
  int (*next_range)(void *, bmp_range *);
  int (*next_free_range)(void *, bmp_range *);
  int (*is_range_free)(void *, const bmp_range *);
  // Receives no buffer size, so the caller must provide room for the whole text; snprintf below
  // takes the size.
  int (*sprintf)(char *, const void *);
  void (*printf)(const void *);
  int (*hex_printf)(void *);
  int (*snprintf)(char *, int, void *, char, char *);
  void (*printf_hex)(void *);

  // Set and range algebra.
  int (*set_range)(void *, int, int);
  int (*fill)(void *);
  int (*clear_range)(void *, int, int);
  int (*set_range_value)(void *, int, int, int);
  int (*union_range)(void *, void *, int, int);
  // The _all suffix marks the whole-value form. It forwards to the function ending in _union, a
  // name that could not be used alone here because union is a keyword.
  int (*union_all)(void *, void *);
  int (*intersection_range)(void *, void *, int, int);
  int (*intersection_all)(void *, void *);
  int (*subtract_range)(void *, void *, int, int);
  int (*subtract_all)(void *, void *);
  int (*revert_range)(void *, int, int);
  int (*revert_all)(void *);
  int (*subset)(void *, void *);

  // Byte images.
  ctxt *(*ctxt_serialize)(ctxt *, void *);
  ctxt *(*ctxt_deserialize)(ctxt *, void *);
  uint32_t (*ctxt_peek)(ctxt *, void *);
  uint32_t (*ctxt_peek_tlv16)(ctxt *, void *, uint32_t);
  uint32_t (*ctxt_peek_tlv32)(ctxt *, void *, uint32_t);
  void *(*swizzle)(ctxt *, const void *);
  const void *(*expand_ntohl)(const void *);
  const void *(*get_this_subbmp_serialized)(const void *, int, int *);
  // Works on a header rather than a value and returns nothing; the result comes back through the
  // size pointer.
  void (*subtract_subbmp_size)(const sparse_second_part *, uint32_t *);
  // The size comes first and the value second, the reverse of most entries here.
  uint32_t (*get_size_if_serialized)(uint32_t, void *);
  // Source image first, destination second, the opposite order to copy.
  void *(*deserialize_to)(const void *, void *);
  void *(*serialize)(void *);
  void *(*deserialize)(const void *);

  // The leading word holds this number while there is no second part, and it equals the byte size
  // of the first part. For sparse4096t2048 that is 2048 / 8 = 256; with F at 0 it is 0.
  uint32_t sentinel() const { return F / 8; }
  // The number of 512-bit blocks held inline. Slots below K lie in the first part and the rest go
  // through the tables: sparse4096t512 has K = 1, so slot 0 is inline and slots 1 to 7 are
  // allocated.
  uint32_t K() const { return F / 512; }
  // Inline and allocated blocks together, so valid slot numbers run from 0 to slots() - 1; 4096
  // bits give 8.
  uint32_t slots() const { return N / 512; }
  // The 4-byte leading word plus the first part, without anything allocated for the second. F =
  // 512 gives 68 bytes, F = 0 just 4.
  uint32_t value_bytes() const { return 4 + F / 8; }
  // N and F as the int that bit numbers are.
  int n() const { return static_cast<int>(N); }
  // The casts keep comparisons signed. Against an unsigned N or F, a result of -1 would convert to
  // a huge number and pass or fail range checks wrongly.
  int f() const { return static_cast<int>(F); }
};

// Expands to one Api initialiser with a trailing comma, so the list can place rows side by side in
// an array. Lambdas without captures convert to function pointers only if the return type matches
// exactly, hence the explicit void * where a function returns a typed pointer. Functions named
// without a lambda must already have the field's exact signature.
#define SPARSE_TEST_ROW(T, BITS, FIRST, SHAPE, LEVELS, L1, L2)                                                        \
  Api{#T,                                                                                                             \
      BITS,                                                                                                           \
      FIRST,                                                                                                          \
      Shape::SHAPE,                                                                                                   \
      LEVELS,                                                                                                         \
      L1,                                                                                                             \
      L2,                                                                                                             \
      sizeof(T),                                                                                                      \
      [] { return T##_numbits(); },                                                                                   \
      [](int x) { return T##_round_up_two_third(x); },                                                                \
      [](int x) { return T##_round_down_one_third(x); },                                                              \
      [](void *v) { return T##_set_offset(static_cast<T *>(v)); },                                                    \
      [](void *v) { return T##_expand(static_cast<T *>(v)); },                                                        \
      []() -> void * { return T##_new(); },                                                                           \
      [](void *v) { T##_init(static_cast<T *>(v)); },                                                                 \
      [](void *v, int b, int *i) { return T##_get_this_subbmp(static_cast<T *>(v), b, i); },                          \
      [](void *v, int b, int *i) { return T##_get_first_subbmp(static_cast<T *>(v), b, i); },                         \
      [](void *v, int b, int *i) { return T##_get_next_subbmp(static_cast<T *>(v), b, i); },                          \
      [](void *v, int *b, int *i) { return T##_get_first_non_null_subbmp(static_cast<T *>(v), b, i); },               \
      [](void *v, int *b, int *i) { return T##_get_next_non_null_subbmp(static_cast<T *>(v), b, i); },                \
      [](void *v, int b, subbmp *s) { return T##_append_subbmp(static_cast<T *>(v), b, s); },                         \
      [](void *v, int top, int second) { return T##_is_subbmp_empty(static_cast<T *>(v), top, second); },             \
      [](const void *a, const void *b) {                                                                              \
        return T##_is_first_part_equal(static_cast<const T *>(a), static_cast<const T *>(b));                         \
      },                                                                                                              \
      [](const void *v) { return T##_is_second_part_empty(static_cast<const T *>(v)); },                              \
      [](void *a, void *b) { return T##_is_second_part_equal(static_cast<T *>(a), static_cast<T *>(b)); },            \
      [](const void *a, const void *b) { return T##_equal(static_cast<const T *>(a), static_cast<const T *>(b)); },   \
      [](const void *v) { return T##_bitcount(static_cast<const T *>(v)); },                                          \
      [](void *d, const void *s) { T##_copy(static_cast<T *>(d), static_cast<const T *>(s)); },                       \
      [](void *v) { T##_delete_second_part(static_cast<T *>(v)); },                                                   \
      [](void *v, unsigned char *o, int n) { T##_to_bitarray(static_cast<T *>(v), o, n); },                           \
      [](void *v, const unsigned char *i, int n) { T##_from_bitarray(static_cast<T *>(v), i, n); },                   \
      [](void *v) { return T##_count_non_empty_subbmps(static_cast<T *>(v)); },                                       \
      [](void *v) { T##_delete(static_cast<T *>(v)); },                                                               \
      [](void *v) { T##_finalize(static_cast<T *>(v)); },                                                             \
      [](void *v) { return T##_clear(static_cast<T *>(v)); },                                                         \
      [](void *v, int b) { return T##_set_bit(static_cast<T *>(v), b); },                                             \
      [](void *v, int b) { return T##_clear_bit(static_cast<T *>(v), b); },                                           \
      [](void *v, int b) { return T##_is_bit_set(static_cast<T *>(v), b); },                                          \
      [](void *v, int b) { return T##_first_bit_from(static_cast<T *>(v), b); },                                      \
      [](void *v, int b) { return T##_find_bit(static_cast<T *>(v), b); },                                            \
      [](void *v) { return T##_first_bit(static_cast<T *>(v)); },                                                     \
      [](void *v, int b) { return T##_next_bit(static_cast<T *>(v), b); },                                            \
      [](void *v, int n) { return T##_nth_bit(static_cast<T *>(v), n); },                                             \
      [](void *v, int b) { return T##_first_free_bit_from(static_cast<T *>(v), b); },                                 \
      [](void *v, int b) { return T##_find_free_bit(static_cast<T *>(v), b); },                                       \
      [](void *v) { return T##_first_free_bit(static_cast<T *>(v)); },                                                \
      [](void *v, int b) { return T##_next_free_bit(static_cast<T *>(v), b); },                                       \
      [](void *v, int n) { return T##_nth_free_bit(static_cast<T *>(v), n); },                                        \
      [](void *v, int b) { return T##_find_prev_bit(static_cast<T *>(v), b); },                                       \
      [](void *v, int b, int *lo, int *hi) { return T##_get_range(static_cast<T *>(v), b, lo, hi); },                 \
      [](void *v, bmp_range *r) { return T##_next_range(static_cast<T *>(v), r); },                                   \
      [](void *v, bmp_range *r) { return T##_next_free_range(static_cast<T *>(v), r); },                              \
      [](void *v, const bmp_range *q) { return T##_is_range_free(static_cast<T *>(v), q); },                          \
      [](char *buf, const void *v) { return T##_sprintf(buf, static_cast<const T *>(v)); },                           \
      [](const void *v) { T##_printf(static_cast<const T *>(v)); },                                                   \
      [](void *v) { return T##_hex_printf(static_cast<T *>(v)); },                                                    \
      [](char *buf, int size, void *v, char restart, char *done) {                                                    \
        return T##_snprintf(buf, size, static_cast<T *>(v), restart, done);                                           \
      },                                                                                                              \
      [](void *v) { T##_printf_hex(static_cast<T *>(v)); },                                                           \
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
      [](void *a, void *b) { return T##_subset(static_cast<T *>(a), static_cast<T *>(b)); },                          \
      T##_ctxt_serialize,                                                                                             \
      T##_ctxt_deserialize,                                                                                           \
      [](ctxt *c, void *v) { return T##_ctxt_peek(c, static_cast<T *>(v)); },                                         \
      [](ctxt *c, void *v, uint32_t type) { return T##_ctxt_peek_tlv16(c, static_cast<T *>(v), type); },              \
      [](ctxt *c, void *v, uint32_t type) { return T##_ctxt_peek_tlv32(c, static_cast<T *>(v), type); },              \
      [](ctxt *c, const void *image) -> void * { return T##_swizzle(c, image); },                                     \
      T##_expand_ntohl,                                                                                               \
      T##_get_this_subbmp_serialized,                                                                                 \
      T##_subtract_subbmp_size,                                                                                       \
      [](uint32_t size, void *v) { return T##_get_size_if_serialized(size, static_cast<T *>(v)); },                   \
      [](const void *buf, void *dst) -> void * { return T##_deserialize_to(buf, static_cast<T *>(dst)); },            \
      [](void *v) -> void * { return T##_serialize(static_cast<T *>(v)); },                                           \
      [](const void *image) -> void * { return T##_deserialize(static_cast<const T *>(image)); }},

// Being inline, it shares one table among all the source files that include it, and callers may
// keep the pointers for the whole run.
inline const std::vector<const Api *> &all_types() {
  // Must come before the list, whose initialiser walks it. Static storage also lets the lambda
  // below use it without a capture.
  static const Api rows[] = {BITSLAB_SPARSE_TYPES(SPARSE_TEST_ROW)};
  static const std::vector<const Api *> list = [] {
    std::vector<const Api *> l;
    // The loop variable has to be a reference: with a copy, every pointer pushed would refer to a
    // local that is gone after the loop.
    for (const Api &r : rows) l.push_back(&r);
    return l;
  }();
  return list;
}

#undef SPARSE_TEST_ROW

// Compares whole names, so "sparse4096t512" does not match a longer name that starts the same way.
inline const Api &api_of(const char *name) {
  for (const Api *a : all_types())
    if (std::strcmp(a->name, name) == 0) return *a;
  // There is no row to refer to, and a reference cannot be null, so a misspelt name stops the
  // entire test program rather than failing one test.
  std::abort();
}

// The rows a behaviour applies to, for the parameterised suites.
template <class Keep>
std::vector<const Api *> rows_where(Keep keep) {
  std::vector<const Api *> out;
  // The predicate receives the row itself, not a pointer. Table order is kept, and a predicate
  // that accepts nothing gives an empty vector.
  for (const Api *a : all_types())
    if (keep(*a)) out.push_back(a);
  return out;
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, and they must be
// unique; C type names meet the first rule. Without this function the tests would be numbered by
// position instead.
inline std::string row_name(const ::testing::TestParamInfo<const Api *> &info) { return info.param->name; }

// The base of the suites run over rows of the table: t is the row.
class PerType : public ::testing::TestWithParam<const Api *> {
 protected:
  // Bound when the fixture is constructed, which happens anew for each test, after GoogleTest has
  // set the parameter. It refers into the static table and so outlives the fixture.
  const Api &t = *GetParam();
};

}  // namespace sparse_test
