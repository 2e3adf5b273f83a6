// The flat image: one block in host order that is itself a value of its
// type, its one-level header and table inside the block, the table holding
// the addresses of the block's own first-part slices and of its copies of
// the value's non-empty sub-bitmaps; and the byte copy of such a block.
//
// Both operations size the block by the flat rule (flat_bytes) and need no
// context.
#include "sparse/image.hpp"

using namespace bitslab;
using namespace bitslab::sparse;
using namespace bitslab::sparse::image;

namespace {

BITSLAB_SPARSE_SHARED void *flat_serialize(void *v, const TypeInfo &t) {
  if (v == nullptr) return nullptr;
  const u32 copies = copies_of(v, t);
  const u64 size = flat_bytes(t, copies);
  auto *b = static_cast<u8 *>(std::malloc(size));
  if (b == nullptr) return nullptr;
  const u32 V = t.value_bytes();
  std::memcpy(b, v, V);
  if (copies == 0) {
    set_offset_word(b, t.sentinel());
    return b;
  }
  // The header follows the first part, V bytes from the block's start.
  set_offset_word(b, V);
  // Every second part of a value holds 512, F and N in its first words.
  const Index flat = put_flat_index(b + V, t, first_part(b));
  const u32 K = t.first_part_subbmps(), S = t.slot_count();
  u8 *copy = b + V + header_bytes(flat.l1);
  view_of(v, t).ix.each_present(K, S, [&](u32 s, const u8 *sub, u8 *) {
    if (!subbmp_is_zero(sub)) {
      std::memcpy(copy, sub, subbmp_bytes);
      store_ptr(flat.top_entry(s), copy);
      copy += subbmp_bytes;
    }
    return true;
  });
  return b;
}

// A byte copy of a flat block, sized by its own header and table.  A block
// whose offset word leads elsewhere than to its own header, at V, has been
// given a second part of its own since it was made (a search gives a plain
// value without an index an empty one; a bit set beyond the first part
// makes one): a byte copy would keep a distance measured from the block.
// It is copied as the value it now is instead, into a flat block made
// afresh, in the short form when it holds no bit beyond its first part.
BITSLAB_SPARSE_SHARED void *flat_copy(const void *image, const TypeInfo &t) {
  if (image == nullptr) std::abort();
  if (has_second_part(image, t) && offset_word(image) != t.value_bytes())
    return flat_serialize(const_cast<void *>(image), t);
  const u32 copies = has_second_part(image, t) ? copies_of(const_cast<void *>(image), t) : 0;
  const u64 size = flat_bytes(t, copies);
  void *b = std::malloc(size);
  if (b != nullptr) std::memcpy(b, image, size);
  return b;
}

}  // namespace

#define BITSLAB_SPARSE_FLAT_IMAGE(T, ...)                                          \
  T *T##_serialize(T *v) { return static_cast<T *>(flat_serialize(v, types::T)); } \
  T *T##_deserialize(const T *image) { return static_cast<T *>(flat_copy(image, types::T)); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_FLAT_IMAGE)
}
