// Sparse values as elements of a serialization context: the peeks of one
// value and of a fixed array of them, the element writer and reader, the
// reader of the run of values of a counted array, the size of a lone
// value's image and the read of one; and the readers' exported pieces (the
// read-only value over an image, the push-area part of an image, the
// subtraction of absent sub-bitmaps from a size).
//
// Every read of an image goes through check_image first, or, in a walk after
// a dry read, went through it there; in deserialize mode under a check
// nothing is written, the destination's bytes are only measured against
// the memory allowed.
#include "sparse/image.hpp"

using namespace bitslab;
using namespace bitslab::sparse;
using namespace bitslab::sparse::image;

namespace {

using bound::saturated;

// The image in c's buffer of the element at key, behind its header.
Source element_image(ctxt *c, void *key) {
  const u64 at = u64{ctxt_get_elem_offset(c, key)} + ctxt_get_elem_tlv_size(c, key);
  return Source{c, c->buf, at};
}

// Registers value with header size h and returns its size in c's mode: in
// serialize mode the bytes it adds to the buffer, in deserialize mode the
// size of its image there, 0 (the context marked) for an image no writer
// produces.  Either counts toward the record's total what the image takes
// beyond its fixed piece (in serialize mode its whole share); a value
// registered again with a push-area part is refused when it is written
// (bound::count_images_written).
BITSLAB_SPARSE_SHARED u32 peek_value(ctxt *c, void *value, u32 h, u32 type, ctxt_callback ser, ctxt_callback deser,
                                     const TypeInfo &t) {
  if (c == nullptr || value == nullptr) std::abort();
  const u32 V = t.value_bytes();
  bound::append_elem(c, value, V, ser, deser, h, type);
  ctxt_elem *e = bound::last_registered(c);
  if (c->buf == nullptr) {
    const u64 image = serialized_bytes(t, copies_of(value, t));
    bound::count_images_written(c, e, image + h, image > V, CTXT_VERIFY_IMAGE_REFUSED);
    return saturated(image + h);
  }
  if (bound::is_refused(c)) return 0;  // a refused record is read no further
  const Checked k = check_image(element_image(c, value), t);
  if (!k.sound) {
    bound::mark_refused(c, e, CTXT_VERIFY_IMAGE_REFUSED);
    return 0;
  }
  if (!bound::count_total(c, e, k.size(t) - V, CTXT_VERIFY_IMAGE_REFUSED)) return 0;
  return saturated(k.size(t));
}

// n values from arr, V bytes apart, each registered and sized as above;
// the sum is taken wide and saturates.
BITSLAB_SPARSE_SHARED u32 peek_values(ctxt *c, void *arr, int32_t n, u32 h, u32 type, ctxt_callback ser,
                                      ctxt_callback deser, const TypeInfo &t) {
  u64 total = 0;
  for (int32_t i = 0; i < n; ++i)
    total += peek_value(c, static_cast<u8 *>(arr) + u64{t.value_bytes()} * static_cast<u32>(i), h, type, ser, deser, t);
  return saturated(total);
}

BITSLAB_SPARSE_SHARED ctxt *serialize_element(ctxt *c, void *key, const TypeInfo &t) {
  if (c == nullptr || key == nullptr) return nullptr;
  write_serialized(c, key, t);
  return c;
}

// Reads the image of src into dst: false when it is refused (dst then holds
// the image's first part, when it can be read, and the sentinel) or when
// memory runs out (dst then holds the first part and the sentinel).  An
// image the walk's dry read checked is not checked again.
bool read_value(void *dst, const Source &src, const TypeInfo &t) {
  if (const bound::CheckedWalk *w = bound::checked_walk_of(src.c)) return read_checked(dst, src, t, w->notes);
  const Checked k = check_read(src, t);
  if (k.sound) return read_into(dst, src, k, t);
  leave_first_part(dst, src, t);
  return false;
}

BITSLAB_SPARSE_SHARED ctxt *deserialize_element(ctxt *c, void *key, const TypeInfo &t) {
  if (key == nullptr || c == nullptr || c->buf == nullptr) return nullptr;
  if (c->nelems == 0) std::abort();
  const Source src = element_image(c, key);
  if (bound::check_of(c) == nullptr) return read_value(key, src, t) ? c : nullptr;
  // Under a check nothing is written: the image is checked, and the value's
  // place measured against the memory allowed.
  const bool readable = check_read(src, t).sound;
  return bound::fits_memory(c, bound::address(key), t.value_bytes()) && readable ? c : nullptr;
}

// The values of a counted array (bound::read_T_values): each read as
// deserialize_element reads it, its image found by its place in the run
// rather than by a lookup of its address.  Under a check the caller has
// bounded the run's fixed pieces and their memory as one stretch, so each
// image needs only its own check, and one without a push-area part (its
// word the sentinel: sound wherever it lies) not even that; outside a check
// such an image's fixed piece is the value.
BITSLAB_SPARSE_SHARED i64 read_values(ctxt *c, void *first, u64 at, i64 n, const TypeInfo &t) {
  const u32 V = t.value_bytes();
  const bool checking = bound::check_of(c) != nullptr;
  for (i64 i = 0; i < n; ++i) {
    const u64 from = u64{V} * static_cast<u64>(i);
    void *v = reinterpret_cast<void *>(bound::address(first) + static_cast<std::uintptr_t>(from));
    if (v == nullptr) return i;  // as the element reader refuses a null key
    const Source src{c, c->buf, at + from};
    if (load_be32(src.bytes()) == t.sentinel()) {
      if (!checking) read_first_part(v, src.bytes(), t);
      continue;
    }
    if (!(checking ? check_read(src, t).sound : read_value(v, src, t))) return i;
  }
  return n;
}

BITSLAB_SPARSE_SHARED u32 size_if_serialized(void *value, const TypeInfo &t) {
  if (value == nullptr) std::abort();
  return saturated(serialized_bytes(t, copies_of(value, t)));
}

BITSLAB_SPARSE_SHARED void *deserialize_to(const void *buf, void *dst, const TypeInfo &t) {
  if (buf == nullptr) return nullptr;
  if (dst == nullptr) std::abort();
  return read_value(dst, Source{nullptr, static_cast<const u8 *>(buf), 0}, t) ? dst : nullptr;
}

// The exported read-only value: under a check of c its reads keep to c's
// buffer, otherwise the image is the caller's trust.
BITSLAB_SPARSE_SHARED void *swizzle_image(ctxt *c, const void *image, const TypeInfo &t) {
  if (image == nullptr) return nullptr;
  const auto *p = static_cast<const u8 *>(image);
  Source src{nullptr, p, 0};
  if (bound::Check *k = bound::check_of(c)) {
    const u64 at = bound::offset_in_buffer(c, p);
    if (k->len != bound::unbounded && at > k->len) {
      bound::refuse(k, CTXT_VERIFY_READ_PAST_END);
      return nullptr;
    }
    src = Source{c, c->buf, at};
  }
  const Checked k = check_image(src, t);
  return k.sound ? swizzle(src, k, t) : nullptr;
}

const void *push_area_part(const void *image, const TypeInfo &t) {
  if (image == nullptr) return nullptr;
  const u32 word = load_be32(image);
  return word == t.sentinel() ? nullptr : static_cast<const u8 *>(image) + word;
}

BITSLAB_SPARSE_SHARED void subtract_subbmp_size(const sparse_second_part *header, uint32_t *size, const TypeInfo &t) {
  if (header == nullptr || size == nullptr) std::abort();
  const Index ix = index_of(reinterpret_cast<u8 *>(const_cast<sparse_second_part *>(header)), t);
  if (!ix.usable()) std::abort();
  *size -= static_cast<u32>(u64{subbmp_bytes} * absent_or_empty_from(ix, t.first_part_subbmps()));
}

}  // namespace

