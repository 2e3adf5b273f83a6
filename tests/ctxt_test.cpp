// The serialization context against the byte format it writes: the element
// table and its key order, the record layout with its worked examples, the
// integer codecs and counted arrays of every type and pair against a model
// of the format, the sample record abc, and the check of buffers from
// outside, truncated and mutated.
//
// The model (layout_of, model_serialize, model_deserialize, model_lines)
// is the format as a reader of the buffer sees it, written without the
// library's code: the worked examples pin it to literal bytes, and every
// other test compares the library with it.
#include <bitslab/ctxt.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

// The hook passes every allocation on until a test arms it, so the cases of
// failed allocations sit with the rest of the context's tests.
#include "alloc_hook.hpp"
#include "byte_support.hpp"
#include "test_support.hpp"

namespace {

constexpr uint64_t two_gb = uint64_t{1} << 31;

// ---------------------------------------------------------------------------
// Bytes.

std::string address_text(std::uintptr_t p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", reinterpret_cast<void *>(p));
  return text;
}
std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// raw, w bytes wide, as a value of the signed or unsigned type of that width.
int64_t as_type(uint64_t raw, uint32_t w, bool is_signed) {
  if (!is_signed || w == 8) return static_cast<int64_t>(raw);
  const uint32_t shift = 64 - 8 * w;
  return static_cast<int64_t>(raw << shift) >> shift;
}

uint64_t padding_after(uint64_t n) { return n % 8 != 0 ? 8 - n % 8 : 0; }

// A context on the heap: 98 kB on i386, 144 kB on x86-64.
std::unique_ptr<ctxt> new_context() { return std::make_unique<ctxt>(); }

// The context the drivers below prepare for each record they write or read.
ctxt *driver_context() {
  static const std::unique_ptr<ctxt> c = new_context();
  return c.get();
}

// ---------------------------------------------------------------------------
// The tables of the library's types.

struct Scalar {
  const char *name;
  uint32_t width;
  bool is_signed;
  uint32_t (*peek0)(ctxt *, void *);
  uint32_t (*peek16)(ctxt *, void *, uint32_t);
  uint32_t (*peek32)(ctxt *, void *, uint32_t);
  uint32_t (*vec0)(ctxt *, void *, int32_t);
  uint32_t (*vec16)(ctxt *, void *, int32_t, uint32_t);
  uint32_t (*vec32)(ctxt *, void *, int32_t, uint32_t);
  ctxt_callback serialize, deserialize;

  uint32_t peek(ctxt *c, void *key, uint32_t header, uint32_t type) const {
    return header == 0 ? peek0(c, key) : header == 4 ? peek16(c, key, type) : peek32(c, key, type);
  }
  uint32_t vec_peek(ctxt *c, void *key, int32_t n, uint32_t header, uint32_t type) const {
    return header == 0 ? vec0(c, key, n) : header == 4 ? vec16(c, key, n, type) : vec32(c, key, n, type);
  }
};

#define SCALAR_ROW(T, CT, W)      \
  Scalar{#T,                      \
         W,                       \
         std::is_signed_v<CT>,    \
         T##_ctxt_peek,           \
         T##_ctxt_peek_tlv16,     \
         T##_ctxt_peek_tlv32,     \
         T##_vec_ctxt_peek,       \
         T##_vec_ctxt_peek_tlv16, \
         T##_vec_ctxt_peek_tlv32, \
         T##_ctxt_serialize,      \
         T##_ctxt_deserialize},
const Scalar scalars[] = {BITSLAB_CTXT_SCALARS(SCALAR_ROW)};
#undef SCALAR_ROW

struct Pair {
  const char *name;
  uint32_t count_width;
  bool count_signed;
  uint32_t elem_width;
  uint32_t (*peek0)(ctxt *, void *);
  uint32_t (*peek16)(ctxt *, void *, uint32_t);
  uint32_t (*peek32)(ctxt *, void *, uint32_t);
  ctxt_callback serialize, deserialize;

  uint32_t peek(ctxt *c, void *key, uint32_t header, uint32_t type) const {
    return header == 0 ? peek0(c, key) : header == 4 ? peek16(c, key, type) : peek32(c, key, type);
  }
  // The count that a count member or field of these raw bits registers: the
  // count type's value, empty when negative or when its array would reach
  // 2^31 bytes.
  int64_t registered(uint64_t raw) const {
    const int64_t n = as_type(raw, count_width, count_signed);
    return n < 0 || static_cast<uint64_t>(n) * elem_width >= two_gb ? 0 : n;
  }
  uint64_t all_ones() const { return count_width == 4 ? 0xFFFFFFFFu : (1u << (8 * count_width)) - 1; }
  // The largest count of an 8- or 16-bit count type; one past 16 bits for
  // the 32-bit ones.
  int64_t largest() const {
    if (count_width == 4) return 65537;
    return static_cast<int64_t>(count_signed ? all_ones() >> 1 : all_ones());
  }
  // The most negative count of a signed count type.
  int64_t lowest() const { return -static_cast<int64_t>(all_ones() >> 1) - 1; }
};

#define PAIR_ROW(C, CT, CW, E, ET, EW) \
  Pair{#C "_" #E,                      \
       CW,                             \
       std::is_signed_v<CT>,           \
       EW,                             \
       C##_##E##_zsa_ctxt_peek,        \
       C##_##E##_zsa_ctxt_peek_tlv16,  \
       C##_##E##_zsa_ctxt_peek_tlv32,  \
       C##_##E##_zsa_ctxt_serialize,   \
       C##_##E##_zsa_ctxt_deserialize},
const Pair pairs[] = {BITSLAB_CTXT_ZSA_PAIRS(PAIR_ROW)};
#undef PAIR_ROW

const Scalar &scalar(const char *name) {
  for (const Scalar &s : scalars)
    if (std::strcmp(s.name, name) == 0) return s;
  std::abort();
}
const Pair &pair(const char *name) {
  for (const Pair &p : pairs)
    if (std::strcmp(p.name, name) == 0) return p;
  std::abort();
}

// ---------------------------------------------------------------------------
// Test records and the model of their format.

// A member: an integer, or the count member of a counted array.
struct Member {
  uint32_t at;  // offset in the record
  const Scalar *scalar;
  const Pair *pair;
  uint32_t tag;
  uint32_t width() const { return scalar != nullptr ? scalar->width : pair->count_width; }
  uint32_t peek(ctxt *c, uint8_t *obj, uint32_t header) const {
    return scalar != nullptr ? scalar->peek(c, obj + at, header, tag) : pair->peek(c, obj + at, header, tag);
  }
};
Member integer(uint32_t at, const char *type, uint32_t tag = 0) { return {at, &scalar(type), nullptr, tag}; }
Member counted(uint32_t at, const char *type, uint32_t tag = 0) { return {at, nullptr, &pair(type), tag}; }

// A record: its size, one encoding for every member (header bytes 0, 4 or
// 8) and its members by ascending offset, gaps allowed.
struct Record {
  std::string name;
  uint32_t obj_size;
  uint32_t header;
  std::vector<Member> members;
};

// Where everything lies, for the counts registered (0 for scalars).
struct Layout {
  std::vector<uint64_t> offset;     // each member's element in the fixed part
  std::vector<uint64_t> bytes;      // each member's array bytes
  std::vector<uint64_t> in_buffer;  // where each array's data lies in the buffer
  std::vector<uint64_t> in_memory;  // and from the record's start in memory
  uint64_t fixed = 0, padding = 0, end = 0, memory = 0;
};

Layout layout_of(const Record &r, const std::vector<int64_t> &counts) {
  Layout l;
  bool arrays = false;
  for (const Member &m : r.members) {
    l.offset.push_back(l.fixed);
    l.fixed += r.header + m.width();
    arrays = arrays || m.pair != nullptr;
  }
  l.padding = arrays ? padding_after(r.obj_size) : 0;
  uint64_t at = l.fixed + l.padding, mem = r.obj_size;
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    const uint64_t bytes = m.pair != nullptr ? static_cast<uint64_t>(counts[i]) * m.pair->elem_width : 0;
    l.bytes.push_back(bytes);
    l.in_buffer.push_back(at);
    l.in_memory.push_back(mem);
    at += bytes + padding_after(bytes);
    mem += bytes;
  }
  l.end = at;
  l.memory = mem;
  return l;
}

// The counts a serialize-mode peek registers from the record.
std::vector<int64_t> counts_in_record(const Record &r, const uint8_t *image) {
  std::vector<int64_t> counts;
  for (const Member &m : r.members)
    counts.push_back(m.pair != nullptr ? m.pair->registered(load_host(image + m.at, m.width())) : 0);
  return counts;
}

// The buffer of a record image (the record, then its arrays).
Bytes model_serialize(const Record &r, const uint8_t *image) {
  const std::vector<int64_t> counts = counts_in_record(r, image);
  const Layout l = layout_of(r, counts);
  Bytes out(l.end, 0);
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    uint8_t *e = out.data() + l.offset[i];
    const uint64_t length = m.scalar != nullptr ? m.width() : static_cast<uint32_t>(l.bytes[i]);
    if (r.header == 4) {
      store_be(e, m.tag & 0xFFFF, 2);
      store_be(e + 2, length & 0xFFFF, 2);
    } else if (r.header == 8) {
      store_be(e, m.tag, 4);
      store_be(e + 4, length, 4);
    }
    store_be(e + r.header, load_host(image + m.at, m.width()), m.width());
    if (m.pair == nullptr) continue;
    const uint32_t w = m.pair->elem_width;
    for (uint64_t k = 0; k < l.bytes[i] / w; ++k)
      store_be(out.data() + l.in_buffer[i] + k * w, load_host(image + l.in_memory[i] + k * w, w), w);
  }
  return out;
}

// What reading len bytes at buf into a record gives: the first reason
// ctxt_verify_buffer must give, and when there is none the memory that
// ctxt_get_deserialized_size asks for, as the reading leaves it (the bytes
// it does not write hold fill).
struct Reading {
  int reason = CTXT_VERIFY_OK;
  uint32_t size = 0;
  Bytes memory;
};

Reading model_deserialize(const Record &r, const uint8_t *buf, uint64_t len, uint8_t fill) {
  Reading out;
  auto note = [&](int reason) {
    if (out.reason == CTXT_VERIFY_OK) out.reason = reason;
  };
  const Layout fixed = layout_of(r, std::vector<int64_t>(r.members.size(), 0));
  // The peek reads the counts in member order.
  std::vector<int64_t> counts(r.members.size(), 0);
  uint64_t arrays = 0;
  uint32_t peeked = 0;
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    peeked += m.width();
    if (m.pair == nullptr) continue;
    const uint64_t field = fixed.offset[i] + r.header;
    if (field + m.width() > len) {
      note(CTXT_VERIFY_READ_PAST_END);
      continue;
    }
    int64_t n = as_type(load_be(buf + field, m.width()), m.width(), m.pair->count_signed);
    if (n < 0) n = 0;
    const uint64_t bytes = static_cast<uint64_t>(n) * m.pair->elem_width;
    if (bytes >= two_gb || r.obj_size + arrays + bytes >= two_gb) {
      note(CTXT_VERIFY_COUNT_REFUSED);
      continue;
    }
    counts[i] = n;
    arrays += bytes;
    peeked += static_cast<uint32_t>(bytes);
  }
  if (out.reason != CTXT_VERIFY_OK) return out;
  const Layout l = layout_of(r, counts);
  // The walk: every value, count field and array in key order.
  for (size_t i = 0; i < r.members.size(); ++i) {
    if (l.offset[i] + r.header + r.members[i].width() > len) note(CTXT_VERIFY_READ_PAST_END);
    if (l.bytes[i] != 0 && l.in_buffer[i] + l.bytes[i] > len) note(CTXT_VERIFY_READ_PAST_END);
  }
  if (out.reason != CTXT_VERIFY_OK) return out;
  out.size = static_cast<uint32_t>(std::max<uint64_t>(peeked, l.memory));
  out.memory.assign(out.size, fill);
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    store_host(out.memory.data() + m.at, load_be(buf + l.offset[i] + r.header, m.width()), m.width());
    if (m.pair == nullptr) continue;
    const uint32_t w = m.pair->elem_width;
    for (uint64_t k = 0; k < l.bytes[i] / w; ++k)
      store_host(out.memory.data() + l.in_memory[i] + k * w, load_be(buf + l.in_buffer[i] + k * w, w), w);
  }
  return out;
}

