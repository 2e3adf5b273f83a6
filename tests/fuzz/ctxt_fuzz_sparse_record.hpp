// The second record the fuzz harness reads and the seed writer writes:
// integer members around three specialised sparse values, one of each
// shape a reader meets.  sparse1024t512 has one index level and a first
// part of one slice; sparse1048576t32768 has two levels in memory and a
// first part that spans eight second-level tables, read from the image's
// one flat level; sparse2048t2048 is dense_only, its image the fixed piece
// alone.  Packed, so that the values lie at odd addresses.
#pragma once

#include <bitslab/bitslab.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz {

struct __attribute__((packed)) SparseRecord {
  uint16_t id;
  sparse1024t512 small;
  int32_t level;
  sparse1048576t32768 large;
  uint8_t flag;
  sparse2048t2048 dense;
};

constexpr uint32_t sparse_record_size = sizeof(SparseRecord);
static_assert(sparse_record_size == 2 + 68 + 4 + 4100 + 1 + 260, "the record is packed");

inline unsigned char *member(void *obj, std::size_t offset) { return static_cast<unsigned char *>(obj) + offset; }
inline sparse1024t512 *small_of(void *obj) {
  return reinterpret_cast<sparse1024t512 *>(member(obj, offsetof(SparseRecord, small)));
}
inline sparse1048576t32768 *large_of(void *obj) {
  return reinterpret_cast<sparse1048576t32768 *>(member(obj, offsetof(SparseRecord, large)));
}
inline sparse2048t2048 *dense_of(void *obj) {
  return reinterpret_cast<sparse2048t2048 *>(member(obj, offsetof(SparseRecord, dense)));
}

// The record's peek in the encoding of H header bytes, one member a
// statement so that they register in address order.
template <uint32_t H>
uint32_t sparse_peek(ctxt *c, void *obj) {
  uint32_t n = 0;
  void *id = member(obj, offsetof(SparseRecord, id)), *level = member(obj, offsetof(SparseRecord, level));
  void *flag = member(obj, offsetof(SparseRecord, flag));
  if constexpr (H == 0) {
    n += uint16_ctxt_peek(c, id);
    n += sparse1024t512_ctxt_peek(c, small_of(obj));
    n += int32_ctxt_peek(c, level);
    n += sparse1048576t32768_ctxt_peek(c, large_of(obj));
    n += uint8_ctxt_peek(c, flag);
    n += sparse2048t2048_ctxt_peek(c, dense_of(obj));
  } else if constexpr (H == 4) {
    n += uint16_ctxt_peek_tlv16(c, id, 1);
    n += sparse1024t512_ctxt_peek_tlv16(c, small_of(obj), 2);
    n += int32_ctxt_peek_tlv16(c, level, 3);
    n += sparse1048576t32768_ctxt_peek_tlv16(c, large_of(obj), 4);
    n += uint8_ctxt_peek_tlv16(c, flag, 5);
    n += sparse2048t2048_ctxt_peek_tlv16(c, dense_of(obj), 6);
  } else {
    n += uint16_ctxt_peek_tlv32(c, id, 1);
    n += sparse1024t512_ctxt_peek_tlv32(c, small_of(obj), 2);
    n += int32_ctxt_peek_tlv32(c, level, 3);
    n += sparse1048576t32768_ctxt_peek_tlv32(c, large_of(obj), 4);
    n += uint8_ctxt_peek_tlv32(c, flag, 5);
    n += sparse2048t2048_ctxt_peek_tlv32(c, dense_of(obj), 6);
  }
  return n;
}

struct SparseEncoding {
  const char *name;
  ctxt_record_peek peek;
};
constexpr SparseEncoding sparse_encodings[] = {
    {"none", sparse_peek<0>}, {"tlv16", sparse_peek<4>}, {"tlv32", sparse_peek<8>}};

// Gives back the second parts that a read gave the record's values; the
// record's storage stays the caller's.
inline void release_values(void *obj) {
  sparse1024t512_delete_second_part(small_of(obj));
  sparse1048576t32768_delete_second_part(large_of(obj));
}

// Whether two records hold the same integers and the same bits.
inline bool same_record(void *a, void *b) {
  constexpr std::size_t id = offsetof(SparseRecord, id), level = offsetof(SparseRecord, level),
                        flag = offsetof(SparseRecord, flag);
  return std::memcmp(member(a, id), member(b, id), 2) == 0 && std::memcmp(member(a, level), member(b, level), 4) == 0 &&
         *member(a, flag) == *member(b, flag) && sparse1024t512_equal(small_of(a), small_of(b)) &&
         sparse1048576t32768_equal(large_of(a), large_of(b)) && sparse2048t2048_equal(dense_of(a), dense_of(b));
}

}  // namespace fuzz
