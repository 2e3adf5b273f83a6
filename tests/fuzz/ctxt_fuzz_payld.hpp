// The third record the fuzz harness reads and the seed writer writes: the
// sample record payld, an abc and two counted arrays of sparse1024 values
// behind it in memory.
#pragma once

#include <bitslab/bitslab.h>

#include <cstdint>
#include <cstdlib>

namespace fuzz {

struct PayldEncoding {
  const char *name;
  ctxt_record_peek peek;
  uint32_t (*deserialized_size)(const void *buf);
  ctxt *(*serialize)(ctxt *c, payld *obj);
  ctxt *(*deserialize)(ctxt *c, payld *obj, const void *buf);
};

inline uint32_t payld_peek_plain(ctxt *c, void *obj) { return payld_ctxt_peek(c, static_cast<payld *>(obj)); }
inline uint32_t payld_peek_tlv16(ctxt *c, void *obj) { return payld_ctxt_peek_tlv16(c, static_cast<payld *>(obj), 0); }
inline uint32_t payld_peek_tlv32(ctxt *c, void *obj) { return payld_ctxt_peek_tlv32(c, static_cast<payld *>(obj), 0); }

constexpr PayldEncoding payld_encodings[] = {
    {"none", payld_peek_plain, payld_ctxt_get_deserialized_size, payld_ctxt_serialize, payld_ctxt_deserialize},
    {"tlv16", payld_peek_tlv16, payld_ctxt_get_deserialized_size_tlv16, payld_ctxt_serialize_tlv16,
     payld_ctxt_deserialize_tlv16},
    {"tlv32", payld_peek_tlv32, payld_ctxt_get_deserialized_size_tlv32, payld_ctxt_serialize_tlv32,
     payld_ctxt_deserialize_tlv32}};

// The values behind a payld: a negative count is an empty array.
inline int32_t payld_values(const payld *p) {
  return (p->bmp_count1 > 0 ? p->bmp_count1 : 0) + (p->bmp_count2 > 0 ? p->bmp_count2 : 0);
}
inline sparse1024 *payld_value(payld *p, int32_t i) { return reinterpret_cast<sparse1024 *>(p + 1) + i; }

// Gives back the second parts that a read gave the values; payld_delete
// leaves them to the caller.
inline void release_payld_values(payld *p) {
  for (int32_t i = 0; i < payld_values(p); ++i) sparse1024_delete_second_part(payld_value(p, i));
}

}  // namespace fuzz