// The lines a record's peek prints, in either mode, over the record at base.
std::string model_lines(const Record &r, const std::vector<int64_t> &counts, std::uintptr_t base) {
  const uint64_t first = padding_after(r.obj_size);
  std::string out;
  bool seen = false;
  char line[128];
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member &m = r.members[i];
    if (m.pair == nullptr) continue;
    const uint32_t size = static_cast<uint32_t>(counts[i] * m.pair->elem_width);
    const uint32_t pad = static_cast<uint32_t>(padding_after(size));
    std::snprintf(line, sizeof line,
                  seen ? "    After first zsa (padding_sizeof=%d).\n" : "    First zsa (padding_sizeof=%d).\n",
                  static_cast<int>(first));
    out += line;
    std::snprintf(line, sizeof line, "    ctxt_get_zsa_size(ctxt, zsa)=%d.\n", static_cast<int>(size));
    out += line;
    if (pad != 0) {
      std::snprintf(line, sizeof line, "    zsa padding=%d.\n", static_cast<int>(pad));
      out += line;
    }
    std::snprintf(line, sizeof line, "    Total padding=%d (zsa=%s).\n", static_cast<int>(pad + (seen ? 0 : first)),
                  address_text(base + m.at).c_str());
    out += line;
    seen = true;
  }
  return out;
}

// The record that record_peek registers: a record's peek takes no context
// of its own.
const Record *peeked_record;

uint32_t record_peek(ctxt *c, void *obj) {
  uint32_t sum = 0;
  for (const Member &m : peeked_record->members) sum += m.peek(c, static_cast<uint8_t *>(obj), peeked_record->header);
  return sum;
}

// A record image: members hold the given raw values in the host's order,
// arrays the registered counts of random bytes, gaps fill.
Bytes image_of(const Record &r, const std::vector<uint64_t> &raw, std::mt19937 &rng, uint8_t fill) {
  Bytes image(r.obj_size, fill);
  for (size_t i = 0; i < r.members.size(); ++i)
    store_host(image.data() + r.members[i].at, raw[i], r.members[i].width());
  const Layout l = layout_of(r, counts_in_record(r, image.data()));
  while (image.size() < l.memory) image.push_back(static_cast<uint8_t>(rng()));
  return image;
}

// ---------------------------------------------------------------------------
// The library driven through a record, as a caller drives it.

struct Written {
  Bytes bytes;
  uint32_t peeked = 0;  // the serialize-mode peek's result
  long pushed = 0;      // push_cursor - buf after the walk
  std::string lines;
};

Written library_serialize(const Record &r, uint8_t *image) {
  ctxt *c = driver_context();
  Written w;
  peeked_record = &r;
  w.lines = capture_stdout([&] {
    ctxt_serialize_init(c, image, r.obj_size);
    w.peeked = record_peek(c, image);
    auto *buf = static_cast<uint8_t *>(std::calloc(1, w.peeked != 0 ? w.peeked : 1));
    ctxt_serialize_bind(c, buf);
    ctxt_serialize(c);
    w.pushed = c->push_cursor - buf;
    w.bytes = bytes_at(buf, w.peeked);
    std::free(buf);
  });
  // Every byte is the writer's: a buffer that held other bytes comes out the
  // same as a zero-filled one.
  capture_stdout([&] {
    ctxt_serialize_init(c, image, r.obj_size);
    const uint32_t n = record_peek(c, image);
    Bytes buf(n, 0xA5);
    ctxt_serialize_bind(c, buf.data());
    ctxt_serialize(c);
    EXPECT_TRUE(same_bytes(buf, w.bytes)) << "written over 0xA5 bytes";
  });
  return w;
}

struct Read {
  uint32_t size = 0;
  Bytes memory;
  std::uintptr_t base = 0;  // where the record lay
  std::string lines;        // what the reading's peek printed
};

// Reads buf from a copy of exactly its length into memory of exactly the
// deserialized size, filled with fill first.  Quiet: the lines go to
// standard output as it stands, for a caller that captures it already.
enum class Lines { captured, quiet };
Read library_deserialize(uint32_t obj_size, ctxt_record_peek peek, const Bytes &buf, uint8_t fill,
                         Lines lines = Lines::captured) {
  auto printed = [&](auto run) {
    if (lines == Lines::captured) return capture_stdout(run);
    run();
    return std::string();
  };
  Read out;
  ctxt *c = driver_context();
  auto *copy = static_cast<uint8_t *>(std::malloc(buf.size()));
  if (!buf.empty()) std::memcpy(copy, buf.data(), buf.size());
  printed([&] { out.size = ctxt_get_deserialized_size(obj_size, copy, peek); });
  auto *mem = static_cast<uint8_t *>(std::malloc(out.size != 0 ? out.size : 1));
  std::memset(mem, fill, out.size);
  out.base = address(mem);
  out.lines = printed([&] {
    ctxt_deserialize_init(c, mem, obj_size, copy);
    peek(c, mem);
    ctxt_deserialize_bind(c);
    ctxt_deserialize(c);
  });
  out.memory = bytes_at(mem, out.size);
  std::free(mem);
  std::free(copy);
  return out;
}

Read library_deserialize(const Record &r, const Bytes &buf, uint8_t fill) {
  peeked_record = &r;
  return library_deserialize(r.obj_size, record_peek, buf, fill);
}

// Writes the image, checks the buffer and the lines against the model, reads
// the buffer back into fresh memory of the deserialized size and checks that
// it gives the image again.
void round_trip(const Record &r, Bytes image, uint8_t fill) {
  SCOPED_TRACE(r.name + ", header " + std::to_string(r.header));
  const std::vector<int64_t> counts = counts_in_record(r, image.data());
  const Layout l = layout_of(r, counts);
  ASSERT_EQ(image.size(), l.memory);
  const Written w = library_serialize(r, image.data());
  EXPECT_EQ(w.peeked, l.end);
  EXPECT_EQ(w.pushed, static_cast<long>(l.end));
  EXPECT_TRUE(same_bytes(w.bytes, model_serialize(r, image.data())));
  EXPECT_EQ(w.lines, model_lines(r, counts, address(image.data())));
  const Read back = library_deserialize(r, w.bytes, fill);
  EXPECT_EQ(back.size, l.memory);
  EXPECT_TRUE(same_bytes(back.memory, image));
  EXPECT_EQ(back.lines, model_lines(r, counts, back.base));
}

constexpr uint32_t headers[] = {0, 4, 8};

// ---------------------------------------------------------------------------
// The worked examples.

// A 6-byte record: an int32 holding 9 (tag 5), then a uint16 count (tag 6)
// of three uint32 elements 1, 2 and 3, which lie in memory at bytes 6 to 17.
Record six_byte_record(uint32_t header) {
  return {"six-byte record", 6, header, {integer(0, "int32", 5), counted(4, "uint16_uint32", 6)}};
}
Bytes six_byte_image() {
  Bytes image(18, 0);
  store_host(&image[0], 9, 4);
  store_host(&image[4], 3, 2);
  for (uint32_t k = 0; k < 3; ++k) store_host(&image[6 + 4 * k], k + 1, 4);
  return image;
}

// A 3-byte record: a uint16 count of three uint16 elements 0x0102, 0x0304
// and 0x0506 (tag 1), then a uint8 count of two uint32 elements 0x11223344
// and 0x55667788 (tag 2); its arrays lie at bytes 3 and 9.
Record two_array_record(uint32_t header) {
  return {"two-array record", 3, header, {counted(0, "uint16_uint16", 1), counted(2, "uint8_uint32", 2)}};
}
Bytes two_array_image() {
  Bytes image(17, 0);
  store_host(&image[0], 3, 2);
  image[2] = 2;
  for (uint32_t k = 0; k < 3; ++k) store_host(&image[3 + 2 * k], 0x0102 + 0x0202 * k, 2);
  store_host(&image[9], 0x11223344, 4);
  store_host(&image[13], 0x55667788, 4);
  return image;
}

TEST(CtxtWorkedExamples, SixByteRecordInThreeEncodings) {
  struct Row {
    uint32_t header;
    const char *bytes;
  };
  const Row rows[] = {
      {0, "00 00 00 09 | 00 03 | 00 00 | 00 00 00 01 00 00 00 02 00 00 00 03 | 00 00 00 00"},
      {4, "00 05 00 04 00 00 00 09 | 00 06 00 0c 00 03 | 00 00 | 00 00 00 01 00 00 00 02 00 00 00 03 | 00 00 00 00"},
      {8,
       "00 00 00 05 00 00 00 04 00 00 00 09 | 00 00 00 06 00 00 00 0c 00 03 | 00 00 |"
       " 00 00 00 01 00 00 00 02 00 00 00 03 | 00 00 00 00"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.header);
    const Record r = six_byte_record(row.header);
    Bytes image = six_byte_image();
    EXPECT_TRUE(same_bytes(model_serialize(r, image.data()), hex(row.bytes))) << "the model";
    const Written w = library_serialize(r, image.data());
    EXPECT_TRUE(same_bytes(w.bytes, hex(row.bytes)));
    EXPECT_EQ(w.lines,
              "    First zsa (padding_sizeof=2).\n    ctxt_get_zsa_size(ctxt, zsa)=12.\n    zsa padding=4.\n"
              "    Total padding=6 (zsa=" +
                  address_text(address(image.data() + 4)) + ").\n");
    peeked_record = &r;
    uint32_t sizes[3] = {};
    capture_stdout([&] {
      sizes[0] = ctxt_get_deserialized_size(6, w.bytes.data(), record_peek);
      sizes[1] = ctxt_get_deserialized_size_tlv16(6, w.bytes.data(), record_peek);
      sizes[2] = ctxt_get_deserialized_size_tlv32(6, w.bytes.data(), record_peek);
    });
    EXPECT_EQ(sizes[0], 18u);
    EXPECT_EQ(sizes[1], 18u);
    EXPECT_EQ(sizes[2], 18u);
    round_trip(r, image, 0xA5);
  }
}

