// Geometry of the specialised types and the growth of a second part.
//
// How a value reaches its second part
// -----------------------------------
// The offset word is 32 bits wide.  The type's sentinel means "no second
// part"; any other word leads to the header, a plain malloc block.  On the
// 32-bit target the word is the distance from the value to the header,
// modulo 2^32, and every header can be reached so.
//
// On a 64-bit target a value and its header may lie further apart than 32
// bits reach: a value on a thread's stack, in static storage or in a mapping
// of the caller's, and the header on the heap; or both on a heap that spreads
// its blocks over terabytes, as the sanitizers' allocators do.  There the
// words are split in two:
//   - 0x80000000 .. 0xBFFFFFFF number a far second part: entry (word -
//     0x80000000) of the far directory (far.cpp) holds the header's address;
//   - every other word is a distance, -2^30 .. 2^31 - 1, sign-extended.
// A header that malloc places within that reach is linked by its distance,
// as on the 32-bit target; any other gets a directory entry.  Values whose
// header lies in the same block (the byte images' flat form) always use a
// distance.  The sentinel and its byte swap are never stored either way.
#include <climits>

#include "sparse/sparse.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace bitslab::sparse {

u8 *allocate_header_block(const void *v, std::size_t size, u32 sentinel, u32 *word) {
  auto *first = static_cast<u8 *>(std::malloc(size));
  if (first == nullptr) return nullptr;
  if (offset_to(v, first, sentinel, word)) return first;
#ifdef BITSLAB_SPARSE_FAR_WORDS
  if (!within_reach(v, first)) {
    if (claim_far_word(first, sentinel, word)) return first;
    std::free(first);
    return nullptr;
  }
#endif
  // The distance's byte swap is the sentinel.  A block obtained while the
  // first is still held lies elsewhere, so its distance differs and passes.
  auto *second = static_cast<u8 *>(std::malloc(size));
  std::free(first);
  if (second == nullptr) return nullptr;
  if (offset_to(v, second, sentinel, word)) return second;
#ifdef BITSLAB_SPARSE_FAR_WORDS
  if (claim_far_word(second, sentinel, word)) return second;
#endif
  std::free(second);
  return nullptr;
}

#ifdef BITSLAB_SPARSE_FAR_WORDS
namespace {

// A header that came from elsewhere than its value: glibc serves a block of
// its mmap threshold or more from the heap while the heap has room for it
// and maps it apart once it has not, so the value may take the last room
// and leave the header to a mapping.  A second value block asked for while
// the first is held comes from where the header did: the value moves there,
// giving back the first block and the far word.  Failing a block within
// reach, it keeps both.
u8 *value_within_reach_of(u8 *v, const u8 *h, std::size_t block, std::size_t value_size, u32 sentinel, u32 *word) {
  auto *moved = static_cast<u8 *>(std::malloc(block));
  u32 distance;
  if (moved == nullptr || !offset_to(moved, h, sentinel, &distance)) {
    std::free(moved);
    return v;
  }
  std::memcpy(moved, v, value_size);
  release_far_word(*word);
  std::free(v);
  *word = distance;
  return moved;
}

}  // namespace
#endif

// Blocks of one size lie close together where blocks of two sizes do not:
// the sanitizers' allocators keep every size class in a region of its own,
// tens of gigabytes from the next, and glibc maps a block from its mmap
// threshold on apart from the heap that serves smaller ones.  So on a 64-bit
// target both blocks are asked for in the larger size, which never takes
// more than twice what the two need; on the 32-bit target every header is
// within reach and each block keeps its size.
u8 *allocate_value_with_header(const u8 *value, std::size_t value_size, std::size_t header_size, u32 sentinel,
                               u8 **header, u32 *word) {
#ifdef BITSLAB_SPARSE_FAR_WORDS
  const std::size_t larger = value_size > header_size ? value_size : header_size;
  const std::size_t value_block = larger, header_block = larger;
#else
  const std::size_t value_block = value_size, header_block = header_size;
#endif
  auto *v = static_cast<u8 *>(std::malloc(value_block));
  if (v == nullptr) return nullptr;
  std::memcpy(v, value, value_size);
  u8 *h = allocate_header_block(v, header_block, sentinel, word);
  if (h == nullptr) {
    std::free(v);
    return nullptr;
  }
#ifdef BITSLAB_SPARSE_FAR_WORDS
  if (is_far_word(*word)) v = value_within_reach_of(v, h, value_block, value_size, sentinel, word);
#endif
  *header = h;
  return v;
}

void release_header_block(u8 *h, u32 word) {
#ifdef BITSLAB_SPARSE_FAR_WORDS
  if (is_far_word(word)) release_far_word(word);
#else
  (void)word;
#endif
  std::free(h);
}

Index put_header(u8 *h, const TypeInfo &t, u8 levels, u8 l1_bits, u8 l2_bits) {
  store32(h + field::subbmp_bits, subbmp_bits);
  store32(h + field::first_part_bits, t.F);
  store32(h + field::numbits, t.N);
  h[field::levels] = levels;
  h[field::reserved] = 0;
  h[field::l1_bits] = l1_bits;
  h[field::l2_bits] = l2_bits;
  std::memset(h + field::bytes, 0, entry_bytes << l1_bits);
  return index_at(h, levels, l1_bits, l2_bits);
}

Index put_flat_index(u8 *h, const TypeInfo &t, const u8 *slices) {
  const Index ix = put_header(h, t, 1, static_cast<u8>(slot_index_bits(t.N)), 0);
  for (u32 s = 0; s < t.first_part_subbmps(); ++s) store_ptr(ix.top_entry(s), slices + subbmp_bytes * s);
  return ix;
}

u8 *build_second_part(void *v, const TypeInfo &t) {
  if (t.is_dense_only() || offset_word(v) != t.sentinel()) return nullptr;
  u32 word;
  u8 *h = allocate_header_block(v, header_bytes(t.l1_bits), t.sentinel(), &word);
  if (h == nullptr) return nullptr;
  // The first-part slices are present from the start, so every walk over
  // the index sees all N bits alike.
  const Index ix = put_header(h, t, t.levels, t.l1_bits, t.l2_bits);
  const u32 slices = t.first_part_subbmps();
  for (u32 s = 0; s < slices; ++s) {
    u8 *entry = ix.entry_made(s);
    if (entry == nullptr) {
      // Only a second-level table can be missing: those made so far go.
      for (u32 top = 0; (top << ix.l2) < s; ++top) std::free(load_ptr(ix.top_entry(top)));
      release_header_block(h, word);
      return nullptr;
    }
    store_ptr(entry, slice(v, s));
  }
  // Last, so that the value never leads to a half-built index.
  set_offset_word(v, word);
  return h;
}

}  // namespace bitslab::sparse

namespace {

sparse_second_part *as_second_part(u8 *h) { return reinterpret_cast<sparse_second_part *>(h); }

}  // namespace

#define BITSLAB_SPARSE_LAYOUT(T, ...)                                               \
  unsigned int T##_numbits(void) { return types::T.N; }                             \
  int T##_round_up_two_third(int x) { return round_up_two_third(x); }               \
  int T##_round_down_one_third(int x) { return round_down_one_third(x); }           \
  sparse_second_part *T##_set_offset(T *v) {                                        \
    return v == nullptr ? nullptr : as_second_part(build_second_part(v, types::T)); \
  }                                                                                 \
  sparse_second_part *T##_expand(T *v) { return v == nullptr ? nullptr : as_second_part(expand(v, types::T)); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_LAYOUT)
}
