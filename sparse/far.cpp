// The far directory of a 64-bit target: the headers that lie beyond the
// reach of a 32-bit distance from their value, numbered by the far words.
//
// It is the only state that values share.  Its entries are claimed and
// given back with atomic operations, and an entry's header is only ever read
// through the value that owns it, so two threads working on unrelated values
// never wait for each other: there is no lock, and no entry is written for
// more than one value at a time.  It grows in segments of 4096 entries, each
// installed once by compare-and-swap and kept for the life of the process,
// so the address of any entry stays valid to read.
//
// An entry given back goes on a free list, and a claim takes the entry on
// top of that list before it takes one never used, so the segments made
// follow the most far second parts alive at once, not all that were ever
// made.  The list is a stack threaded through the free entries themselves:
// a free entry holds the number of the next one, tagged by its low bit (a
// header from malloc is aligned, so its address is even).  Its top is one
// 64-bit word, the number of the first free entry and a count of the
// changes made to the top: a claim that read the top and the link in its
// first entry while another thread took that entry (and perhaps gave it
// back) finds the count changed and starts again.  The slot it read may by
// then hold another value's header; that word is thrown away unused.
#include <cassert>

#include "sparse/sparse.hpp"

namespace bitslab::sparse {

#ifdef BITSLAB_SPARSE_FAR_WORDS

namespace {

constexpr unsigned segment_bits = 12;
constexpr u32 segment_entries = u32{1} << segment_bits;
constexpr u32 segment_count = far_word_count >> segment_bits;

// An entry's word: once handed out, an entry may serve values of any type
// in turn, so no type's sentinel may be among the words handed out, nor
// the byte swap of one.  Every far word lies above every sentinel; a
// sentinel below 2^16 swaps to a word with its low 16 bits clear, and the
// entries whose words look so (one in 65536) are never handed out.
constexpr u32 largest_sentinel() {
  u32 s = 0;
#define BITSLAB_SPARSE_SENTINEL(T, ...) s = types::T.sentinel() > s ? types::T.sentinel() : s;
  BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_SENTINEL)
#undef BITSLAB_SPARSE_SENTINEL
  return s;
}
static_assert(largest_sentinel() < far_word_first, "a far word is no sentinel");
static_assert(largest_sentinel() < (u32{1} << 16), "a far word with low 16 bits set is no sentinel's byte swap");

constexpr u32 word_of(u32 entry) { return far_word_first + entry; }
constexpr bool may_hand_out(u32 entry) { return (word_of(entry) & 0xFFFFu) != 0; }

// A slot holds 0 until its entry is first handed out, then the header's
// address while a value owns the entry, and a link while it is free.
using Slot = std::uintptr_t;
constexpr Slot link_to(u32 next) { return (Slot{next} << 1) | 1; }
constexpr bool is_link(Slot s) { return (s & 1) != 0; }
constexpr u32 linked_entry(Slot s) { return static_cast<u32>(s >> 1); }

Slot *far_segments[segment_count];

Slot *far_segment(u32 s) { return __atomic_load_n(&far_segments[s], __ATOMIC_ACQUIRE); }

Slot *far_segment_made(u32 s) {
  Slot *seg = far_segment(s);
  if (seg != nullptr) return seg;
  auto *fresh = static_cast<Slot *>(std::calloc(segment_entries, sizeof(Slot)));
  if (fresh == nullptr) return nullptr;
  if (__atomic_compare_exchange_n(&far_segments[s], &seg, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return fresh;
  std::free(fresh);  // another thread installed this segment first
  return seg;
}

// Only for an entry handed out at least once, whose segment exists.
Slot *slot_of(u32 entry) { return &far_segment(entry >> segment_bits)[entry & (segment_entries - 1)]; }

// The free list's top: the first free entry in the low half (no_entry when
// the list is empty), the count of changes in the high half.
constexpr u32 no_entry = ~u32{0};
static_assert(far_word_count <= no_entry, "no_entry numbers no entry");
constexpr u64 top_word(u32 first, u64 previous) { return (((previous >> 32) + 1) << 32) | first; }
constexpr u32 first_free(u64 top) { return static_cast<u32>(top); }

u64 free_top = no_entry;
u32 far_cursor;  // the first entry never handed out

bool reused_entry(u32 *entry) {
  u64 top = __atomic_load_n(&free_top, __ATOMIC_ACQUIRE);
  for (;;) {
    const u32 first = first_free(top);
    if (first == no_entry) return false;
    const Slot link = __atomic_load_n(slot_of(first), __ATOMIC_RELAXED);
    if (__atomic_compare_exchange_n(&free_top, &top, top_word(linked_entry(link), top), true, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      *entry = first;
      return true;
    }
  }
}

// The cursor moves only past an entry whose segment exists, so an
// allocation that fails loses no entry.  Entries held back are 65536 apart,
// so one step passes one.
bool fresh_entry(u32 *entry) {
  u32 cursor = __atomic_load_n(&far_cursor, __ATOMIC_RELAXED);
  for (;;) {
    const u32 e = may_hand_out(cursor) ? cursor : cursor + 1;
    if (e >= far_word_count) return false;
    if (far_segment_made(e >> segment_bits) == nullptr) return false;
    if (__atomic_compare_exchange_n(&far_cursor, &cursor, e + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      *entry = e;
      return true;
    }
  }
}

}  // namespace

// Every word handed out suits every type, so the claiming type's sentinel
// is only checked where assertions are on.
bool claim_far_word(u8 *h, u32 sentinel, u32 *word) {
  u32 entry;
  if (!reused_entry(&entry) && !fresh_entry(&entry)) return false;
  __atomic_store_n(slot_of(entry), reinterpret_cast<Slot>(h), __ATOMIC_RELEASE);
  *word = word_of(entry);
  assert(word_allowed(*word, sentinel));
  return true;
}

void release_far_word(u32 word) {
  const u32 entry = word - far_word_first;
  Slot *slot = slot_of(entry);
  u64 top = __atomic_load_n(&free_top, __ATOMIC_RELAXED);
  do {
    __atomic_store_n(slot, link_to(first_free(top)), __ATOMIC_RELAXED);
  } while (
      !__atomic_compare_exchange_n(&free_top, &top, top_word(entry, top), true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
}

u8 *far_second_part(u32 word) {
  const u32 entry = word - far_word_first;
  const Slot *seg = far_segment(entry >> segment_bits);
  if (seg == nullptr) return nullptr;
  const Slot s = __atomic_load_n(&seg[entry & (segment_entries - 1)], __ATOMIC_ACQUIRE);
  return is_link(s) ? nullptr : reinterpret_cast<u8 *>(s);
}

#endif

}  // namespace bitslab::sparse