TEST(CtxtWorkedExamples, TwoArrayRecordPeeksAndBytes) {
  struct Row {
    uint32_t header;
    uint32_t first, second;  // the serialize-mode peeks' results
    uint32_t zsa_start;
  };
  const Row rows[] = {{0, 15, 9, 8}, {4, 19, 13, 16}, {8, 23, 17, 24}};
  const Bytes tlv16 =
      hex("00 01 00 06 00 03 | 00 02 00 08 02 | 00 00 00 00 00 | 01 02 03 04 05 06 | 00 00 | 11 22 33 44 55 66 77 88");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.header);
    const Record r = two_array_record(row.header);
    Bytes image = two_array_image();
    auto c = new_context();
    uint32_t first = 0, second = 0;
    capture_stdout([&] {
      ctxt_serialize_init(c.get(), image.data(), 3);
      first = r.members[0].peek(c.get(), image.data(), row.header);
      second = r.members[1].peek(c.get(), image.data(), row.header);
    });
    EXPECT_EQ(first, row.first);
    EXPECT_EQ(second, row.second);
    const Written w = library_serialize(r, image.data());
    ASSERT_EQ(w.bytes.size(), row.first + row.second);
    if (row.header == 4) EXPECT_TRUE(same_bytes(w.bytes, tlv16));
    EXPECT_TRUE(same_bytes(model_serialize(r, image.data()), w.bytes)) << "the model";
    // The zsa area after padding_sizeof (5) zero bytes: the first array,
    // its 2 bytes of padding, then the second array.
    EXPECT_EQ(hex_of(&w.bytes[row.zsa_start], 16), "01 02 03 04 05 06 00 00 11 22 33 44 55 66 77 88");

    // In deserialize mode the same peeks give the memory: 8 and 9.
    capture_stdout([&] {
      ctxt_deserialize_init(c.get(), image.data(), 3, w.bytes.data());
      first = r.members[0].peek(c.get(), image.data(), row.header);
      second = r.members[1].peek(c.get(), image.data(), row.header);
    });
    EXPECT_EQ(first, 8u);
    EXPECT_EQ(second, 9u);
    peeked_record = &r;
    uint32_t size = 0;
    capture_stdout([&] { size = ctxt_get_deserialized_size(3, w.bytes.data(), record_peek); });
    EXPECT_EQ(size, 17u);
    round_trip(r, image, 0x5A);
  }
}

TEST(CtxtWorkedExamples, TwoArrayRecordReadIntoAFreshRecord) {
  const Record r = two_array_record(4);
  Bytes image = two_array_image();
  const Written w = library_serialize(r, image.data());
  const std::string serialize_lines =
      "    First zsa (padding_sizeof=5).\n    ctxt_get_zsa_size(ctxt, zsa)=6.\n    zsa padding=2.\n"
      "    Total padding=7 (zsa=" +
      address_text(address(image.data())) +
      ").\n    After first zsa (padding_sizeof=5).\n    ctxt_get_zsa_size(ctxt, zsa)=8.\n"
      "    Total padding=0 (zsa=" +
      address_text(address(image.data() + 2)) + ").\n";
  EXPECT_EQ(w.lines, serialize_lines);

  Bytes fresh(17, 0xEE);
  uint8_t *obj = fresh.data();
  auto c = new_context();
  const std::string lines = capture_stdout([&] {
    ctxt_deserialize_init(c.get(), obj, 3, w.bytes.data());
    uint16_uint16_zsa_ctxt_peek_tlv16(c.get(), obj, 1);
    uint8_uint32_zsa_ctxt_peek_tlv16(c.get(), obj + 2, 2);
  });
  EXPECT_EQ(lines, model_lines(r, {3, 2}, address(obj)));
  EXPECT_EQ(c->padding_sizeof, 5u);
  EXPECT_EQ(c->first_zsa, obj);
  ctxt_deserialize_bind(c.get());
  EXPECT_EQ(c->fixed_size, 16u);
  EXPECT_EQ(c->zsa_cursor, c->buf + 16) << "the zsa area starts where it was written";
  EXPECT_EQ(c->push_cursor, c->buf + 32);
  EXPECT_EQ(ctxt_get_elem_offset(c.get(), obj + 3), 16u);
  EXPECT_EQ(ctxt_get_elem_offset(c.get(), obj + 9), 24u) << "the second array";
  capture_stdout([&] { ctxt_deserialize(c.get()); });
  EXPECT_TRUE(same_bytes(fresh, image));
  EXPECT_EQ(c->zsa_cursor, c->buf + 32);
  EXPECT_EQ(c->zsa_mem, obj + 17);
}

// ---------------------------------------------------------------------------
// The element table and its key order.

TEST(CtxtTable, InitsClearEverythingAndDifferOnlyInBuf) {
  std::vector<uint8_t> obj(6);
  const uint8_t input[4] = {};
  auto want = new_context();
  std::memset(want.get(), 0, sizeof(ctxt));
  want->obj = obj.data();
  want->obj_size = 6;
  want->zsa_mem = obj.data() + 6;
  auto c = new_context();
  want->head = &c->elems[0];

  std::memset(c.get(), 0xAB, sizeof(ctxt));
  ctxt_serialize_init(c.get(), obj.data(), 6);
  EXPECT_EQ(std::memcmp(c.get(), want.get(), sizeof(ctxt)), 0);

  std::memset(c.get(), 0xCD, sizeof(ctxt));
  ctxt_deserialize_init(c.get(), obj.data(), 6, input);
  want->buf = const_cast<uint8_t *>(input);
  EXPECT_EQ(std::memcmp(c.get(), want.get(), sizeof(ctxt)), 0);
}

// The slots of the list from its head, its back links checked on the way.
std::vector<int> list_slots(const ctxt *c) {
  std::vector<int> slots;
  const ctxt_elem *before = nullptr;
  for (const ctxt_elem *e = c->head; e != nullptr && slots.size() <= static_cast<size_t>(c->nelems); e = e->next) {
    EXPECT_EQ(e->prev, before) << "slot " << e - c->elems;
    slots.push_back(static_cast<int>(e - c->elems));
    before = e;
  }
  return slots;
}

TEST(CtxtTable, RegistrationsComeOutInKeyOrderNewestFirstAmongEquals) {
  struct Row {
    std::vector<int> keys;   // registered in this order
    std::vector<int> slots;  // the list from its head
  };
  const Row rows[] = {
      {{0, 1, 2}, {0, 1, 2}}, {{3, 2, 1, 0}, {3, 2, 1, 0}},       {{1, 3, 0, 2}, {2, 0, 3, 1}},
      {{0, 0, 0}, {2, 1, 0}}, {{2, 0, 2, 1, 0}, {4, 1, 3, 2, 0}}, {{1, 2, 3, 2}, {0, 3, 1, 2}},
  };
  uint8_t obj[8] = {};
  for (const Row &row : rows) {
    auto c = new_context();
    ctxt_serialize_init(c.get(), obj, sizeof obj);
    for (size_t i = 0; i < row.keys.size(); ++i)
      ctxt_append_elem_tlv16(c.get(), obj + row.keys[i], 1, int8_ctxt_serialize, int8_ctxt_deserialize, 100 + i);
    EXPECT_EQ(list_slots(c.get()), row.slots);
  }
}

TEST(CtxtTable, LookupsTakeTheEarliestRegistrationOfAKey) {
  uint8_t obj[8] = {};
  obj[4] = 3;  // a count of 3
  auto c = new_context();
  capture_stdout([&] {
    ctxt_serialize_init(c.get(), obj, sizeof obj);
    uint8_uint32_zsa_ctxt_peek_tlv32(c.get(), obj + 4, 7);  // slot 0: tlv32, type 7, 12 array bytes
    ctxt_append_elem_tlv16(c.get(), obj + 4, 1, int8_ctxt_serialize, int8_ctxt_deserialize, 9);
    ctxt_append_elem(c.get(), obj + 2, 1, int8_ctxt_serialize, int8_ctxt_deserialize);
  });
  EXPECT_EQ(list_slots(c.get()), (std::vector<int>{2, 1, 0})) << "the later registration first";
  EXPECT_EQ(ctxt_get_elem_type(c.get(), obj + 4), 7u);
  EXPECT_EQ(ctxt_get_elem_tlv_size(c.get(), obj + 4), 8u);
  EXPECT_EQ(ctxt_get_zsa_size(c.get(), obj + 4), 12u);
  ctxt_set_elem_padding(c.get(), obj + 4, 3);
  EXPECT_EQ(c->elems[0].zsa_padding, 3u);
  EXPECT_EQ(c->elems[1].zsa_padding, 0u);
  // A plain registration keeps type and header size 0.
  EXPECT_EQ(ctxt_get_elem_type(c.get(), obj + 2), 0u);
  EXPECT_EQ(ctxt_get_elem_tlv_size(c.get(), obj + 2), 0u);
  EXPECT_EQ(ctxt_get_zsa_size(c.get(), obj + 2), 0u) << "not a counted array";
  EXPECT_EQ(ctxt_get_zsa_size(c.get(), obj + 1), 0u) << "not registered";
  // Keys in array data carry no header, registered or not.
  EXPECT_EQ(ctxt_get_elem_tlv_size(c.get(), obj + 8), 0u);
  EXPECT_EQ(ctxt_get_elem_tlv_size(c.get(), obj + 100), 0u);
  // An unregistered key of the record lies at the end of the fixed part.
  EXPECT_EQ(ctxt_get_elem_offset(c.get(), obj + 6), 1u + 5 + 9);
}

// Random registrations of the three appends and of scalar and counted-array
// peeks against a model: the list is the registrations sorted by key,
// newest first among equal keys, and lookups find the earliest one.
TEST(CtxtTable, KeyOrderFollowsAModel) {
  std::mt19937 rng(2048);
  uint8_t obj[48] = {};  // counts of 0 everywhere
  for (int round = 0; round < 20; ++round) {
    auto c = new_context();
    ctxt_serialize_init(c.get(), obj, sizeof obj);
    struct Entry {
      int key, slot;
      uint32_t tlv, type;
    };
    std::vector<Entry> model;
    capture_stdout([&] {
      for (int slot = 0; slot < 120; ++slot) {
        const int key = static_cast<int>(rng() % 40);
        const uint32_t type = 1000 + slot;
        uint32_t tlv = 0;
        switch (rng() % 5) {
          case 0: ctxt_append_elem(c.get(), obj + key, 1, nullptr, nullptr); break;
          case 1: ctxt_append_elem_tlv16(c.get(), obj + key, 1, nullptr, nullptr, type), tlv = 4; break;
          case 2: ctxt_append_elem_tlv32(c.get(), obj + key, 1, nullptr, nullptr, type), tlv = 8; break;
          case 3: uint16_ctxt_peek_tlv16(c.get(), obj + key, type), tlv = 4; break;
          default: int8_int16_zsa_ctxt_peek_tlv32(c.get(), obj + key, type), tlv = 8; break;
        }
        model.push_back({key, slot, tlv, tlv != 0 ? type : 0});
      }
    });
    std::vector<Entry> sorted = model;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Entry &a, const Entry &b) { return a.key != b.key ? a.key < b.key : a.slot > b.slot; });
    std::vector<int> want;
    for (const Entry &e : sorted) want.push_back(e.slot);
    ASSERT_EQ(list_slots(c.get()), want);
    for (const Entry &e : model) {
      const Entry &earliest = *std::find_if(model.begin(), model.end(), [&](const Entry &x) { return x.key == e.key; });
      EXPECT_EQ(ctxt_get_elem_type(c.get(), obj + e.key), earliest.type);
      EXPECT_EQ(ctxt_get_elem_tlv_size(c.get(), obj + e.key), earliest.tlv);
    }
  }
}

