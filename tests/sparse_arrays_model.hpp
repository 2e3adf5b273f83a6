// The byte format of records that hold sparse values, written without the
// library's code: the serialized image of one value from its bits, records
// of integers, fixed arrays of sparse values, counted arrays of sparse
// values and counted integer arrays laid out into a buffer, the results of
// their peeks in both modes and the lines the peeks print; and the library
// driven through such a record as a caller drives it.  The worked examples
// pin the model to literal bytes; every other test compares the library
// with it.
#pragma once

#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "bit_model.hpp"
#include "byte_support.hpp"
#include "sparse_api.hpp"
#include "sparse_values.hpp"
#include "test_support.hpp"

namespace arrays_test {

using Bits = bit_model::Bits;
using sparse_test::Api;
constexpr uint64_t two_gb = uint64_t{1} << 31;
constexpr uint32_t headers[] = {0, 4, 8};

// ---------------------------------------------------------------------------
// Bytes.

inline std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }
inline std::string address_text(const void *p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

inline uint64_t low_bits(uint64_t v, uint32_t w) { return w >= 8 ? v : v & ((uint64_t{1} << (8 * w)) - 1); }

// raw, w bytes wide, as a value of the signed or unsigned type of that width.
inline int64_t as_type(uint64_t raw, uint32_t w, bool is_signed) {
  if (!is_signed || w == 8) return static_cast<int64_t>(low_bits(raw, w));
  const uint32_t shift = 64 - 8 * w;
  return static_cast<int64_t>(raw << shift) >> shift;
}

inline uint64_t padding_after(uint64_t n) { return n % 8 != 0 ? 8 - n % 8 : 0; }

// A context on the heap: 98 kB on i386, 144 kB on x86-64.
inline std::unique_ptr<ctxt> new_context() { return std::make_unique<ctxt>(); }

struct Free {
  void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, Free>;
inline Block block_of(size_t n, uint8_t fill) {
  Block b(static_cast<uint8_t *>(std::malloc(n != 0 ? n : 1)));
  std::memset(b.get(), fill, n);
  return b;
}

// ---------------------------------------------------------------------------
// The array operations of the thirty types, by encoding (header bytes 0, 4,
// 8 at index 0, 1, 2) and by count type (int_ at 0, int8_ at 1).

enum Count { int_count = 0, int8_count = 1 };
constexpr uint32_t count_width_of(Count k) { return k == int_count ? 4 : 1; }
constexpr size_t form(uint32_t header) { return header / 4; }

struct Arrays {
  const char *name;
  uint32_t (*vec[3])(ctxt *, void *, int32_t, uint32_t);
  int32_t (*append[2][3])(ctxt *, void *, ctxt_callback, ctxt_callback, uint32_t);
  uint32_t (*peek[2][3])(ctxt *, void *, uint32_t);
  ctxt_callback serialize[2], deserialize[2];
  uint32_t (*get_size)(ctxt *, void *, int32_t);
  void *(*first_elem)(ctxt *, void *);
  unsigned char *(*first_image)(ctxt *, void *);

  uint32_t vec_peek(ctxt *c, void *arr, int32_t n, uint32_t header, uint32_t type) const {
    return vec[form(header)](c, arr, n, type);
  }
  uint32_t zsa_peek(ctxt *c, void *key, Count k, uint32_t header, uint32_t type) const {
    return peek[k][form(header)](c, key, type);
  }
};

#define ARRAYS_COUNTED(P, T)                                             \
  {                                                                      \
    [](ctxt *c, void *k, ctxt_callback s, ctxt_callback d, uint32_t) {   \
      return P##_##T##_zsa_ctxt_append(c, k, s, d);                      \
    },                                                                   \
        P##_##T##_zsa_ctxt_append_tlv16, P##_##T##_zsa_ctxt_append_tlv32 \
  }
#define ARRAYS_PEEKS(P, T)                                                                                   \
  {                                                                                                          \
    [](ctxt *c, void *k, uint32_t) { return P##_##T##_zsa_ctxt_peek(c, k); }, P##_##T##_zsa_ctxt_peek_tlv16, \
        P##_##T##_zsa_ctxt_peek_tlv32                                                                        \
  }
#define ARRAYS_ROW(T, ...)                                                                                    \
  Arrays{#T,                                                                                                  \
         {[](ctxt *c, void *a, int32_t n, uint32_t) { return T##_vec_ctxt_peek(c, static_cast<T *>(a), n); }, \
          [](ctxt *c, void *a, int32_t n, uint32_t type) {                                                    \
            return T##_vec_ctxt_peek_tlv16(c, static_cast<T *>(a), n, type);                                  \
          },                                                                                                  \
          [](ctxt *c, void *a, int32_t n, uint32_t type) {                                                    \
            return T##_vec_ctxt_peek_tlv32(c, static_cast<T *>(a), n, type);                                  \
          }},                                                                                                 \
         {ARRAYS_COUNTED(int, T), ARRAYS_COUNTED(int8, T)},                                                   \
         {ARRAYS_PEEKS(int, T), ARRAYS_PEEKS(int8, T)},                                                       \
         {int_##T##_zsa_ctxt_serialize, int8_##T##_zsa_ctxt_serialize},                                       \
         {int_##T##_zsa_ctxt_deserialize, int8_##T##_zsa_ctxt_deserialize},                                   \
         [](ctxt *c, void *f, int32_t n) { return T##_zsa_ctxt_get_size(c, static_cast<T *>(f), n); },        \
         [](ctxt *c, void *k) -> void * { return T##_zsa_ctxt_serialize_get_first_elem(c, k); },              \
         T##_zsa_ctxt_deserialize_get_first_elem},

inline const Arrays &arrays_of(const char *name) {
  static const Arrays rows[] = {BITSLAB_SPARSE_TYPES(ARRAYS_ROW)};
  for (const Arrays &a : rows)
    if (std::strcmp(a.name, name) == 0) return a;
  std::abort();
}

#undef ARRAYS_ROW
#undef ARRAYS_PEEKS
#undef ARRAYS_COUNTED

// The integer members and the counted integer arrays the records mix in.
struct Scalar {
  const char *name;
  uint32_t width;
  uint32_t (*peek[3])(ctxt *, void *, uint32_t);
};
#define SCALAR_ROW(T, CT, W) \
  Scalar{#T,                 \
         W,                  \
         {[](ctxt *c, void *k, uint32_t) { return T##_ctxt_peek(c, k); }, T##_ctxt_peek_tlv16, T##_ctxt_peek_tlv32}},
inline const Scalar &scalar_of(const char *name) {
  static const Scalar rows[] = {BITSLAB_CTXT_SCALARS(SCALAR_ROW)};
  for (const Scalar &s : rows)
    if (std::strcmp(s.name, name) == 0) return s;
  std::abort();
}
#undef SCALAR_ROW

struct IntArray {
  const char *name;
  uint32_t count_width;
  bool count_signed;
  uint32_t elem_width;
  uint32_t (*peek[3])(ctxt *, void *, uint32_t);
};
#define INT_ARRAY_ROW(C, CT, CW, E, ET, EW)                                                                          \
  IntArray{#C "_" #E,                                                                                                \
           CW,                                                                                                       \
           std::is_signed_v<CT>,                                                                                     \
           EW,                                                                                                       \
           {[](ctxt *c, void *k, uint32_t) { return C##_##E##_zsa_ctxt_peek(c, k); }, C##_##E##_zsa_ctxt_peek_tlv16, \
            C##_##E##_zsa_ctxt_peek_tlv32}},
inline const IntArray &int_array_of(const char *name) {
  static const IntArray rows[] = {BITSLAB_CTXT_ZSA_PAIRS(INT_ARRAY_ROW)};
  for (const IntArray &p : rows)
    if (std::strcmp(p.name, name) == 0) return p;
  std::abort();
}
#undef INT_ARRAY_ROW

// ---------------------------------------------------------------------------
// The serialized image of one value, from its bits.

// The sub-bitmaps from K on that hold a bit of the value, ascending.
inline std::set<uint32_t> copied_slots(const Api &t, const Bits &bits) {
  std::set<uint32_t> s;
  for (int b : bits)
    if (b >= t.f()) s.insert(static_cast<uint32_t>(b) >> 9);
  return s;
}

inline uint64_t pushed_bytes(const Api &t, const Bits &bits) {
  const uint64_t e = copied_slots(t, bits).size();
  return e == 0 ? 0 : 16 + uint64_t{4} * t.slots() + 64 * e;
}
inline uint64_t image_size(const Api &t, const Bits &bits) { return t.value_bytes() + pushed_bytes(t, bits); }

// Writes the fixed piece of the value's image at buffer offset W and, when
// it has bits from F on, its push-area part at P; returns the bytes pushed.
inline uint64_t put_image(const Api &t, const Bits &bits, uint8_t *buf, uint64_t W, uint64_t P) {
  uint8_t *w = buf + W;
  for (int b : bits)
    if (b < t.f()) w[4 + b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
  const std::set<uint32_t> slots = copied_slots(t, bits);
  if (slots.empty()) {
    store_be(w, t.sentinel(), 4);
    return 0;
  }
  store_be(w, P - W, 4);
  uint8_t *p = buf + P;
  store_be(p, 512, 4);
  store_be(p + 4, t.F, 4);
  store_be(p + 8, t.N, 4);
  p[12] = 1;
  p[13] = 0;
  p[14] = static_cast<uint8_t>(__builtin_ctz(t.slots()));
  p[15] = 0;
  const uint64_t D = P + 16 + uint64_t{4} * t.slots();
  for (uint32_t i = 0; i < t.K(); ++i) store_be(p + 16 + 4 * i, W + 4 + 64 * i, 4);
  uint64_t r = 0;
  for (uint32_t s : slots) {
    store_be(p + 16 + 4 * uint64_t{s}, D + 64 * r, 4);
    for (int b : bits)
      if (static_cast<uint32_t>(b) >> 9 == s) buf[D + 64 * r + (b & 511) / 8] |= static_cast<uint8_t>(0x80 >> (b & 7));
    ++r;
  }
  return pushed_bytes(t, bits);
}

// ---------------------------------------------------------------------------
// Records.

enum class Kind { scalar, vec, counted, ints };

struct Member {
  Kind kind;
  uint32_t at;  // offset in the record
  uint32_t tag;
  const Scalar *scalar = nullptr;
  const Api *api = nullptr;  // vec, counted
  const Arrays *arrays = nullptr;
  Count count = int_count;  // counted
  int32_t n = 0;            // vec
  const IntArray *ints = nullptr;

  // The value bytes of one element in the fixed part.
  uint32_t width() const {
    switch (kind) {
      case Kind::scalar: return scalar->width;
      case Kind::vec: return api->value_bytes();
      case Kind::counted: return count_width_of(count);
      case Kind::ints: return ints->count_width;
    }
    return 0;
  }
  uint32_t elements() const { return kind == Kind::vec ? static_cast<uint32_t>(n) : 1; }
  bool is_array() const { return kind == Kind::counted || kind == Kind::ints; }
  uint32_t elem_size() const { return kind == Kind::counted ? api->value_bytes() : ints->elem_width; }
  bool count_signed() const { return kind == Kind::counted ? true : ints->count_signed; }
  // The count that a count member of these raw bits registers: the count
  // type's value, empty when negative or when its array would reach 2^31.
  int64_t registered(uint64_t raw) const {
    const int64_t n = as_type(raw, width(), count_signed());
    return n < 0 || static_cast<uint64_t>(n) * elem_size() >= two_gb ? 0 : n;
  }
  uint32_t peek(ctxt *c, uint8_t *obj, uint32_t header) const {
    switch (kind) {
      case Kind::scalar: return scalar->peek[form(header)](c, obj + at, tag);
      case Kind::vec: return arrays->vec_peek(c, obj + at, n, header, tag);
      case Kind::counted: return arrays->zsa_peek(c, obj + at, count, header, tag);
      case Kind::ints: return ints->peek[form(header)](c, obj + at, tag);
    }
    return 0;
  }
};

inline Member scalar_member(uint32_t at, const char *type, uint32_t tag) {
  Member m{Kind::scalar, at, tag};
  m.scalar = &scalar_of(type);
  return m;
}
inline Member vec_member(uint32_t at, const char *type, int32_t n, uint32_t tag) {
  Member m{Kind::vec, at, tag};
  m.api = &sparse_test::api_of(type);
  m.arrays = &arrays_of(type);
  m.n = n;
  return m;
}
inline Member counted_member(uint32_t at, const char *type, Count k, uint32_t tag) {
  Member m{Kind::counted, at, tag};
  m.api = &sparse_test::api_of(type);
  m.arrays = &arrays_of(type);
  m.count = k;
  return m;
}
inline Member ints_member(uint32_t at, const char *pair, uint32_t tag) {
  Member m{Kind::ints, at, tag};
  m.ints = &int_array_of(pair);
  return m;
}

// A record: its size, one encoding for every member (header bytes 0, 4 or
// 8) and its members by ascending offset, gaps allowed.
struct Record {
  std::string name;
  uint32_t obj_size;
  uint32_t header;
  std::vector<Member> members;
};

// One sparse value: its bits, and a bit from F on that was set and cleared
// again (-1: none), so that the value may hold a sub-bitmap with no bit.
struct Value {
  Bits bits;
  int ghost = -1;
};

// What a record holds, member by member: an integer's value or a count
// member's raw bits; the values of a fixed array or of a counted array's
// registered count; the elements of a counted integer array.
struct Contents {
  std::vector<uint64_t> raw;
  std::vector<std::vector<Value>> values;
  std::vector<std::vector<uint64_t>> elems;
};

inline int64_t registered_count(const Member &m, const Contents &k, size_t i) {
  return m.is_array() ? m.registered(k.raw[i]) : 0;
}

// Where everything lies for the counts registered.
struct Layout {
  std::vector<uint64_t> offset;     // each member's first element in the fixed part
  std::vector<uint64_t> bytes;      // each member's array bytes
  std::vector<uint64_t> in_buffer;  // where each array's data lies in the buffer
  std::vector<uint64_t> in_memory;  // and from the record's start in memory
  uint64_t fixed = 0, padding = 0, zsa_end = 0, memory = 0;
};

inline Layout layout_of(const Record &r, const Contents &k) {
  Layout l;
  bool arrays = false;
  for (const Member &m : r.members) {
    l.offset.push_back(l.fixed);
    l.fixed += uint64_t{m.elements()} * (r.header + m.width());
    arrays = arrays || m.is_array();
  }
  l.padding = arrays ? padding_after(r.obj_size) : 0;
  uint64_t at = l.fixed + l.padding, mem = r.obj_size;
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    const uint64_t bytes = m.is_array() ? static_cast<uint64_t>(registered_count(m, k, i)) * m.elem_size() : 0;
    l.bytes.push_back(bytes);
    l.in_buffer.push_back(at);
    l.in_memory.push_back(mem);
    at += bytes + padding_after(bytes);
    mem += bytes;
  }
  l.zsa_end = at;
  l.memory = mem;
  return l;
}

inline void put_header(uint8_t *e, uint32_t header, uint32_t tag, uint64_t length) {
  if (header == 4) {
    store_be(e, tag & 0xFFFF, 2);
    store_be(e + 2, length & 0xFFFF, 2);
  } else if (header == 8) {
    store_be(e, tag, 4);
    store_be(e + 4, length & 0xFFFFFFFF, 4);
  }
}

// The buffer the record's contents serialize to.
inline Bytes model_serialize(const Record &r, const Contents &k) {
  const Layout l = layout_of(r, k);
  uint64_t total = l.zsa_end;
  for (size_t i = 0; i < r.members.size(); ++i)
    if (r.members[i].kind == Kind::vec || r.members[i].kind == Kind::counted)
      for (const Value &v : k.values[i]) total += pushed_bytes(*r.members[i].api, v.bits);
  Bytes out(total, 0);
  uint64_t push = l.zsa_end;
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    const uint64_t H = r.header;
    uint8_t *e = out.data() + l.offset[i];
    switch (m.kind) {
      case Kind::scalar:
        put_header(e, r.header, m.tag, m.width());
        store_be(e + H, k.raw[i], m.width());
        break;
      case Kind::vec:
        for (int32_t j = 0; j < m.n; ++j) {
          const uint64_t at = l.offset[i] + j * (H + m.width());
          put_header(out.data() + at, r.header, m.tag, m.width());
          push += put_image(*m.api, k.values[i][j].bits, out.data(), at + H, push);
        }
        break;
      case Kind::counted:
        put_header(e, r.header, m.tag, l.bytes[i]);
        store_be(e + H, k.raw[i], m.width());
        for (size_t j = 0; j < k.values[i].size(); ++j)
          push += put_image(*m.api, k.values[i][j].bits, out.data(), l.in_buffer[i] + j * m.elem_size(), push);
        break;
      case Kind::ints:
        put_header(e, r.header, m.tag, l.bytes[i]);
        store_be(e + H, k.raw[i], m.width());
        for (size_t j = 0; j < k.elems[i].size(); ++j)
          store_be(out.data() + l.in_buffer[i] + j * m.elem_size(), k.elems[i][j], m.elem_size());
        break;
    }
  }
  return out;
}

// How much of the buffer a reading reads: up to its end when anything was
// pushed, else up to the end of the fixed part or of the last array with
// data, whichever is later (the zsa padding behind it is never read).
inline uint64_t bytes_read(const Record &r, const Contents &k) {
  const Layout l = layout_of(r, k);
  const uint64_t size = model_serialize(r, k).size();
  if (size > l.zsa_end) return size;
  uint64_t end = l.fixed;
  for (size_t i = 0; i < r.members.size(); ++i)
    if (l.bytes[i] != 0) end = std::max(end, l.in_buffer[i] + l.bytes[i]);
  return end;
}

// The check of the first len bytes of buf, from a copy of exactly that length.
inline int verify_cut(const Record &r, ctxt_record_peek peek, const Bytes &buf, uint64_t len) {
  Block copy = block_of(len, 0);
  if (len != 0) std::memcpy(copy.get(), buf.data(), len);
  return ctxt_verify_buffer(r.obj_size, copy.get(), static_cast<uint32_t>(len), peek);
}

// What each member's peek returns in deserialize mode, and the memory
// ctxt_get_deserialized_size asks for: the sum, or the record with its
// arrays when that is more.
inline uint64_t deserialize_share(const Record &r, const Contents &k, size_t i) {
  const Member &m = r.members[i];
  const Layout l = layout_of(r, k);
  switch (m.kind) {
    case Kind::scalar: return m.width();
    case Kind::vec: {
      uint64_t s = 0;
      for (const Value &v : k.values[i]) s += image_size(*m.api, v.bits);
      return s;
    }
    case Kind::counted:
    case Kind::ints: return l.bytes[i] + m.width();
  }
  return 0;
}
inline uint64_t deserialized_size(const Record &r, const Contents &k) {
  uint64_t sum = 0;
  for (size_t i = 0; i < r.members.size(); ++i) sum += deserialize_share(r, k, i);
  return std::max(sum, layout_of(r, k).memory);
}

// The lines the record's peek prints in either mode, for the record at base.
inline std::string model_lines(const Record &r, const Contents &k, const uint8_t *base) {
  const uint64_t first = padding_after(r.obj_size);
  std::string out;
  bool seen = false;
  char line[128];
  auto add = [&](const char *format, int v) {
    std::snprintf(line, sizeof line, format, v);
    out += line;
  };
  const char *const first_line = "    First zsa (padding_sizeof=%d).\n";
  const char *const after_line = "    After first zsa (padding_sizeof=%d).\n";
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    if (!m.is_array()) continue;
    const uint32_t size = static_cast<uint32_t>(registered_count(m, k, i) * m.elem_size());
    const int pad = static_cast<int>(padding_after(size));
    if (m.kind == Kind::counted) {
      add("    ctxt_get_zsa_size(ctxt, zsa)=%d.\n", static_cast<int>(size));
      if (pad != 0) add("    zsa padding=%d.\n", pad);
      add(seen ? after_line : first_line, static_cast<int>(first));
    } else {
      add(seen ? after_line : first_line, static_cast<int>(first));
      add("    ctxt_get_zsa_size(ctxt, zsa)=%d.\n", static_cast<int>(size));
      if (pad != 0) add("    zsa padding=%d.\n", pad);
      out += "    Total padding=" + std::to_string(pad + (seen ? 0 : first)) + " (zsa=" + address_text(base + m.at) +
             ").\n";
    }
    seen = true;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Random contents.

// Bits of a value: some below F, some in sub-bitmaps from K on, the edges
// where the paths change.
inline Value random_value(const Api &t, std::mt19937 &rng) {
  Value v;
  const std::vector<int> edges = sparse_test::edge_bits(t);
  const int n = static_cast<int>(rng() % 5);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 3) {
      case 0: v.bits.insert(edges[rng() % edges.size()]); break;
      case 1:
        if (t.F > 0) {
          v.bits.insert(static_cast<int>(rng() % t.F));
          break;
        }
        [[fallthrough]];
      default: v.bits.insert(static_cast<int>(rng() % t.N)); break;
    }
  }
  if (t.F < t.N && rng() % 4 == 0) {
    const int g = t.f() + static_cast<int>(rng() % (t.N - t.F));
    if (v.bits.count(g) == 0) v.ghost = g;
  }
  return v;
}

// Contents for the record: integers of random bits, the given raw counts
// (one per count member, in member order), random values and elements.
inline Contents random_contents(const Record &r, const std::vector<uint64_t> &counts, std::mt19937 &rng) {
  Contents k;
  size_t next = 0;
  for (const Member &m : r.members) {
    uint64_t raw = 0;  // a fixed array has none
    if (m.is_array()) raw = low_bits(counts.at(next++), m.width());
    if (m.kind == Kind::scalar) raw = low_bits(rng() * 0x9E3779B97F4A7C15ull, m.width());
    k.raw.push_back(raw);
    k.values.emplace_back();
    k.elems.emplace_back();
    const int64_t n = m.kind == Kind::vec ? m.n : m.is_array() ? m.registered(raw) : 0;
    for (int64_t j = 0; j < n; ++j) {
      if (m.kind == Kind::ints)
        k.elems.back().push_back(low_bits(rng() * 0xD1B54A32D192ED03ull, m.elem_size()));
      else
        k.values.back().push_back(random_value(*m.api, rng));
    }
  }
  return k;
}

// count values of t, V bytes apart behind `before` zero bytes (a record), in
// one block of the test's own, whose offset words all lead to one second
// part there: one flat level whose every entry from K on is the same
// sub-bitmap, holding one bit.  Each value thus has the largest image of its
// type, 20 + 68S bytes, for the price of V bytes.  For sizing only: nothing
// may write these values or release their second part.
class SharedSecondPart {
 public:
  SharedSecondPart(const Api &t, uint64_t before, uint64_t count) : t_(t), before_(before) {
    const uint64_t values_end = before + count * t.value_bytes();
    const uint64_t header_at = (values_end + 15) & ~uint64_t{15};
    const uint64_t table_bytes = sizeof(void *) * uint64_t{t.slots()};
    const uint64_t sub_at = header_at + sizeof(sparse_second_part) + table_bytes;
    block_.reset(static_cast<uint8_t *>(std::calloc(1, sub_at + 64)));
    uint8_t *b = block_.get();
    auto *h = reinterpret_cast<sparse_second_part *>(b + header_at);
    sparse_test::put_header(h, t);
    b[sub_at + 10] = 0x20;
    for (uint32_t s = t.K(); s < t.slots(); ++s) h->table[s] = b + sub_at;
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t *v = b + before + i * t.value_bytes();
      store_host(v, static_cast<uint32_t>(header_at - (v - b)), 4);
    }
  }
  uint8_t *block() const { return block_.get(); }
  void *value(uint64_t i) const { return block_.get() + before_ + i * t_.value_bytes(); }
  uint64_t largest_image() const { return 20 + uint64_t{68} * t_.slots(); }

 private:
  const Api &t_;
  uint64_t before_;
  Block block_;
};

// ---------------------------------------------------------------------------
// The library.

// A value's bits as the library reads them.
inline Bits bits_of(const Api &t, void *v) {
  Bits out;
  for (int b = t.first_bit(v); b != -1; b = t.next_bit(v, b)) out.insert(b);
  return out;
}

// The record in memory: a block of the record's size and its arrays, the
// values prepared as a caller's storage and given their bits.  Released
// with every value's second part.
class Image {
 public:
  Image(const Record &r, const Contents &k, uint8_t fill) : r_(r), k_(k), l_(layout_of(r, k)) {
    block_ = block_of(l_.memory, fill);
    uint8_t *obj = block_.get();
    for (size_t i = 0; i < r.members.size(); ++i) {
      const Member &m = r.members[i];
      if (m.kind != Kind::vec) store_host(obj + m.at, k.raw[i], m.width());
      for (size_t j = 0; j < k.elems[i].size(); ++j)
        store_host(obj + l_.in_memory[i] + j * m.elem_size(), k.elems[i][j], m.elem_size());
      for (size_t j = 0; j < k.values[i].size(); ++j) {
        void *v = value(i, j);
        const Value &want = k.values[i][j];
        sparse_test::prepare(*m.api, v);
        if (want.ghost >= 0) {
          m.api->set_bit(v, want.ghost);
          m.api->clear_bit(v, want.ghost);
        }
        for (int b : want.bits) m.api->set_bit(v, b);
      }
    }
  }
  ~Image() {
    for (size_t i = 0; i < r_.members.size(); ++i)
      for (size_t j = 0; j < k_.values[i].size(); ++j) r_.members[i].api->delete_second_part(value(i, j));
  }
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  uint8_t *obj() const { return block_.get(); }
  void *value(size_t i, size_t j) const { return value_in(obj(), r_, l_, i, j); }

  // Where value j of member i lies in a record at obj.
  static void *value_in(uint8_t *obj, const Record &r, const Layout &l, size_t i, size_t j) {
    const Member &m = r.members[i];
    const uint64_t from = m.kind == Kind::vec ? m.at : l.in_memory[i];
    return obj + from + j * m.api->value_bytes();
  }

 private:
  const Record &r_;
  const Contents &k_;
  Layout l_;
  Block block_;
};

// The record that record_peek registers: a record's peek takes no context
// of its own.
inline const Record *peeked_record;

inline uint32_t record_peek(ctxt *c, void *obj) {
  uint64_t sum = 0;
  for (const Member &m : peeked_record->members) sum += m.peek(c, static_cast<uint8_t *>(obj), peeked_record->header);
  return static_cast<uint32_t>(sum);
}

// The places of the counted arrays of sparse values, in either mode: value 0
// in memory and image 0 in the buffer, as the layout gives them.
inline void expect_placement(ctxt *c, const Record &r, const Layout &l, uint8_t *obj) {
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    if (m.kind != Kind::counted) continue;
    EXPECT_EQ(m.arrays->first_elem(c, obj + m.at), obj + l.in_memory[i]) << "member " << i;
    if (c->buf == nullptr) continue;
    EXPECT_EQ(m.arrays->first_image(c, obj + m.at), c->buf + l.in_buffer[i]) << "member " << i;
    if (l.bytes[i] != 0) EXPECT_EQ(ctxt_get_elem_offset(c, obj + l.in_memory[i]), l.in_buffer[i]) << "member " << i;
  }
}

struct Written {
  Bytes bytes;
  uint32_t peeked = 0;  // the serialize-mode peek's result
  long pushed = 0;      // push_cursor - buf after the walk
  std::string lines;
};

inline Written library_serialize(ctxt *c, const Record &r, const Contents &k, uint8_t *obj) {
  Written w;
  peeked_record = &r;
  w.lines = capture_stdout([&] {
    ctxt_serialize_init(c, obj, r.obj_size);
    w.peeked = record_peek(c, obj);
    expect_placement(c, r, layout_of(r, k), obj);
    Block buf = block_of(w.peeked, 0);
    ctxt_serialize_bind(c, buf.get());
    expect_placement(c, r, layout_of(r, k), obj);
    ctxt_serialize(c);
    w.pushed = c->push_cursor - buf.get();
    w.bytes = bytes_at(buf.get(), w.peeked);
  });
  // Every byte is the writer's: a buffer that held other bytes comes out the
  // same as a zero-filled one.
  capture_stdout([&] {
    ctxt_serialize_init(c, obj, r.obj_size);
    const uint32_t n = record_peek(c, obj);
    Block buf = block_of(n, 0xA5);
    ctxt_serialize_bind(c, buf.get());
    ctxt_serialize(c);
    EXPECT_TRUE(same_bytes(bytes_at(buf.get(), n), w.bytes)) << "written over 0xA5 bytes";
  });
  return w;
}

// Checks what a reading left at obj against the contents, and releases the
// second parts of the values it read.
inline void expect_read(const Record &r, const Contents &k, uint8_t *obj) {
  const Layout l = layout_of(r, k);
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    SCOPED_TRACE("member " + std::to_string(i));
    if (m.kind != Kind::vec) EXPECT_EQ(load_host(obj + m.at, m.width()), k.raw[i]);
    for (size_t j = 0; j < k.elems[i].size(); ++j)
      EXPECT_EQ(load_host(obj + l.in_memory[i] + j * m.elem_size(), m.elem_size()), k.elems[i][j]) << "element " << j;
    for (size_t j = 0; j < k.values[i].size(); ++j) {
      void *v = Image::value_in(obj, r, l, i, j);
      const Value &want = k.values[i][j];
      // Before the bits are searched: a first search gives a plain value
      // without an index its empty one.
      EXPECT_EQ(sparse_test::has_second_part(*m.api, v), !copied_slots(*m.api, want.bits).empty())
          << "value " << j << ": a second part exactly for bits from F on";
      EXPECT_EQ(bits_of(*m.api, v), want.bits) << "value " << j;
      m.api->delete_second_part(v);
    }
  }
}

// Serializes the contents, checks the buffer, the sizes and the lines
// against the model, reads the buffer from a copy of exactly its length
// into memory of exactly the deserialized size, and checks what it gives.
inline void round_trip(const Record &r, const Contents &k) {
  SCOPED_TRACE(r.name + ", header " + std::to_string(r.header));
  const Layout l = layout_of(r, k);
  const Bytes want = model_serialize(r, k);
  auto c = new_context();
  Image image(r, k, 0x6C);
  const Written w = library_serialize(c.get(), r, k, image.obj());
  EXPECT_EQ(w.peeked, want.size());
  EXPECT_EQ(w.pushed, static_cast<long>(want.size()));
  EXPECT_TRUE(same_bytes(w.bytes, want));
  EXPECT_EQ(w.lines, model_lines(r, k, image.obj()));

  Block copy = block_of(w.bytes.size(), 0);
  if (!w.bytes.empty()) std::memcpy(copy.get(), w.bytes.data(), w.bytes.size());
  peeked_record = &r;
  uint32_t size = 0;
  capture_stdout([&] { size = ctxt_get_deserialized_size(r.obj_size, copy.get(), record_peek); });
  ASSERT_EQ(size, deserialized_size(r, k));
  EXPECT_EQ(ctxt_verify_buffer(r.obj_size, copy.get(), static_cast<uint32_t>(w.bytes.size()), record_peek),
            CTXT_VERIFY_OK);
  // Cut short of what the reading reads, the buffer is refused.
  const uint64_t used = bytes_read(r, k);
  EXPECT_EQ(verify_cut(r, record_peek, w.bytes, used), CTXT_VERIFY_OK) << "cut to " << used;
  for (uint64_t len : {used - 1, (used * 7 + w.bytes.size()) % used})
    EXPECT_EQ(verify_cut(r, record_peek, w.bytes, len), CTXT_VERIFY_READ_PAST_END) << "cut to " << len;
  Block mem = block_of(size, 0xB7);
  uint32_t peeked = 0;
  ctxt *done = nullptr;
  const std::string lines = capture_stdout([&] {
    ctxt_deserialize_init(c.get(), mem.get(), r.obj_size, copy.get());
    peeked = record_peek(c.get(), mem.get());
    expect_placement(c.get(), r, l, mem.get());
    ctxt_deserialize_bind(c.get());
    done = ctxt_deserialize(c.get());
  });
  EXPECT_EQ(done, c.get());
  EXPECT_EQ(c->push_cursor - copy.get(), w.pushed) << "the read's push cursor ends where the writer's did";
  uint64_t sum = 0;
  for (size_t i = 0; i < r.members.size(); ++i) sum += deserialize_share(r, k, i);
  EXPECT_EQ(peeked, sum);
  EXPECT_EQ(lines, model_lines(r, k, mem.get()));
  EXPECT_TRUE(same_bytes(bytes_at(copy.get(), w.bytes.size()), w.bytes)) << "the reading wrote its buffer";
  expect_read(r, k, mem.get());
}

}  // namespace arrays_test