#define BITSLAB_SPARSE_ELEMENT(T, ...)                                                                            \
  ctxt *T##_ctxt_serialize(ctxt *c, void *key) { return serialize_element(c, key, types::T); }                    \
  ctxt *T##_ctxt_deserialize(ctxt *c, void *key) { return deserialize_element(c, key, types::T); }                \
  uint32_t T##_ctxt_peek(ctxt *c, T *v) {                                                                         \
    return peek_value(c, v, 0, 0, T##_ctxt_serialize, T##_ctxt_deserialize, types::T);                            \
  }                                                                                                               \
  uint32_t T##_ctxt_peek_tlv16(ctxt *c, T *v, uint32_t type) {                                                    \
    return peek_value(c, v, 4, type, T##_ctxt_serialize, T##_ctxt_deserialize, types::T);                         \
  }                                                                                                               \
  uint32_t T##_ctxt_peek_tlv32(ctxt *c, T *v, uint32_t type) {                                                    \
    return peek_value(c, v, 8, type, T##_ctxt_serialize, T##_ctxt_deserialize, types::T);                         \
  }                                                                                                               \
  uint32_t T##_get_size_if_serialized(uint32_t, T *v) { return size_if_serialized(v, types::T); }                 \
  T *T##_deserialize_to(const void *buf, T *dst) { return static_cast<T *>(deserialize_to(buf, dst, types::T)); } \
  T *T##_swizzle(ctxt *c, const void *image) { return static_cast<T *>(swizzle_image(c, image, types::T)); }      \
  const void *T##_expand_ntohl(const void *image) { return push_area_part(image, types::T); }                     \
  const void *T##_get_this_subbmp_serialized(const void *, int, int *) { return nullptr; }                        \
  void T##_subtract_subbmp_size(const sparse_second_part *h, uint32_t *size) {                                    \
    subtract_subbmp_size(h, size, types::T);                                                                      \
  }                                                                                                               \
  uint32_t T##_vec_ctxt_peek(ctxt *c, T *arr, int32_t n) {                                                        \
    return peek_values(c, arr, n, 0, 0, T##_ctxt_serialize, T##_ctxt_deserialize, types::T);                      \
  }                                                                                                               \
  uint32_t T##_vec_ctxt_peek_tlv16(ctxt *c, T *arr, int32_t n, uint32_t type) {                                   \
    return peek_values(c, arr, n, 4, type, T##_ctxt_serialize, T##_ctxt_deserialize, types::T);                   \
  }                                                                                                               \
  uint32_t T##_vec_ctxt_peek_tlv32(ctxt *c, T *arr, int32_t n, uint32_t type) {                                   \
    return peek_values(c, arr, n, 8, type, T##_ctxt_serialize, T##_ctxt_deserialize, types::T);                   \
  }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_ELEMENT)
}

#define BITSLAB_SPARSE_READ_VALUES(T, ...) \
  i64 bitslab::bound::read_##T##_values(ctxt *c, void *first, u64 at, i64 n) { return read_values(c, first, at, n, types::T); }
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_READ_VALUES)
#undef BITSLAB_SPARSE_READ_VALUES