TEST(CtxtTable, Holds2048ElementsAndNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static uint8_t obj[4096];  // zero: every count is 0
  struct Form {
    const char *name;
    std::function<void(ctxt *, uint8_t *)> add;
  };
  const Form forms[] = {
      {"append", [](ctxt *c, uint8_t *k) { ctxt_append_elem(c, k, 1, nullptr, nullptr); }},
      {"append_tlv16", [](ctxt *c, uint8_t *k) { ctxt_append_elem_tlv16(c, k, 1, nullptr, nullptr, 1); }},
      {"append_tlv32", [](ctxt *c, uint8_t *k) { ctxt_append_elem_tlv32(c, k, 1, nullptr, nullptr, 1); }},
      {"int32 peek", [](ctxt *c, uint8_t *k) { int32_ctxt_peek(c, k); }},
      {"uint8 vec peek", [](ctxt *c, uint8_t *k) { uint8_vec_ctxt_peek_tlv16(c, k, 1, 1); }},
      {"counted-array peek", [](ctxt *c, uint8_t *k) { int16_uint32_zsa_ctxt_peek_tlv16(c, k, 1); }},
  };
  auto c = new_context();
  for (const Form &f : forms) {
    SCOPED_TRACE(f.name);
    ctxt_serialize_init(c.get(), obj, sizeof obj);
    // Descending keys: every insertion is at the head.
    for (int i = 0; i < 2047; ++i) ctxt_append_elem(c.get(), obj + 4000 - i, 1, nullptr, nullptr);
    capture_stdout([&] { f.add(c.get(), obj + 1); });
    ASSERT_EQ(c->nelems, 2048);
    EXPECT_EQ(c->head, &c->elems[2047]);
    EXPECT_EQ(list_slots(c.get()).size(), 2048u);
    EXPECT_DEATH(f.add(c.get(), obj), "");
  }
  EXPECT_DEATH(ctxt_order_elem(c.get(), obj), "");
  EXPECT_DEATH(int8_vec_ctxt_peek(c.get(), obj, 2), "");
}

TEST(CtxtTable, OrderingBeforeTheFirstSlotChangesNothing) {
  uint8_t obj[4] = {};
  auto c = new_context();
  ctxt_serialize_init(c.get(), obj, sizeof obj);
  const Bytes before = bytes_at(c.get(), sizeof(ctxt));
  ctxt_order_elem(c.get(), obj + 2);
  EXPECT_TRUE(same_bytes(bytes_at(c.get(), sizeof(ctxt)), before));
}

TEST(CtxtTable, MissingKeysAndEmptyContextsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static uint8_t obj[8];
  static uint8_t buf[64];
  auto full = new_context(), empty = new_context(), reading = new_context();
  ctxt_serialize_init(full.get(), obj, sizeof obj);
  int32_ctxt_peek_tlv16(full.get(), obj, 1);
  ctxt_serialize_init(empty.get(), obj, sizeof obj);
  ctxt_deserialize_init(reading.get(), obj, sizeof obj, buf);
  ctxt *f = full.get(), *e = empty.get(), *r = reading.get();
  struct Death {
    const char *what;
    std::function<void()> call;
  };
  const Death deaths[] = {
      {"type, null context", [&] { ctxt_get_elem_type(nullptr, obj); }},
      {"type, null key", [&] { ctxt_get_elem_type(f, nullptr); }},
      {"type, empty table", [&] { ctxt_get_elem_type(e, obj); }},
      {"type, unregistered key", [&] { ctxt_get_elem_type(f, obj + 4); }},
      {"tlv size, null context", [&] { ctxt_get_elem_tlv_size(nullptr, obj); }},
      {"tlv size, null key", [&] { ctxt_get_elem_tlv_size(f, nullptr); }},
      {"tlv size, empty table", [&] { ctxt_get_elem_tlv_size(e, obj); }},
      {"tlv size, empty table, key in array data", [&] { ctxt_get_elem_tlv_size(e, obj + 8); }},
      {"tlv size, unregistered key", [&] { ctxt_get_elem_tlv_size(f, obj + 4); }},
      {"padding, null context", [&] { ctxt_set_elem_padding(nullptr, obj, 1); }},
      {"padding, null key", [&] { ctxt_set_elem_padding(f, nullptr, 1); }},
      {"padding, empty table", [&] { ctxt_set_elem_padding(e, obj, 1); }},
      {"padding, unregistered key", [&] { ctxt_set_elem_padding(f, obj + 4, 1); }},
      {"offset, null context", [&] { ctxt_get_elem_offset(nullptr, obj); }},
      {"offset, null key", [&] { ctxt_get_elem_offset(f, nullptr); }},
      {"fixed size, null context", [&] { ctxt_compute_fixed_size(nullptr); }},
      {"fixed size, empty table", [&] { ctxt_compute_fixed_size(e); }},
      {"serialize bind, empty table", [&] { ctxt_serialize_bind(e, buf); }},
      {"deserialize bind, empty table", [&] { ctxt_deserialize_bind(r); }},
      {"serialize walk, empty table", [&] { ctxt_serialize(e); }},
      {"deserialize walk, empty table", [&] { ctxt_deserialize(r); }},
      {"counted-array header of 2 bytes", [&] { zsa_ctxt_set_tlv(f, obj, 2, 0); }},
      {"scalar reader, empty table", [&] { int8_ctxt_deserialize(r, obj); }},
      {"counted-array writer, empty table", [&] { uint16_uint8_zsa_ctxt_serialize(e, obj); }},
      {"counted-array reader, empty table", [&] { uint16_uint8_zsa_ctxt_deserialize(r, obj); }},
      {"counted-array writer, unregistered count", [&] { uint16_uint8_zsa_ctxt_serialize(f, obj + 4); }},
      {"counted-array peek of a null key in deserialize mode", [&] { uint8_uint8_zsa_ctxt_peek(r, nullptr); }},
  };
  for (const Death &d : deaths) EXPECT_DEATH(d.call(), "") << d.what;
}

TEST(CtxtTable, CallbacksRefuseNullArguments) {
  uint8_t obj[8] = {};
  auto c = new_context();
  ctxt_serialize_init(c.get(), obj, sizeof obj);
  int32_ctxt_peek(c.get(), obj);
  for (const Scalar &s : scalars) {
    EXPECT_EQ(s.serialize(c.get(), nullptr), nullptr) << s.name;
    EXPECT_EQ(s.serialize(nullptr, obj), nullptr) << s.name;
    EXPECT_EQ(s.deserialize(c.get(), nullptr), nullptr) << s.name;
    EXPECT_EQ(s.deserialize(nullptr, obj), nullptr) << s.name;
  }
  for (const Pair &p : pairs) {
    EXPECT_EQ(p.serialize(c.get(), nullptr), nullptr) << p.name;
    EXPECT_EQ(p.serialize(nullptr, obj), nullptr) << p.name;
    EXPECT_EQ(p.deserialize(c.get(), nullptr), nullptr) << p.name;
    EXPECT_EQ(p.deserialize(nullptr, obj), nullptr) << p.name;
  }
}

// ---------------------------------------------------------------------------
// Walks, headers and pushes.

std::vector<void *> visited;
ctxt *note_visit(ctxt *c, void *key) {
  visited.push_back(key);
  return c;
}

TEST(CtxtLayout, WalksCallTheCallbacksInKeyOrder) {
  uint8_t obj[8] = {};
  auto c = new_context();
  ctxt_serialize_init(c.get(), obj, sizeof obj);
  for (int k : {5, 1, 7, 0, 3}) ctxt_append_elem_tlv32(c.get(), obj + k, 1, note_visit, note_visit, k);
  const std::vector<void *> want = {obj, obj + 1, obj + 3, obj + 5, obj + 7};
  visited.clear();
  EXPECT_EQ(ctxt_serialize(c.get()), c.get());
  EXPECT_EQ(visited, want);
  visited.clear();
  EXPECT_EQ(ctxt_deserialize(c.get()), c.get());
  EXPECT_EQ(visited, want);
}

TEST(CtxtLayout, RecordWithoutArraysHasNoPaddingAndPrintsNothing) {
  const Record r{"scalars only", 7, 4, {integer(0, "uint32", 1), integer(4, "int16", 2), integer(6, "uint8", 3)}};
  std::mt19937 rng(7);
  Bytes image = image_of(r, {0x01020304, 0xFFFE, 0x80}, rng, 0);
  const Written w = library_serialize(r, image.data());
  EXPECT_EQ(w.lines, "");
  EXPECT_EQ(w.pushed, 4 + 4 + 4 + 2 + 4 + 1) << "the push area starts at the end of the fixed part";
  round_trip(r, image, 0x11);
}

TEST(CtxtLayout, HeadersCarryTheLowSixteenBitsInTlv16) {
  uint8_t obj[8] = {};
  store_host(obj + 4, 65535, 2);  // a uint16 count: 65535 uint32 elements, 0x3FFFC bytes
  auto c = new_context();
  capture_stdout([&] {
    ctxt_serialize_init(c.get(), obj, sizeof obj);
    int32_ctxt_peek_tlv16(c.get(), obj, 0x12345);
    uint16_uint32_zsa_ctxt_peek_tlv16(c.get(), obj + 4, 0xABCDE);
  });
  uint8_t buf[16];
  ctxt_serialize_bind(c.get(), buf);
  std::memset(buf, 0xEE, sizeof buf);
  int_ctxt_set_tlv(c.get(), obj, 4, 0, 0x10008);
  int_ctxt_set_tlv(c.get(), obj, 8, 4, 0x10008);
  EXPECT_EQ(hex_of(buf, 12), "23 45 00 08 00 01 23 45 00 01 00 08");
  for (uint32_t ignored : {0u, 2u, 6u, 12u}) int_ctxt_set_tlv(c.get(), obj, ignored, 12, 1);
  EXPECT_EQ(hex_of(buf + 12, 4), "ee ee ee ee") << "sizes other than 4 and 8 write nothing";

  std::memset(buf, 0xEE, sizeof buf);
  zsa_ctxt_set_tlv(c.get(), obj + 4, 4, 0);
  zsa_ctxt_set_tlv(c.get(), obj + 4, 8, 4);
  zsa_ctxt_set_tlv(c.get(), obj + 4, 0, 12);
  EXPECT_EQ(hex_of(buf, 16), "bc de ff fc 00 0a bc de 00 03 ff fc ee ee ee ee");
}

