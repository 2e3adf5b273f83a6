// The bit access, search and text operations of the thirty specialised
// sparse types as rows of function pointers, next to the layout rows of
// sparse_api.hpp, built from the same type list.
#pragma once

#include <bitslab/bitslab.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "sparse_api.hpp"

namespace sparse_test {

// One row serves one type. api points at the layout row of the same type, so a test holding an
// Access reaches both sets of operations. Values travel as void * so that rows of different types
// fit one table, and each function casts back to its own type; a value must therefore be given to
// the row of its own type, as nothing here can check it.
struct Access {
  const Api *api;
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
  int (*sprintf)(char *, const void *);
  void (*printf)(const void *);
  int (*hex_printf)(void *);
  int (*snprintf)(char *, int, void *, char, char *);
  void (*printf_hex)(void *);

  const Api &t() const { return *api; }
  const char *name() const { return api->name; }
  // Bit numbers are int in the calls, and a failed search gives -1, so N and F are handed out as
  // int too and compare without an unsigned conversion.
  int N() const { return static_cast<int>(api->N); }
  int F() const { return static_cast<int>(api->F); }
};

// The initialisers follow the order of the members of Access. Neighbours often share a signature,
// so swapping set_bit and clear_bit, for example, would still compile. The lambdas capture
// nothing, which lets them convert to plain function pointers. Further columns of the type list
// are swallowed by the ellipsis.
#define SPARSE_ACCESS_ROW(T, ...)                                                                   \
  Access{&api_of(#T),                                                                               \
         [](void *v, int b) { return T##_set_bit(static_cast<T *>(v), b); },                        \
         [](void *v, int b) { return T##_clear_bit(static_cast<T *>(v), b); },                      \
         [](void *v, int b) { return T##_is_bit_set(static_cast<T *>(v), b); },                     \
         [](void *v, int b) { return T##_first_bit_from(static_cast<T *>(v), b); },                 \
         [](void *v, int b) { return T##_find_bit(static_cast<T *>(v), b); },                       \
         [](void *v) { return T##_first_bit(static_cast<T *>(v)); },                                \
         [](void *v, int b) { return T##_next_bit(static_cast<T *>(v), b); },                       \
         [](void *v, int n) { return T##_nth_bit(static_cast<T *>(v), n); },                        \
         [](void *v, int b) { return T##_first_free_bit_from(static_cast<T *>(v), b); },            \
         [](void *v, int b) { return T##_find_free_bit(static_cast<T *>(v), b); },                  \
         [](void *v) { return T##_first_free_bit(static_cast<T *>(v)); },                           \
         [](void *v, int b) { return T##_next_free_bit(static_cast<T *>(v), b); },                  \
         [](void *v, int n) { return T##_nth_free_bit(static_cast<T *>(v), n); },                   \
         [](void *v, int b) { return T##_find_prev_bit(static_cast<T *>(v), b); },                  \
         [](void *v, int b, int *lo, int *hi) { return T##_get_range(static_cast<T *>(v), b, lo, hi); }, \
         [](void *v, bmp_range *r) { return T##_next_range(static_cast<T *>(v), r); },              \
         [](void *v, bmp_range *r) { return T##_next_free_range(static_cast<T *>(v), r); },         \
         [](void *v, const bmp_range *q) { return T##_is_range_free(static_cast<T *>(v), q); },     \
         [](char *buf, const void *v) { return T##_sprintf(buf, static_cast<const T *>(v)); },      \
         [](const void *v) { T##_printf(static_cast<const T *>(v)); },                              \
         [](void *v) { return T##_hex_printf(static_cast<T *>(v)); },                               \
         [](char *buf, int size, void *v, char restart, char *done) {                               \
           return T##_snprintf(buf, size, static_cast<T *>(v), restart, done);                      \
         },                                                                                         \
         [](void *v) { T##_printf_hex(static_cast<T *>(v)); }},

// Rows and list are built on the first call and live until the program ends, so pointers in the
// list and references taken from them stay valid.
inline const std::vector<const Access *> &all_access() {
  static const Access rows[] = {BITSLAB_SPARSE_TYPES(SPARSE_ACCESS_ROW)};
  static const std::vector<const Access *> list = pointers_to(rows);
  return list;
}

// A name without a row ends the process, so a caller gets a valid reference and needs no check.
inline const Access &access_of(const char *name) {
  for (const Access *a : all_access())
    if (std::strcmp(a->name(), name) == 0) return *a;
  std::abort();
}

// A value in storage of the test's own, prepared as init prepares it but not
// registered: the sentinel, then a clear first part.  Its second part, once
// it has one, is released with delete_second_part; the storage stays ours.
class Storage {
 public:
  // The 8 spare bytes cover the one-byte shift of value(). The clear comes before the sentinel,
  // which it would otherwise wipe, and memcpy is used because the shifted address need not be
  // aligned for a uint32_t.
  explicit Storage(const Api &t) : t_(t), bytes_(t.value_bytes() + 8) {
    void *v = value();
    std::memset(v, 0, t.value_bytes());
    const uint32_t s = t.sentinel();
    std::memcpy(v, &s, 4);
  }
  // Runs before bytes_ is destroyed, while the value can still be read.
  ~Storage() { t_.delete_second_part(value()); }
  // A copied value would repeat the offset word of the original, and both destructors would then
  // hand it to delete_second_part.
  Storage(const Storage &) = delete;
  Storage &operator=(const Storage &) = delete;
  // One byte in: values may lie at any address.
  void *value() { return bytes_.data() + 1; }
  uint32_t offset() { return load32(value()); }

 private:
  const Api &t_;
  std::vector<unsigned char> bytes_;
};

// The run list of a set of bits in the given item forms.
inline std::string runs_text(const std::set<int> &bits, bool hex = false) {
  std::string out;
  auto number = [&](int b) {
    char buf[16];
    // %#x gives 0 no prefix, so the hex form of the run 0 to 5 is "0-0x5".
    std::snprintf(buf, sizeof buf, hex ? "%#x" : "%d", b);
    return std::string(buf);
  };
  // The loop head has no step because the inner while moves the iterator past the run. For {3, 5,
  // 6, 7} the first round writes "3"; the second has a = 5 and b = 7 and makes it "3,5-7".
  for (auto it = bits.begin(); it != bits.end();) {
    const int a = *it;
    int b = a;
    while (++it != bits.end() && *it == b + 1) ++b;
    if (!out.empty()) out += ',';
    out += number(a);
    if (b != a) out += "-" + number(b);
  }
  return out;
}

}  // namespace sparse_test
