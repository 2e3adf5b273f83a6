// The byte images of the specialised sparse family: what the writer, the
// readers, the sizers and the flat image share.
//
// Two images, one rule for what they hold beyond the first part: the copies
// of the E sub-bitmaps from slot K = F/512 on that hold a set bit, in
// ascending slot order, behind one flat level of S = N/512 table entries.
//   - The serialized image lies in a context's buffer: big-endian integers,
//     buffer offsets in its table (4 bytes each on every target).
//   - The flat image is a value of its type in one block: host order, native
//     pointers in its table (sizeof(void *) each).
// Every sizer of either counts E by that one rule (copies_of), so a buffer
// or block sized beforehand holds exactly what is written into it.
//
// An image from outside is read through one check (check_image), shared by
// every reader and, under its bound, by ctxt_verify_buffer: a sound image is
// one the writer could have written, and every byte that reading it takes
// lies inside the bound.
#pragma once

#include "core/bound.hpp"
#include "sparse/sparse.hpp"

namespace bitslab::sparse::image {

// Bytes of the header and table that the push-area part of a serialized
// image holds for one value of t.
constexpr u64 pushed_index_bytes(const TypeInfo &t) { return 16 + u64{4} * t.slot_count(); }

// The serialized image's size for E copies: the fixed piece alone when
// there are none.
constexpr u64 serialized_bytes(const TypeInfo &t, u32 copies) {
  return copies == 0 ? t.value_bytes() : t.value_bytes() + pushed_index_bytes(t) + u64{subbmp_bytes} * copies;
}

// The flat image's size for E copies: its table holds native pointers.
constexpr u64 flat_bytes(const TypeInfo &t, u32 copies) {
  return copies == 0 ? t.value_bytes()
                     : t.value_bytes() + header_bytes(slot_index_bits(t.N)) + u64{subbmp_bytes} * copies;
}

// The slots from `from` to the index's end that are absent or all zero; an
// absent second-level table counts all its slots, those below `from` too.
u64 absent_or_empty_from(const Index &ix, u32 from);

// E of a value, by the sizers' rule: 0 without a second part.  A plain value
// without an index gets its empty one, as every first search gives it.
u32 copies_of(void *v, const TypeInfo &t);

// The serialized image of the element at key, written at its place in c's
// bound buffer and, when it has a push-area part, at c's push cursor.
void write_serialized(ctxt *c, void *key, const TypeInfo &t);

// Where an image is read: at offset `at` from base, in c's buffer (under
// c's bound when a check governs c), or alone when c is null: then every
// read is the caller's trust.
struct Source {
  ctxt *c;
  const u8 *base;
  u64 at;

  bool may_read(u64 offset, u64 n) const { return c == nullptr || bound::may_read(c, at + offset, n); }
  const u8 *bytes() const { return base + at; }
};

// What the check found in a sound image: whether it has a push-area part,
// the distance to it from the image's start, and its number of copies.
struct Checked {
  bool sound = false;
  bool pushed = false;
  u32 push = 0;
  u32 copies = 0;

  u64 size(const TypeInfo &t) const { return serialized_bytes(t, pushed ? copies : 0); }
};

// The one check of an image.  A refusal under a check is noted there: a read
// outside the bound as such, an image no writer produces as
// CTXT_VERIFY_IMAGE_REFUSED.
Checked check_image(const Source &src, const TypeInfo &t);

// The check of an image that a reader is about to read: check_image, and
// for an image in c's buffer the order of its push-area part.  Parts are
// pushed one behind the other as the walk meets their values, so each part
// must start at or after the end of the part read before it in the same
// walk (the push area's start, where the bind puts the cursor, for the
// first): parts are thereby disjoint and in order, and a read never fills
// more copies than its buffer holds.  The cursor then moves past the part;
// a part out of order is refused as CTXT_VERIFY_IMAGE_REFUSED.  A lone
// image's part lies behind its fixed piece, as check_image demands.
Checked check_read(const Source &src, const TypeInfo &t);

// The fixed piece of the image at img into the V bytes at dst, with the
// sentinel in its word: the value's first part, and all of a value whose
// image has no push-area part.
void read_first_part(void *dst, const u8 *img, const TypeInfo &t);

// Reads a sound image into the V bytes at dst: the fixed piece, and a second
// part of dst's own geometry holding the copies.  False, with any partial
// second part released and dst left holding its first part and the
// sentinel, when memory runs out.
bool read_into(void *dst, const Source &src, const Checked &k, const TypeInfo &t);

// Reads into dst, as read_into, an image of c's buffer that the walk's dry
// read found sound and in the writer's order (bound::CheckedWalk): its word
// is taken for what it says, its copies' slots from the dry read's notes
// when they hold them, and the push cursor moves past its part as
// check_read would have moved it.
bool read_checked(void *dst, const Source &src, const TypeInfo &t, bound::CopyNotes *notes);

// What a reader leaves for an image it refuses: the fixed piece's first part
// when it can be read, and the sentinel.
void leave_first_part(void *dst, const Source &src, const TypeInfo &t);

// The read-only value over a sound image in its buffer, or null when memory
// runs out; its caller releases the header block and then the value.
u8 *swizzle(const Source &src, const Checked &k, const TypeInfo &t);

}  // namespace bitslab::sparse::image