TEST(CtxtLayout, PushesAppendBehindTheRecord) {
  uint8_t obj[1] = {0x42};
  auto c = new_context();
  ctxt_serialize_init(c.get(), obj, 1);
  int8_ctxt_peek(c.get(), obj);
  Bytes buf(1 + 16 + 64 + 5, 0);
  ctxt_serialize_bind(c.get(), buf.data());
  EXPECT_EQ(c->push_cursor, buf.data() + 1);
  ctxt_serialize(c.get());

  alignas(8) uint8_t storage[sizeof(sparse_second_part)] = {};
  auto *header = reinterpret_cast<sparse_second_part *>(storage);
  header->subbmp_bits = 512;
  header->first_part_bits = 0x400;
  header->numbits = 0x10000;
  header->levels = 2;
  header->l1_bits = 5;
  header->l2_bits = -3;
  _sbmp_ctxt_push(c.get(), header);
  EXPECT_EQ(c->push_cursor, buf.data() + 17);
  subbmp block;
  for (int i = 0; i < 64; ++i) block.data[i] = static_cast<uint8_t>(i * 3);
  subbmp_ctxt_push(c.get(), &block);
  ctxt_push(c.get(), "12345", 5);
  EXPECT_EQ(c->push_cursor, buf.data() + 86);

  EXPECT_EQ(hex_of(&buf[0], 17), "42 00 00 02 00 00 00 04 00 00 01 00 00 02 00 05 fd");
  EXPECT_EQ(std::memcmp(&buf[17], block.data, 64), 0);
  EXPECT_EQ(std::memcmp(&buf[81], "12345", 5), 0);
}

// The record of the layout's offset rules: two uint32 counts with arrays
// and two int32 members, 16 bytes whose fixed part is 16 bytes.
TEST(CtxtLayout, OffsetsInsideArraysAndBeyond) {
  struct Row {
    uint32_t first, second;                         // the counts
    std::vector<std::pair<uint32_t, uint32_t>> at;  // key's offset in memory -> in the buffer
  };
  const Row rows[] = {
      {1,
       2,
       {{0, 0},
        {4, 4},
        {8, 8},
        {12, 12},
        {13, 16},
        {16, 16},
        {19, 19},
        {20, 24},
        {24, 28},
        {27, 31},
        {28, 32},
        {999, 32}}},
      // An empty array takes no place: a key at its memory start lies in the next array.
      {0, 2, {{16, 16}, {20, 20}, {23, 23}, {24, 24}}},
      {2, 0, {{16, 16}, {23, 23}, {24, 24}, {30, 24}}},
      {0, 0, {{16, 16}, {17, 16}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + ", " + std::to_string(row.second));
    uint8_t obj[16] = {};
    store_host(obj, row.first, 4);
    store_host(obj + 4, row.second, 4);
    auto c = new_context();
    capture_stdout([&] {
      ctxt_serialize_init(c.get(), obj, 16);
      uint32_uint32_zsa_ctxt_peek(c.get(), obj);
      uint32_uint32_zsa_ctxt_peek(c.get(), obj + 4);
      int32_ctxt_peek(c.get(), obj + 8);
      int32_ctxt_peek(c.get(), obj + 12);
    });
    EXPECT_EQ(c->padding_sizeof, 0u);
    for (auto [in_memory, in_buffer] : row.at)
      EXPECT_EQ(ctxt_get_elem_offset(c.get(), obj + in_memory), in_buffer) << in_memory;
  }
}

// ---------------------------------------------------------------------------
// Scalars.

TEST(CtxtScalar, BytesOfTheWorkedCases) {
  struct Row {
    const char *type;
    uint32_t header, tag;
    uint64_t value;
    const char *bytes;
  };
  const Row rows[] = {
      {"int16", 0, 0, 0x1234, "12 34"},
      {"int16", 4, 1, 0x1234, "00 01 00 02 12 34"},
      {"int16", 8, 1, 0x1234, "00 00 00 01 00 00 00 02 12 34"},
      {"int64", 0, 0, 1, "00 00 00 00 00 00 00 01"},
      {"int64", 8, 3, 1, "00 00 00 03 00 00 00 08 00 00 00 00 00 00 00 01"},
      {"uint32", 4, 0x12345, 0xDEADBEEF, "23 45 00 04 de ad be ef"},
      {"int8", 0, 0, 0xFF, "ff"},
      {"uint8", 4, 2, 0xFF, "00 02 00 01 ff"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.type) + ", header " + std::to_string(row.header));
    const Record r{row.type, scalar(row.type).width, row.header, {integer(0, row.type, row.tag)}};
    std::mt19937 rng(1);
    Bytes image = image_of(r, {row.value}, rng, 0);
    EXPECT_TRUE(same_bytes(library_serialize(r, image.data()).bytes, hex(row.bytes)));
    round_trip(r, image, 0);
  }
  // The byte ff reads back as -1 into an int8 and as 255 into a uint8.
  const Bytes ff = {0xFF};
  auto c = new_context();
  int8_t i8 = 0;
  ctxt_deserialize_init(c.get(), &i8, 1, ff.data());
  int8_ctxt_peek(c.get(), &i8);
  ctxt_deserialize_bind(c.get());
  ctxt_deserialize(c.get());
  EXPECT_EQ(i8, -1);
  uint8_t u8 = 0;
  ctxt_deserialize_init(c.get(), &u8, 1, ff.data());
  uint8_ctxt_peek(c.get(), &u8);
  ctxt_deserialize_bind(c.get());
  ctxt_deserialize(c.get());
  EXPECT_EQ(u8, 255);
}

TEST(CtxtScalar, PeeksRegisterTheMemberAndReturnTheBytesOfTheirMode) {
  uint8_t obj[64] = {};
  const uint8_t input[64] = {};
  auto c = new_context();
  for (const Scalar &s : scalars)
    for (uint32_t h : headers)
      for (bool reading : {false, true}) {
        SCOPED_TRACE(std::string(s.name) + ", header " + std::to_string(h) +
                     (reading ? ", deserialize" : ", serialize"));
        auto init = [&] {
          if (reading)
            ctxt_deserialize_init(c.get(), obj, sizeof obj, input);
          else
            ctxt_serialize_init(c.get(), obj, sizeof obj);
        };
        const uint32_t one = reading ? s.width : s.width + h;
        init();
        EXPECT_EQ(s.peek(c.get(), obj + 1, h, 7), one);
        ASSERT_EQ(c->nelems, 1);
        const ctxt_elem &e = c->elems[0];
        EXPECT_EQ(e.key, obj + 1);
        EXPECT_EQ(e.value_size, s.width);
        EXPECT_EQ(e.tlv_size, h);
        EXPECT_EQ(e.type, h != 0 ? 7u : 0u);
        EXPECT_EQ(e.serialize, s.serialize);
        EXPECT_EQ(e.deserialize, s.deserialize);
        EXPECT_EQ(e.zsa_count | e.zsa_elem_size | e.zsa_size | e.zsa_padding, 0u);

        init();
        EXPECT_EQ(s.vec_peek(c.get(), obj, 3, h, 9), 3 * one);
        ASSERT_EQ(c->nelems, 3);
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(c->elems[i].key, obj + i * s.width);
          EXPECT_EQ(c->elems[i].type, h != 0 ? 9u : 0u);
          EXPECT_EQ(c->elems[i].tlv_size, h);
        }
        for (int32_t n : {0, -1, -5}) {
          init();
          EXPECT_EQ(s.vec_peek(c.get(), obj, n, h, 9), 0u) << n;
          EXPECT_EQ(c->nelems, 0) << n;
        }
      }
  ctxt_serialize_init(c.get(), obj, sizeof obj);
  EXPECT_EQ(int16_vec_ctxt_peek_tlv32(c.get(), obj, 3, 1), 30u);
  EXPECT_EQ(uint64_vec_ctxt_peek(c.get(), obj + 8, 3), 24u);
  ctxt_deserialize_init(c.get(), obj, sizeof obj, input);
  EXPECT_EQ(int16_vec_ctxt_peek_tlv32(c.get(), obj, 3, 1), 6u);
}

TEST(CtxtScalar, FixedArrayTravelsAsItsMembers) {
  int16_t values[3] = {1, -2, 0x0304};
  auto c = new_context();
  ctxt_serialize_init(c.get(), values, sizeof values);
  const uint32_t n = int16_vec_ctxt_peek_tlv32(c.get(), values, 3, 7);
  Bytes buf(n, 0);
  ctxt_serialize_bind(c.get(), buf.data());
  ctxt_serialize(c.get());
  EXPECT_EQ(hex_of(buf.data(), buf.size()),
            "00 00 00 07 00 00 00 02 00 01 00 00 00 07 00 00 00 02 ff fe 00 00 00 07 00 00 00 02 03 04");
  int16_t back[3] = {};
  ctxt_deserialize_init(c.get(), back, sizeof back, buf.data());
  int16_vec_ctxt_peek_tlv32(c.get(), back, 3, 7);
  ctxt_deserialize_bind(c.get());
  ctxt_deserialize(c.get());
  EXPECT_EQ(std::memcmp(back, values, sizeof values), 0);
}

TEST(CtxtScalar, EveryTypeRoundTripsInEveryEncoding) {
  std::mt19937 rng(8);
  for (const Scalar &s : scalars)
    for (uint32_t h : headers)
      for (uint64_t v :
           {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, uint64_t{1} << (8 * s.width - 1), uint64_t{0x0102030405060708}}) {
        const Record r{std::string(s.name) + " holding " + std::to_string(v),
                       1 + s.width + 1,
                       h,
                       {integer(0, "uint8", 1), integer(1, s.name, 2), integer(1 + s.width, "int8", 3)}};
        round_trip(r, image_of(r, {0x81, v, 0x7F}, rng, 0), 0x3C);
      }
}

// ---------------------------------------------------------------------------
// Counted integer arrays.

// Every pair in every encoding with counts 0, odd, a multiple of 8, the
// largest, and negative: two arrays of the pair between two integers, so
// that the second lies behind the first's padding.
TEST(CtxtCounted, EveryPairRoundTripsInEveryEncoding) {
  std::mt19937 rng(36);
  for (const Pair &p : pairs) {
    std::vector<int64_t> counts = {0, 1, 3, 8, p.largest()};
    if (p.count_signed) counts.insert(counts.end(), {-1, p.lowest()});
    for (uint32_t h : headers)
      for (int64_t n : counts) {
        const uint32_t cw = p.count_width;
        const Record r{std::string(p.name) + " of " + std::to_string(n),
                       3 + 2 * cw,
                       h,
                       {integer(0, "int8", 1), counted(1, p.name, 2), counted(1 + cw, p.name, 3),
                        integer(1 + 2 * cw, "int16", 4)}};
        round_trip(r, image_of(r, {0xC3, static_cast<uint64_t>(n), 5, 0x8001}, rng, 0x99), 0x99);
      }
  }
}

// Random records of integers and counted arrays, gaps between members
// included, against the model.
TEST(CtxtCounted, RandomRecordsMatchTheModel) {
  std::mt19937 rng(5104);
  for (int round = 0; round < 300; ++round) {
    Record r{"random record " + std::to_string(round), 0, headers[rng() % 3], {}};
    std::vector<uint64_t> raw;
    uint32_t at = 0;
    for (int m = 1 + rng() % 8; m > 0; --m) {
      at += rng() % 4 == 0 ? rng() % 3 : 0;
      const uint32_t tag = static_cast<uint32_t>(rng());
      if (rng() % 2 == 0) {
        const Scalar &s = scalars[rng() % std::size(scalars)];
        r.members.push_back({at, &s, nullptr, tag});
        raw.push_back((uint64_t{rng()} << 32) | rng());
      } else {
        const Pair &p = pairs[rng() % std::size(pairs)];
        r.members.push_back({at, nullptr, &p, tag});
        const uint32_t pick = rng() % 16;
        if (pick == 0)
          raw.push_back(static_cast<uint64_t>(p.largest()));
        else if (pick == 1 && p.count_signed)
          raw.push_back(static_cast<uint64_t>(rng() % 2 == 0 ? -1 : p.lowest()));
        else
          raw.push_back(rng() % 40);
      }
      at += r.members.back().width();
    }
    r.obj_size = at + rng() % 3;
    round_trip(r, image_of(r, raw, rng, 0x77), 0x77);
  }
}

