// Counted arrays of sparse values: the registration of the count member,
// the peeks and the sizer, where the values and their images lie, the
// codecs that write and read the count and each value, and the table of
// the library's own readers of sparse values.
//
// The values lie behind the record in memory and in the zsa area, placed by
// key like every counted array (integer arrays before or after them
// included); each value is written and read by its type's own element codec,
// which places it by its address, or, where the walk's position places the
// array, read with the others by its type's reader of a run of values.  The
// walks run over the count that the
// peek registered and checked, never over one read again; under a check a
// count the walk reads otherwise is noted.  A read of an array fails at the
// first value that cannot be read, and gives back what it gave the values
// before it.
#include <cstdlib>

#include "ctxt/context.hpp"

namespace bitslab::ctx {

namespace {

// What differs between the thirty types: its element codecs, the size of
// its image, the read of a run of its values, and what a counted array's
// reader of its values needs (the bytes of a value among them) to leave
// them plain.
struct SparseKind {
  ctxt_callback write, read;
  uint32_t (*image_size)(void *value);
  i64 (*read_values)(ctxt *c, void *first, u64 at, i64 n);
  SparseReader reader;

  constexpr u32 value_bytes() const { return reader.value_bytes; }
};

i32 append(ctxt *c, void *key, u32 width, u32 tlv_size, u32 type, ctxt_callback ser, ctxt_callback deser,
           const SparseKind &k) {
  return static_cast<i32>(register_count(c, CountMember{key, width, true, k.value_bytes(), tlv_size, type, ser, deser}));
}

// The images of count values from first; none for a count below 1.
u64 images_size(u8 *first, i64 count, const SparseKind &k) {
  u64 total = 0;
  for (i64 i = 0; i < count; ++i) total += k.image_size(first + static_cast<u64>(i) * k.value_bytes());
  return total;
}

// The array's zsa padding: 4 for an odd count, as every V is 4 more than a
// multiple of 8.
u64 array_padding(i64 count, const SparseKind &k) {
  const u64 bytes = count < 1 ? 0 : static_cast<u64>(count) * k.value_bytes();
  return bytes % 8 != 0 ? 8 - bytes % 8 : 0;
}

// count values from first, and the array's zsa padding.
u64 array_size(u8 *first, i64 count, const SparseKind &k) {
  return images_size(first, count, k) + array_padding(count, k);
}

// In serialize mode the share counts toward the record's total; an array
// registered again whose values have push-area parts is refused, as a
// value registered twice is (bound::count_images_written).
BITSLAB_SHARED u32 peek(ctxt *c, void *key, u32 width, u32 tlv_size, u32 type, ctxt_callback ser, ctxt_callback deser,
                        const SparseKind &k) {
  const i64 count = append(c, key, width, tlv_size, type, ser, deser, k);
  ctxt_elem *e = last_registered(c);
  ctxt_serialize_zsa_padding(c, key);
  const u32 p = ctxt_serialize_padding_sizeof(c, key);
  if (!serializing(c)) return saturated(static_cast<u64>(count) * k.value_bytes() + width);
  const u64 images = images_size(static_cast<u8 *>(in_memory(c, array_offset(c, key))), count, k);
  // padding_sizeof lies once in the buffer, before the first array.
  const bool first = c->first_zsa == key && !registered_before(*e);
  const u64 share = images + array_padding(count, k) + width + tlv_size + (first ? p : 0);
  const bool pushed = images > static_cast<u64>(count) * k.value_bytes();
  bound::count_images_written(c, e, share, pushed, CTXT_VERIFY_COUNT_REFUSED);
  return saturated(share);
}

BITSLAB_SHARED ctxt *write(ctxt *c, void *key, u32 width, const SparseKind &k) {
  const ctxt_elem *e = write_count(c, key, width);
  if (e == nullptr) return nullptr;
  const u64 first = array_offset(c, key);
  for (i32 i = 0; i < e->zsa_count; ++i) k.write(c, in_memory(c, first + u64{k.value_bytes()} * static_cast<u32>(i)));
  pass_array(c, *e);
  return c;
}

// The values of the array e counted at key, from `first` in the record's
// memory, read one after another: how many were read before the first that
// failed.  Where the walk's position places the array, its images lie back
// to back from the array's place and are read as one run; otherwise each
// value's reader finds its image by its address.
i64 values_read(ctxt *c, void *key, u64 first, const ctxt_elem &e, const SparseKind &k) {
  if (position_of(c, key) != nullptr) return k.read_values(c, in_memory(c, first), array_in_buffer(c, key), e.zsa_count);
  for (i32 i = 0; i < e.zsa_count; ++i)
    if (k.read(c, in_memory(c, first + u64{k.value_bytes()} * static_cast<u32>(i))) == nullptr) return i;
  return e.zsa_count;
}

BITSLAB_SHARED ctxt *read(ctxt *c, void *key, u32 width, const SparseKind &k) {
  const ctxt_elem *e = read_count(c, key, width, true);
  if (e == nullptr) return nullptr;
  const u64 first = array_offset(c, key), bytes = registered_bytes(*e);
  // Under a check the fixed pieces are bounded as one stretch first, so
  // that the check costs what the buffer holds, not what its count claims,
  // and no value's address is formed outside the memory allowed.
  if (check_of(c) != nullptr &&
      (!fits_memory(c, address(in_memory(c, first)), bytes) || !may_read(c, array_in_buffer(c, key), bytes)))
    return nullptr;
  const i64 read = values_read(c, key, first, *e, k);
  if (read < e->zsa_count) {
    leave_plain(c, first, read + 1, e->zsa_count, k.reader);
    return nullptr;
  }
  pass_array(c, *e);
  return c;
}

u8 *first_image(const ctxt *c, const void *key) { return buffer_at(c, array_in_buffer(c, key)); }

// A counted array's reader; the table below adds each type's reader of one
// value.
#define BITSLAB_CTXT_SPARSE_KIND(T, N, F, ...)                                                                    \
  void release_##T(void *v) { T##_delete_second_part(static_cast<T *>(v)); }                                      \
  constexpr SparseKind kind_of_##T{T##_ctxt_serialize, T##_ctxt_deserialize,                                      \
                               [](void *v) { return T##_get_size_if_serialized(0, static_cast<T *>(v)); },        \
                               bound::read_##T##_values, SparseReader{nullptr, true, sizeof(T), (F) / 8, release_##T}};
BITSLAB_SPARSE_TYPES(BITSLAB_CTXT_SPARSE_KIND)
#undef BITSLAB_CTXT_SPARSE_KIND

}  // namespace

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

#define BITSLAB_CTXT_SPARSE_COUNTED(P, W, T)                                                                           \
  int32_t P##_##T##_zsa_ctxt_append(ctxt *c, void *key, ctxt_callback ser, ctxt_callback deser) {                      \
    return append(c, key, W, 0, 0, ser, deser, kind_of_##T);                                                           \
  }                                                                                                                    \
  int32_t P##_##T##_zsa_ctxt_append_tlv16(ctxt *c, void *key, ctxt_callback ser, ctxt_callback deser, uint32_t type) { \
    return append(c, key, W, 4, type, ser, deser, kind_of_##T);                                                        \
  }                                                                                                                    \
  int32_t P##_##T##_zsa_ctxt_append_tlv32(ctxt *c, void *key, ctxt_callback ser, ctxt_callback deser, uint32_t type) { \
    return append(c, key, W, 8, type, ser, deser, kind_of_##T);                                                        \
  }                                                                                                                    \
  ctxt *P##_##T##_zsa_ctxt_serialize(ctxt *c, void *key) { return write(c, key, W, kind_of_##T); }                     \
  ctxt *P##_##T##_zsa_ctxt_deserialize(ctxt *c, void *key) { return read(c, key, W, kind_of_##T); }                    \
  uint32_t P##_##T##_zsa_ctxt_peek(ctxt *c, void *key) {                                                               \
    return peek(c, key, W, 0, 0, P##_##T##_zsa_ctxt_serialize, P##_##T##_zsa_ctxt_deserialize, kind_of_##T);           \
  }                                                                                                                    \
  uint32_t P##_##T##_zsa_ctxt_peek_tlv16(ctxt *c, void *key, uint32_t type) {                                          \
    return peek(c, key, W, 4, type, P##_##T##_zsa_ctxt_serialize, P##_##T##_zsa_ctxt_deserialize, kind_of_##T);        \
  }                                                                                                                    \
  uint32_t P##_##T##_zsa_ctxt_peek_tlv32(ctxt *c, void *key, uint32_t type) {                                          \
    return peek(c, key, W, 8, type, P##_##T##_zsa_ctxt_serialize, P##_##T##_zsa_ctxt_deserialize, kind_of_##T);        \
  }

#define BITSLAB_CTXT_SPARSE_ARRAYS(T, ...)                                                                           \
  BITSLAB_CTXT_SPARSE_COUNTED(int, 4, T)                                                                             \
  BITSLAB_CTXT_SPARSE_COUNTED(int8, 1, T)                                                                            \
  uint32_t T##_zsa_ctxt_get_size(ctxt *, T *first, int32_t count) {                                                  \
    return saturated(array_size(reinterpret_cast<u8 *>(first), count, kind_of_##T));                                 \
  }                                                                                                                  \
  T *T##_zsa_ctxt_serialize_get_first_elem(ctxt *c, void *key) {                                                   \
    return static_cast<T *>(in_memory(c, array_offset(c, key)));                                                     \
  }                                                                                                                  \
  unsigned char *T##_zsa_ctxt_deserialize_get_first_elem(ctxt *c, void *key) { return first_image(c, key); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_CTXT_SPARSE_ARRAYS)
}

namespace bitslab::ctx {

u32 peek_sparse1024_array(ctxt *c, void *key, u32 tlv_size, u32 type) {
  return peek(c, key, 4, tlv_size, type, int_sparse1024_zsa_ctxt_serialize, int_sparse1024_zsa_ctxt_deserialize,
              kind_of_sparse1024);
}

namespace {

constexpr SparseReader reading(const SparseKind &k, ctxt_callback f, bool counted) {
  SparseReader r = k.reader;
  r.read = f;
  r.counted = counted;
  return r;
}

// Each type's readers: of one value, and of a counted array with either
// count.
#define BITSLAB_CTXT_SPARSE_READERS(T, ...)                                                           \
  reading(kind_of_##T, T##_ctxt_deserialize, false), reading(kind_of_##T, int_##T##_zsa_ctxt_deserialize, true), \
      reading(kind_of_##T, int8_##T##_zsa_ctxt_deserialize, true),
constexpr SparseReader sparse_readers[] = {BITSLAB_SPARSE_TYPES(BITSLAB_CTXT_SPARSE_READERS)};
#undef BITSLAB_CTXT_SPARSE_READERS

}  // namespace

const SparseReader *sparse_reader_of(ctxt_callback f) {
  for (const SparseReader &r : sparse_readers)
    if (r.read == f) return &r;
  return nullptr;
}

}  // namespace bitslab::ctx
