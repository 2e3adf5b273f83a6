// The record the fuzz harness reads and the seed writer writes: scalar
// members of every width and three counted integer arrays whose counts are
// 1, 2 and 4 bytes wide, one of them signed.  The record is packed, so its
// size (22) is not a multiple of 8 and a record with an array is followed by
// padding in the buffer; members at odd addresses are part of the point.
#pragma once

#include <bitslab/ctxt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz {

struct __attribute__((packed)) Record {
  uint64_t stamp;
  int32_t level;
  uint16_t n_words;  // count of the int32 array
  int8_t flag;
  uint8_t n_bytes;   // count of the uint8 array
  int32_t n_shorts;  // count of the int16 array; negative reads as empty
  int16_t bias;
};

constexpr uint32_t record_size = sizeof(Record);
static_assert(record_size == 22, "the record is packed");

// The three counted arrays, in key order, which is also their order in
// memory behind the record.
struct CountedArray {
  std::size_t count_offset;
  uint32_t elem_size;
};
constexpr CountedArray arrays[] = {
    {offsetof(Record, n_words), 4},
    {offsetof(Record, n_bytes), 1},
    {offsetof(Record, n_shorts), 2},
};
constexpr std::size_t array_count = sizeof arrays / sizeof arrays[0];

// A member's address as the peeks take it: record members may lie at any
// address, so only the byte address is formed.
inline void *at(void *obj, std::size_t offset) { return static_cast<unsigned char *>(obj) + offset; }

// The counts stored in the record at obj, as their members' types, in the
// order of arrays[].
inline std::array<int64_t, array_count> stored_counts(const void *obj) {
  Record r;
  std::memcpy(&r, obj, record_size);
  return {r.n_words, r.n_bytes, r.n_shorts};
}

// The record's members in address order: the library's peek family for
// the member, the member, and its tag in the tlv encodings.
#define FUZZ_RECORD_MEMBERS(X)    \
  X(uint64, stamp, 1)             \
  X(int32, level, 2)              \
  X(uint16_int32_zsa, n_words, 3) \
  X(int8, flag, 4)                \
  X(uint8_uint8_zsa, n_bytes, 5)  \
  X(int32_int16_zsa, n_shorts, 6) \
  X(int16, bias, 7)

using plain_peek = uint32_t (*)(ctxt *, void *);
using tagged_peek = uint32_t (*)(ctxt *, void *, uint32_t);

// One member's peek in the encoding of H header bytes: 0 (none), 4 (tlv16)
// or 8 (tlv32).
template <uint32_t H>
uint32_t peek_member(plain_peek none, tagged_peek tlv16, tagged_peek tlv32, ctxt *c, void *key, uint32_t tag) {
  if constexpr (H == 0)
    return none(c, key);
  else if constexpr (H == 4)
    return tlv16(c, key, tag);
  else
    return tlv32(c, key, tag);
}

// The record's peek: one statement a member, so that they register in
// address order (the operands of a sum may be evaluated in any order, and a
// counted array's count is read where the members before it end).
template <uint32_t H>
uint32_t peek(ctxt *c, void *obj) {
  uint32_t total = 0;
#define FUZZ_PEEK_MEMBER(P, member, tag)                                              \
  total += peek_member<H>(P##_ctxt_peek, P##_ctxt_peek_tlv16, P##_ctxt_peek_tlv32, c, \
                          at(obj, offsetof(Record, member)), tag);
  FUZZ_RECORD_MEMBERS(FUZZ_PEEK_MEMBER)
#undef FUZZ_PEEK_MEMBER
  return total;
}

struct Encoding {
  const char *name;
  ctxt_record_peek peek;
};
constexpr Encoding encodings[] = {{"none", peek<0>}, {"tlv16", peek<4>}, {"tlv32", peek<8>}};

// Serializes the record of obj_size bytes at obj (its arrays right behind
// it) with the library's own writer: the new buffer, zero-filled before the
// walk, and its size, or nullptr.  The caller frees it.
inline unsigned char *serialize(ctxt *c, void *obj, ctxt_record_peek p, uint32_t *size,
                                uint32_t obj_size = record_size) {
  ctxt_serialize_init(c, obj, obj_size);
  *size = p(c, obj);
  auto *buf = static_cast<unsigned char *>(std::calloc(1, *size));
  if (buf == nullptr) return nullptr;
  ctxt_serialize_bind(c, buf);
  ctxt_serialize(c);
  return buf;
}

}  // namespace fuzz