// A count is its member's type, in the record and in the buffer: the same
// raw bits are a count or a negative one, and a negative count is an empty
// array both ways whose count member still carries it.
TEST(CtxtCounted, CountsAreReadAsTheirMembersType) {
  struct Row {
    const char *pair;
    uint64_t raw;
    int64_t registered;
    bool refused;  // when read
  };
  const Row rows[] = {
      {"int16_uint8", 0xFFFF, 0, false},     {"uint16_uint8", 0xFFFF, 65535, false},
      {"int16_int16", 0x8000, 0, false},     {"uint16_int16", 0x8000, 32768, false},
      {"int8_uint16", 0x80, 0, false},       {"uint8_uint16", 0xFF, 255, false},
      {"int8_int32", 0x7F, 127, false},      {"int32_uint8", 0xFFFFFFFF, 0, false},
      {"int32_int16", 0x80000000, 0, false}, {"uint32_int8", 0x80000000, 0, true},  // 2^31 bytes: empty when written
  };
  std::mt19937 rng(16);
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.pair) + " " + std::to_string(row.raw));
    const Pair &p = pair(row.pair);
    const Record r{row.pair, 1 + p.count_width, 8, {integer(0, "uint8", 1), counted(1, row.pair, 2)}};
    Bytes image = image_of(r, {0x44, row.raw}, rng, 0);
    ASSERT_EQ(image.size(), r.obj_size + row.registered * p.elem_width);
    const Written w = library_serialize(r, image.data());
    EXPECT_TRUE(same_bytes(w.bytes, model_serialize(r, image.data())));
    EXPECT_EQ(load_be(&w.bytes[9 + 8], p.count_width), row.raw) << "the count field is the member's value";

    auto c = new_context();
    capture_stdout([&] {
      ctxt_deserialize_init(c.get(), image.data(), r.obj_size, w.bytes.data());
      record_peek(c.get(), image.data());
    });
    EXPECT_EQ(c->elems[1].zsa_count, row.registered);
    EXPECT_EQ(ctxt_get_zsa_size(c.get(), image.data() + 1), static_cast<uint64_t>(row.registered) * p.elem_width);
    EXPECT_EQ(c->fixed_size == CTXT_REFUSED, row.refused);
    if (!row.refused) round_trip(r, image, 0x21);
  }
}

// Counts whose array, or whose record with all its arrays, would reach 2^31
// bytes: refused when read (an empty array, the context marked until the
// bind, no deserialized size), empty when written.
TEST(CtxtCounted, CountsReachingTwoGigabytesAreRefusedWhenRead) {
  struct Row {
    const char *pair;
    std::vector<uint64_t> counts;  // of two count members at 0 and 4, or one at 0
    bool refused;
    uint32_t size;  // the deserialized size when not refused
  };
  const Row rows[] = {
      {"uint32_uint32", {0x20000000}, true, 0},
      {"uint32_uint32", {0x1FFFFFFE}, true, 0},  // 8 + 0x7FFFFFF8 bytes
      {"uint32_uint32", {0x1FFFFFFD}, false, 0x7FFFFFFC},
      {"uint32_uint16", {0x40000000}, true, 0},
      {"uint32_uint8", {0xFFFFFFFF}, true, 0},
      {"int32_int8", {0x7FFFFFFF}, true, 0},
      {"int32_int8", {0x7FFFFFF7}, false, 0x7FFFFFFF},
      {"int32_uint32", {0xFFFFFFFF}, false, 8},  // -1: empty
      {"uint32_uint32", {0x10000000, 0x10000000}, true, 0},
      {"uint32_uint32", {0x0FFFFFFF, 0x0FFFFFFF}, true, 0},
      {"uint32_uint32", {0x0FFFFFFF, 0x0FFFFFFE}, false, 0x7FFFFFFC},
      {"int32_uint8", {0x40000000, 0x3FFFFFF7}, false, 0x7FFFFFFF},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.pair) + " " + std::to_string(row.counts[0]));
    const Pair &p = pair(row.pair);
    Record r{row.pair, 8, 0, {}};
    for (size_t i = 0; i < row.counts.size(); ++i) r.members.push_back(counted(4 * i, row.pair));
    peeked_record = &r;
    Bytes buf(64, 0);
    for (size_t i = 0; i < row.counts.size(); ++i) store_be(&buf[4 * i], row.counts[i], 4);
    uint8_t obj[8 + 16];
    std::memset(obj, 0xEE, sizeof obj);
    auto c = new_context();
    capture_stdout([&] {
      ctxt_deserialize_init(c.get(), obj, 8, buf.data());
      record_peek(c.get(), obj);
    });
    if (row.refused) {
      EXPECT_EQ(c->fixed_size, CTXT_REFUSED);
      EXPECT_EQ(c->elems[row.counts.size() - 1].zsa_count, 0) << "registered as an empty array";
      uint32_t sizes[3] = {1, 1, 1};
      capture_stdout([&] {
        sizes[0] = ctxt_get_deserialized_size(8, buf.data(), record_peek);
        sizes[1] = ctxt_get_deserialized_size_tlv16(8, buf.data(), record_peek);
        sizes[2] = ctxt_get_deserialized_size_tlv32(8, buf.data(), record_peek);
      });
      EXPECT_EQ(sizes[0] | sizes[1] | sizes[2], 0u);
      EXPECT_EQ(ctxt_verify_buffer(8, buf.data(), buf.size(), record_peek), CTXT_VERIFY_COUNT_REFUSED);
      ctxt_deserialize_bind(c.get());
      EXPECT_EQ(c->fixed_size, 4 * row.counts.size()) << "the bind sets it";
      // A caller that walks anyway is refused before anything is written;
      // the count member's own reader called on its own stores the count
      // registered, 0, and no array.
      ctxt *walked = c.get();
      capture_stdout([&] { walked = ctxt_deserialize(c.get()); });
      EXPECT_EQ(walked, nullptr);
      EXPECT_EQ(hex_of(obj, sizeof obj), hex_of(Bytes(sizeof obj, 0xEE).data(), sizeof obj));
      const ctxt_elem &refused = c->elems[row.counts.size() - 1];
      EXPECT_EQ(refused.deserialize(c.get(), refused.key), c.get());
      EXPECT_EQ(load_host(static_cast<uint8_t *>(refused.key), 4), 0u) << "the count registered";
      EXPECT_EQ(hex_of(obj + 4 * row.counts.size(), 16), hex_of(Bytes(16, 0xEE).data(), 16));
    } else {
      EXPECT_NE(c->fixed_size, CTXT_REFUSED);
      uint32_t size = 0;
      capture_stdout([&] { size = ctxt_get_deserialized_size(8, buf.data(), record_peek); });
      EXPECT_EQ(size, row.size);
    }
    // The same counts in a record being written mark the context when the
    // buffer would reach 2^31 bytes, no buffer could hold it (its offsets
    // are 32-bit): the array that brings it there, and every later one,
    // registers as empty.  Until then fixed_size is the buffer's running
    // size.
    uint64_t total = 0;
    bool refused = false;
    std::vector<uint64_t> registered;
    for (size_t i = 0; i < row.counts.size(); ++i) {
      store_host(obj + 4 * i, row.counts[i], 4);
      const int64_t n = as_type(row.counts[i], p.count_width, p.count_signed);
      const uint64_t bytes = n > 0 ? static_cast<uint64_t>(n) * p.elem_width : 0;
      total += 4 + bytes + padding_after(bytes);
      refused = refused || total >= two_gb;
      registered.push_back(refused ? 0 : bytes);
    }
    capture_stdout([&] {
      ctxt_serialize_init(c.get(), obj, 8);
      record_peek(c.get(), obj);
    });
    EXPECT_EQ(c->fixed_size, refused ? CTXT_REFUSED : total);
    for (size_t i = 0; i < row.counts.size(); ++i) EXPECT_EQ(ctxt_get_zsa_size(c.get(), obj + 4 * i), registered[i]);
  }
}

// The memory a buffer needs is never below the record and the arrays its
// peek registered, whatever the peek returns.
uint32_t count_only_peek(ctxt *c, void *obj) { return uint16_uint32_zsa_ctxt_peek(c, static_cast<uint8_t *>(obj) + 4); }
uint32_t silent_two_array_peek(ctxt *c, void *obj) {
  auto *o = static_cast<uint8_t *>(obj);
  uint16_uint16_zsa_ctxt_peek_tlv32(c, o, 1);
  uint8_uint32_zsa_ctxt_peek_tlv32(c, o + 2, 2);
  return 0;
}

TEST(CtxtCounted, DeserializedSizeCoversTheRecordAndItsArrays) {
  std::mt19937 rng(9);
  // A gap between members: the peek's sum is 4 + 2 + 3, the memory 8 + 3.
  const Record gap{"gap", 8, 4, {integer(0, "int32", 1), counted(6, "uint16_uint8", 2)}};
  Bytes image = image_of(gap, {7, 3}, rng, 0xD0);
  const Written w = library_serialize(gap, image.data());
  peeked_record = &gap;
  uint32_t size = 0;
  capture_stdout([&] { size = ctxt_get_deserialized_size(8, w.bytes.data(), record_peek); });
  EXPECT_EQ(size, 11u);
  round_trip(gap, image, 0xD0);

  // A member the peek does not register: the count alone is read, its array
  // still lies behind all 6 bytes of the record.
  const Record alone{"count alone", 6, 0, {counted(4, "uint16_uint32")}};
  image = image_of(alone, {3}, rng, 0);
  const Written a = library_serialize(alone, image.data());
  const Read back = library_deserialize(6, count_only_peek, a.bytes, 0x0F);
  EXPECT_EQ(back.size, 18u);
  EXPECT_TRUE(same_bytes(Bytes(back.memory.begin() + 4, back.memory.end()), Bytes(image.begin() + 4, image.end())));

  // A peek that returns nothing.
  image = two_array_image();
  const Written t = library_serialize(two_array_record(8), image.data());
  capture_stdout([&] { size = ctxt_get_deserialized_size(3, t.bytes.data(), silent_two_array_peek); });
  EXPECT_EQ(size, 17u);
}

// What the test's scratch peek saw of the record it was given.
struct ScratchSeen {
  bool zero = false;
  const void *buf = nullptr;
  uint32_t obj_size = 0;
};
ScratchSeen scratch_seen;
uint32_t scratch_peek(ctxt *c, void *obj) {
  const auto *b = static_cast<const uint8_t *>(obj);
  scratch_seen = {std::all_of(b, b + c->obj_size, [](uint8_t x) { return x == 0; }), c->buf, c->obj_size};
  return int8_ctxt_peek(c, obj);
}

TEST(CtxtCounted, DeserializedSizeRunsThePeekOverAZeroRecord) {
  for (int i = 0; i < 4; ++i) {  // leave dirty blocks of the scratch record's size behind
    void *dirty = std::malloc(40);
    std::memset(dirty, 0xFF, 40);
    std::free(dirty);
  }
  const uint8_t buf[1] = {5};
  EXPECT_EQ(ctxt_get_deserialized_size(40, buf, scratch_peek), 40u);
  EXPECT_TRUE(scratch_seen.zero);
  EXPECT_EQ(scratch_seen.buf, buf);
  EXPECT_EQ(scratch_seen.obj_size, 40u);
}

