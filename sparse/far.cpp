// The far directory of a 64-bit target: the headers that lie beyond the
// reach of a 32-bit distance from their value, numbered by the far words.
//
// It is the only state that values share.  Its entries are
// claimed and given back with atomic operations and are only ever read
// through the value that owns them, so two threads working on unrelated
// values never wait for or disturb each other: there is no lock, and no
// entry is written for more than one value at a time.  It grows in segments
// of 4096 entries, each installed once by compare-and-swap and kept for the
// life of the process.
#include "sparse/sparse.hpp"

namespace bitslab::sparse {

#ifdef BITSLAB_SPARSE_FAR_WORDS

namespace {

constexpr unsigned segment_bits = 12;
constexpr u32 segment_entries = u32{1} << segment_bits;
constexpr u32 segment_count = far_word_count >> segment_bits;

u8 **far_segments[segment_count];
u32 far_cursor;  // where the next claim starts looking

u8 **far_segment(u32 s) { return __atomic_load_n(&far_segments[s], __ATOMIC_ACQUIRE); }

u8 **far_segment_made(u32 s) {
  u8 **seg = far_segment(s);
  if (seg != nullptr) return seg;
  auto **fresh = static_cast<u8 **>(std::calloc(segment_entries, sizeof(u8 *)));
  if (fresh == nullptr) return nullptr;
  if (__atomic_compare_exchange_n(&far_segments[s], &seg, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return fresh;
  std::free(fresh);  // another thread installed this segment first
  return seg;
}

}  // namespace

bool claim_far_word(u8 *h, u32 sentinel, u32 *word) {
  for (u32 tries = 0; tries < far_word_count; ++tries) {
    const u32 i = __atomic_fetch_add(&far_cursor, 1, __ATOMIC_RELAXED) & (far_word_count - 1);
    if (!word_allowed(far_word_first + i, sentinel)) continue;
    u8 **seg = far_segment_made(i >> segment_bits);
    if (seg == nullptr) return false;
    u8 *expected = nullptr;
    if (__atomic_compare_exchange_n(&seg[i & (segment_entries - 1)], &expected, h, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED)) {
      *word = far_word_first + i;
      return true;
    }
  }
  return false;
}

void release_far_word(u32 word) {
  const u32 i = word - far_word_first;
  __atomic_store_n(&far_segment(i >> segment_bits)[i & (segment_entries - 1)], nullptr, __ATOMIC_RELEASE);
}

u8 *far_second_part(u32 word) {
  const u32 i = word - far_word_first;
  u8 **seg = far_segment(i >> segment_bits);
  return seg == nullptr ? nullptr : __atomic_load_n(&seg[i & (segment_entries - 1)], __ATOMIC_ACQUIRE);
}

#endif

}  // namespace bitslab::sparse