// A counted array whose element callbacks are not the integer ones (as
// arrays of other values are): it takes its place in the zsa area and in
// memory, moves neither cursor, and the integer array behind it still lies
// where the layout puts it.
// Its count member is a uint32 holding 2, its elements 4 bytes of data.
ctxt *write_foreign(ctxt *c, void *key) {
  auto *data = static_cast<uint8_t *>(c->obj) + c->obj_size;
  store_be(c->buf + ctxt_get_elem_offset(c, key), load_host(static_cast<uint8_t *>(key), 4), 4);
  std::memcpy(c->buf + ctxt_get_elem_offset(c, data), data, 4);
  return c;
}
ctxt *read_foreign(ctxt *c, void *key) {
  auto *data = static_cast<uint8_t *>(c->obj) + c->obj_size;
  store_host(static_cast<uint8_t *>(key), load_be(c->buf + ctxt_get_elem_offset(c, key), 4), 4);
  std::memcpy(data, c->buf + ctxt_get_elem_offset(c, data), 4);
  return c;
}
uint32_t foreign_then_integers(ctxt *c, void *obj) {
  auto *o = static_cast<uint8_t *>(obj);
  ctxt_append_elem(c, o, 4, write_foreign, read_foreign);
  ctxt_elem &e = c->elems[c->nelems - 1];
  e.zsa_count = 2;
  e.zsa_elem_size = 2;
  e.zsa_size = 4;
  const uint32_t pad = zsa_ctxt_serialize_padding(c, o);
  const uint32_t foreign = c->buf == nullptr ? 4 + 4 + pad : 4 + 4;
  return foreign + uint16_uint16_zsa_ctxt_peek(c, o + 4) + int16_ctxt_peek(c, o + 6);
}

TEST(CtxtCounted, ArraysLieWhereTheLayoutPutsThemWhateverLiesBefore) {
  Bytes image(18, 0);
  store_host(&image[0], 2, 4);
  store_host(&image[4], 3, 2);
  store_host(&image[6], 0x0A0B, 2);
  const Bytes foreign = {0xF0, 0xF1, 0xF2, 0xF3};
  std::copy(foreign.begin(), foreign.end(), image.begin() + 8);
  for (uint32_t k = 0; k < 3; ++k) store_host(&image[12 + 2 * k], k + 1, 2);

  auto c = new_context();
  Bytes buf;
  capture_stdout([&] {
    ctxt_serialize_init(c.get(), image.data(), 8);
    buf.assign(foreign_then_integers(c.get(), image.data()), 0);
    ctxt_serialize_bind(c.get(), buf.data());
    ctxt_serialize(c.get());
  });
  EXPECT_EQ(hex_of(buf.data(), buf.size()), "00 00 00 02 00 03 0a 0b f0 f1 f2 f3 00 00 00 00 00 01 00 02 00 03 00 00");
  EXPECT_EQ(c->zsa_cursor, buf.data() + 8 + 8) << "moved past the integer array alone";
  EXPECT_EQ(c->zsa_mem, image.data() + 8 + 6);

  const Read back = library_deserialize(8, foreign_then_integers, buf, 0);
  EXPECT_EQ(back.size, 18u);
  EXPECT_TRUE(same_bytes(back.memory, image));
}

// The byte order of a counted array is swapped for the elements copied,
// the count registered, even when the count member changed since: fewer
// would leave elements in the host's order, more would reach past the
// buffer, which is exactly the peek's size.
TEST(CtxtCounted, SwapsExactlyTheElementsCopied) {
  for (uint16_t changed : {1, 3, 7}) {
    SCOPED_TRACE(changed);
    uint8_t obj[3 + 6];
    store_host(obj, 3, 2);
    obj[2] = 0x66;
    for (uint32_t k = 0; k < 3; ++k) store_host(obj + 3 + 2 * k, 0x0102 * (k + 1), 2);
    auto c = new_context();
    Bytes buf;
    capture_stdout([&] {
      ctxt_serialize_init(c.get(), obj, 3);
      buf.resize(uint16_uint16_zsa_ctxt_peek(c.get(), obj) + int8_ctxt_peek(c.get(), obj + 2));
      store_host(obj, changed, 2);
      ctxt_serialize_bind(c.get(), buf.data());
      ctxt_serialize(c.get());
    });
    Bytes want = hex("00 03 | 66 | 00 00 00 00 00 | 01 02 02 04 03 06 | 00 00");
    store_be(want.data(), changed, 2);
    EXPECT_TRUE(same_bytes(buf, want));
  }
}

// ---------------------------------------------------------------------------
// The sample record abc.

template <uint32_t H>
uint32_t abc_peek(ctxt *c, void *obj) {
  auto *a = static_cast<abc *>(obj);
  return H == 0 ? abc_ctxt_peek(c, a) : H == 4 ? abc_ctxt_peek_tlv16(c, a, 99) : abc_ctxt_peek_tlv32(c, a, 99);
}
template <uint32_t H>
uint32_t abc_vec_peek(ctxt *c, abc *a, int32_t n) {
  return H == 0   ? abc_vec_ctxt_peek(c, a, n)
         : H == 4 ? abc_vec_ctxt_peek_tlv16(c, a, n, 99)
                  : abc_vec_ctxt_peek_tlv32(c, a, n, 99);
}

struct AbcForm {
  uint32_t header;
  ctxt *(*serialize)(ctxt *, abc *);
  ctxt *(*deserialize)(ctxt *, abc *, const void *);
  uint32_t (*size)(const void *);
  ctxt_record_peek peek;
  uint32_t (*vec_peek)(ctxt *, abc *, int32_t);
  const char *bytes;
};
const AbcForm abc_forms[] = {
    {0, abc_ctxt_serialize, abc_ctxt_deserialize, abc_ctxt_get_deserialized_size, abc_peek<0>, abc_vec_peek<0>,
     "00 00 00 09 | 00 02 | 03 | 04"},
    {4, abc_ctxt_serialize_tlv16, abc_ctxt_deserialize_tlv16, abc_ctxt_get_deserialized_size_tlv16, abc_peek<4>,
     abc_vec_peek<4>, "00 00 00 04 00 00 00 09 | 00 01 00 02 00 02 | 00 02 00 01 03 | 00 03 00 01 04"},
    {8, abc_ctxt_serialize_tlv32, abc_ctxt_deserialize_tlv32, abc_ctxt_get_deserialized_size_tlv32, abc_peek<8>,
     abc_vec_peek<8>,
     "00 00 00 00 00 00 00 04 00 00 00 09 | 00 00 00 01 00 00 00 02 00 02 | 00 00 00 02 00 00 00 01 03 |"
     " 00 00 00 03 00 00 00 01 04"},
};

// abc as a test record: the same members with their tags.
Record abc_record(uint32_t header) {
  return {
      "abc", 8, header, {integer(0, "int32", 0), integer(4, "int16", 1), integer(6, "int8", 2), integer(7, "int8", 3)}};
}

TEST(CtxtAbc, ThreeEncodingsByteForByte) {
  for (const AbcForm &f : abc_forms) {
    SCOPED_TRACE(f.header);
    abc a = {9, 2, 3, 4};
    auto c = new_context();
    ctxt *written = nullptr;
    const std::string printed = capture_stdout([&] { written = f.serialize(c.get(), &a); });
    ASSERT_EQ(written, c.get());
    ASSERT_NE(c->buf, nullptr);
    const Bytes out = bytes_at(c->buf, c->push_cursor - c->buf);
    std::free(c->buf);
    EXPECT_TRUE(same_bytes(out, hex(f.bytes)));
    EXPECT_TRUE(same_bytes(model_serialize(abc_record(f.header), reinterpret_cast<uint8_t *>(&a)), out)) << "the model";
    EXPECT_EQ(f.size(out.data()), 8u);
    abc back = {-1, -1, -1, -1};
    EXPECT_EQ(f.deserialize(c.get(), &back, out.data()), c.get());
    EXPECT_EQ(std::memcmp(&back, &a, sizeof a), 0);
    EXPECT_EQ(printed, "") << "abc prints nothing";

    abc extremes = {INT32_MIN, -2, -128, 127};
    round_trip(abc_record(f.header), bytes_at(&extremes, sizeof extremes), 0);
  }
}

TEST(CtxtAbc, PeeksInBothModes) {
  abc two[2] = {};
  const Bytes input(80, 0);
  auto c = new_context();
  for (const AbcForm &f : abc_forms) {
    SCOPED_TRACE(f.header);
    const uint32_t written = 8 + 4 * f.header;
    ctxt_serialize_init(c.get(), two, sizeof two);
    EXPECT_EQ(f.peek(c.get(), two), written);
    EXPECT_EQ(c->nelems, 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(c->elems[i].type, f.header != 0 ? uint32_t(i) : 0u) << "each member its own tag";
    ctxt_serialize_init(c.get(), two, sizeof two);
    EXPECT_EQ(f.vec_peek(c.get(), two, 2), 2 * written);
    EXPECT_EQ(c->nelems, 8);
    EXPECT_EQ(c->elems[4].key, &two[1].int_field);
    for (int32_t n : {0, -1}) {
      ctxt_serialize_init(c.get(), two, sizeof two);
      EXPECT_EQ(f.vec_peek(c.get(), two, n), 0u);
      EXPECT_EQ(c->nelems, 0);
    }
    ctxt_deserialize_init(c.get(), two, sizeof two, input.data());
    EXPECT_EQ(f.peek(c.get(), two), 8u);
    ctxt_deserialize_init(c.get(), two, sizeof two, input.data());
    EXPECT_EQ(f.vec_peek(c.get(), two, 2), 16u);
  }
}

#if ALLOC_HOOK_AVAILABLE

TEST(CtxtAbc, FailedAllocations) {
  using alloc_hook::without_memory;
  abc a = {9, 2, 3, 4};
  auto c = new_context();
  const Bytes input(40, 0);
  for (const AbcForm &f : abc_forms) {
    SCOPED_TRACE(f.header);
    c->buf = reinterpret_cast<unsigned char *>(&a);
    EXPECT_EQ(without_memory([&] { return f.serialize(c.get(), &a); }), nullptr);
    EXPECT_EQ(c->buf, nullptr);
    EXPECT_EQ(without_memory([&] { return f.size(input.data()); }), 0u);
  }
  // Each allocation of the deserialized size and of the check in turn.
  const long live = alloc_hook::live_blocks();
  for (int nth = 1; nth <= 2; ++nth) {
    alloc_hook::fail_nth(nth);
    EXPECT_EQ(ctxt_get_deserialized_size(8, input.data(), abc_peek<0>), 0u) << nth;
    EXPECT_EQ(alloc_hook::live_blocks(), live) << nth;
  }
  // The check's two: its context and its scratch record.
  for (int nth = 1; nth <= 2; ++nth) {
    alloc_hook::fail_nth(nth);
    EXPECT_EQ(ctxt_verify_buffer(8, input.data(), 8, abc_peek<0>), CTXT_VERIFY_NO_MEMORY) << nth;
    EXPECT_EQ(alloc_hook::live_blocks(), live) << nth;
  }
  alloc_hook::reset();
  EXPECT_EQ(ctxt_verify_buffer(8, input.data(), 8, abc_peek<0>), CTXT_VERIFY_OK);
  EXPECT_EQ(alloc_hook::live_blocks(), live) << "the check frees what it allocates";
}

#else

TEST(CtxtAbc, FailedAllocations) { GTEST_SKIP() << "malloc is the sanitizer's here"; }

#endif

// ---------------------------------------------------------------------------
// The check of a buffer from outside.

int foreign_calls;
ctxt *foreign_reader(ctxt *c, void *) {
  ++foreign_calls;
  return c;
}
uint32_t peek_with_foreign_reader(ctxt *c, void *obj) {
  ctxt_append_elem(c, static_cast<uint8_t *>(obj) + 4, 4, nullptr, foreign_reader);
  return int32_ctxt_peek(c, obj) + 4;
}

// An 8-byte record's peek that registers a member 8 bytes past its end,
// where the deserialized size (8) gives no memory.
uint32_t peek_past_the_record(ctxt *c, void *obj) { return int32_ctxt_peek(c, static_cast<uint8_t *>(obj) + 16); }

TEST(CtxtVerify, ReasonsBesidesTheBuffersEnd) {
  const Bytes abc_plain = hex(abc_forms[0].bytes);
  EXPECT_EQ(ctxt_verify_buffer(8, nullptr, 8, abc_peek<0>), CTXT_VERIFY_BAD_ARGUMENT);
  EXPECT_EQ(ctxt_verify_buffer(8, abc_plain.data(), 8, nullptr), CTXT_VERIFY_BAD_ARGUMENT);
  EXPECT_EQ(ctxt_verify_buffer(8, abc_plain.data(), 8, peek_with_foreign_reader), CTXT_VERIFY_FOREIGN_CALLBACK);
  EXPECT_EQ(foreign_calls, 0);
  EXPECT_EQ(ctxt_verify_buffer(8, abc_plain.data(), 8, peek_past_the_record), CTXT_VERIFY_WRITE_PAST_SIZE);
  Bytes longer = abc_plain;
  longer.resize(200, 0x5C);
  EXPECT_EQ(ctxt_verify_buffer(8, longer.data(), longer.size(), abc_peek<0>), CTXT_VERIFY_OK);
  EXPECT_EQ(ctxt_verify_buffer(8, longer.data(), 7, abc_peek<0>), CTXT_VERIFY_READ_PAST_END);
}

// The buffer in a read-only page whose next page cannot be touched: a write
// to it, or a read past its end, ends the test.
TEST(CtxtVerify, NeverWritesTheBufferNorReadsPastIt) {
  const long page = sysconf(_SC_PAGESIZE);
  auto *pages =
      static_cast<uint8_t *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  const Record r = two_array_record(8);
  Bytes image = two_array_image();
  const Bytes bytes = library_serialize(r, image.data()).bytes;
  uint8_t *buf = pages + page - bytes.size();
  std::memcpy(buf, bytes.data(), bytes.size());
  ASSERT_EQ(mprotect(pages, page, PROT_READ), 0);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  peeked_record = &r;
  int whole = -1, cut = -1;
  const std::string printed = capture_stdout([&] {
    whole = ctxt_verify_buffer(3, buf, bytes.size(), record_peek);
    cut = ctxt_verify_buffer(3, buf, bytes.size() - 1, record_peek);
  });
  EXPECT_EQ(whole, CTXT_VERIFY_OK);
  EXPECT_EQ(cut, CTXT_VERIFY_READ_PAST_END);
  EXPECT_EQ(printed, "") << "the peeks' lines stay quiet";
  munmap(pages, 2 * page);
}

// An empty array reads nothing, wherever the layout would place it: the
// six-byte record with a count of 0 needs its 6-byte fixed part alone, not
// the 2 bytes of padding behind it.
TEST(CtxtVerify, EmptyArraysReadNothing) {
  const Record r = six_byte_record(0);
  Bytes image = six_byte_image();
  store_host(&image[4], 0, 2);
  image.resize(6);
  Bytes bytes = library_serialize(r, image.data()).bytes;
  ASSERT_EQ(hex_of(bytes.data(), bytes.size()), "00 00 00 09 00 00 00 00");
  bytes.resize(6);
  peeked_record = &r;
  int verdict = -1;
  capture_stdout([&] { verdict = ctxt_verify_buffer(6, bytes.data(), 6, record_peek); });
  EXPECT_EQ(verdict, CTXT_VERIFY_OK);
  const Read back = library_deserialize(r, bytes, 0x33);  // from exactly 6 bytes
  EXPECT_EQ(back.size, 6u);
  EXPECT_TRUE(same_bytes(back.memory, image));
}

// ---------------------------------------------------------------------------
// Hostile buffers: every truncation and thousands of mutations of sound
// buffers, each checked with ctxt_verify_buffer against the model and, when
// it is accepted, read into memory of exactly the deserialized size from a
// copy of exactly its length (where the sanitizer sees every byte outside).

struct Sound {
  Record record;
  ctxt_record_peek peek;
  Bytes bytes;
};

// int8, a count of 5 int8, uint64, a count of 3 int16, uint16, a negative
// count and a zero count last: 19 bytes, padding 5, arrays of 5 and 6.
Record mixed_record(uint32_t header) {
  return {"mixed record",
          19,
          header,
          {integer(0, "int8", 1), counted(1, "int16_int8", 2), integer(3, "uint64", 3), counted(11, "int32_int16", 4),
           integer(15, "uint16", 5), counted(17, "int8_uint32", 6), counted(18, "uint8_uint16", 7)}};
}

std::vector<Sound> sound_buffers() {
  std::vector<Sound> out;
  std::mt19937 rng(3);
  for (uint32_t h : headers) {
    out.push_back({six_byte_record(h), record_peek, {}});
    out.back().bytes = model_serialize(out.back().record, six_byte_image().data());
    out.push_back({two_array_record(h), record_peek, {}});
    out.back().bytes = model_serialize(out.back().record, two_array_image().data());
    out.push_back({mixed_record(h), record_peek, {}});
    const Bytes mixed = image_of(out.back().record, {0x80, 5, 0x1122334455667788, 3, 0xCAFE, 0xFF, 0}, rng, 0);
    out.back().bytes = model_serialize(out.back().record, mixed.data());
    const abc a = {-7, 0x1234, 'x', 'y'};
    out.push_back({abc_record(h), h == 0 ? abc_peek<0> : h == 4 ? abc_peek<4> : abc_peek<8>, {}});
    out.back().bytes = model_serialize(out.back().record, reinterpret_cast<const uint8_t *>(&a));
  }
  return out;
}

struct Case {
  const Sound *sound;
  Bytes data;  // exactly the len bytes given
  std::string what;
};

// A count field's new bits: small counts that the trailing bytes may hold,
// the count type's edges, anything.
uint64_t mutated_count(const Pair &p, std::mt19937 &rng) {
  const uint64_t ones = p.all_ones();
  switch (rng() % 8) {
    case 0: return 0;
    case 1: return 1 + rng() % 3;
    case 2: return rng() % 48;
    case 3: return ones >> 1;
    case 4: return (ones >> 1) + 1;
    case 5: return ones;
    default: return rng() & ones;
  }
}

std::vector<Case> hostile_cases(const std::vector<Sound> &sounds) {
  std::vector<Case> cases;
  std::mt19937 rng(0xC7A7);
  for (const Sound &s : sounds) {
    const std::string name = s.record.name + ", header " + std::to_string(s.record.header);
    for (size_t len = 0; len <= s.bytes.size(); ++len)
      cases.push_back({&s, Bytes(s.bytes.begin(), s.bytes.begin() + len), name + ", cut to " + std::to_string(len)});
    const Layout fixed = layout_of(s.record, std::vector<int64_t>(s.record.members.size(), 0));
    std::vector<size_t> count_members;
    for (size_t i = 0; i < s.record.members.size(); ++i)
      if (s.record.members[i].pair != nullptr) count_members.push_back(i);
    // abc has no counts: its mutations reach fewer paths.
    const int mutations = count_members.empty() ? 60 : 250;
    for (int m = 0; m < mutations; ++m) {
      Bytes b = s.bytes;
      if (rng() % 2 == 0)
        for (int extra = rng() % 48; extra > 0; --extra) b.push_back(static_cast<uint8_t>(rng()));
      const uint32_t kind = rng() % 3;
      if (kind != 1 && !count_members.empty()) {
        const size_t i = count_members[rng() % count_members.size()];
        const Member &member = s.record.members[i];
        store_be(&b[fixed.offset[i] + s.record.header], mutated_count(*member.pair, rng), member.width());
      }
      if (kind != 0)
        for (int n = 1 + rng() % 3; n > 0; --n) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      if (rng() % 5 == 0) b.resize(rng() % (b.size() + 1));
      cases.push_back({&s, std::move(b), name + ", mutation " + std::to_string(m)});
    }
  }
  return cases;
}

TEST(CtxtVerify, HostileBuffersAreRefusedOrReadSafely) {
  const std::vector<Sound> sounds = sound_buffers();
  const std::vector<Case> cases = hostile_cases(sounds);
  std::vector<int> verdicts(cases.size());
  std::vector<std::string> faults;
  auto fault = [&](const Case &k, const std::string &what) {
    faults.push_back(k.what + " (" + hex_of(k.data.data(), k.data.size()) + "): " + what);
  };

  // Each check over a copy of exactly len bytes, nothing printed, the copy
  // unchanged.
  const std::string printed = capture_stdout([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case &k = cases[i];
      peeked_record = &k.sound->record;
      auto *copy = static_cast<uint8_t *>(std::malloc(k.data.size()));
      if (!k.data.empty()) std::memcpy(copy, k.data.data(), k.data.size());
      verdicts[i] = ctxt_verify_buffer(k.sound->record.obj_size, copy, k.data.size(), k.sound->peek);
      if (!k.data.empty() && std::memcmp(copy, k.data.data(), k.data.size()) != 0)
        fault(k, "the check wrote the buffer");
      std::free(copy);
    }
  });
  EXPECT_EQ(printed, "");

  // The verdicts against the model; every buffer the check or the model
  // accepts is read as a caller would read it.
  capture_stdout([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case &k = cases[i];
      const Record &r = k.sound->record;
      const Reading want = model_deserialize(r, k.data.data(), k.data.size(), 0xB7);
      if (verdicts[i] != want.reason)
        fault(k, "the check gives " + std::to_string(verdicts[i]) + ", the model " + std::to_string(want.reason));
      if (verdicts[i] != CTXT_VERIFY_OK && want.reason != CTXT_VERIFY_OK) continue;
      peeked_record = &r;
      const Read got = library_deserialize(r.obj_size, k.sound->peek, k.data, 0xB7, Lines::quiet);
      if (want.reason == CTXT_VERIFY_OK && (got.size != want.size || got.memory != want.memory))
        fault(k, "read " + std::to_string(got.size) + " bytes " + hex_of(got.memory.data(), got.memory.size()) +
                     ", the model " + std::to_string(want.size) + " bytes " +
                     hex_of(want.memory.data(), want.memory.size()));
    }
  });
  for (size_t i = 0; i < faults.size() && i < 12; ++i) ADD_FAILURE() << faults[i];
  EXPECT_EQ(faults.size(), 0u) << "cases that went wrong, of " << cases.size();
}

}  // namespace
