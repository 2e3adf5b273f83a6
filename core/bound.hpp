// The bound on a buffer from outside, shared by every reader of one, and
// what every family's context codecs share besides: the registration of an
// element in its encoding and the saturated sum of sizes.
//
// The readers of a context's buffer take no length: the record's peek and
// walk read counts and images where the registrations place them.  A check
// in force for a buffer (thread-local, so checks in several threads do not
// meet) governs every read of that buffer and every write of the record's
// memory, whichever family's codec makes it: a read outside the buffer is
// refused, noted and not carried out; a write is only measured against the
// memory allowed and never carried out, so a check needs no memory of the
// size the buffer claims.  Two kinds are put in force:
//   - ctxt_verify_buffer's, bounded by the buffer's length and by the memory
//     the deserialized size asks for;
//   - a dry read's, bounded by neither (the length is the caller's trust, as
//     without a check), which finds the images a read would refuse before
//     anything is written.
// Outside a check every access is the caller's trust, as the byte format
// defines it.
//
// Positions that a count from outside may place anywhere are offsets (64
// bits wide) until they are known to lie inside; memory addresses under a
// check, which need not exist, are compared by their distance from the
// memory's start, so that none wraps.
#pragma once

#include <bitslab/ctxt.h>

#include "core/bytes.hpp"

namespace bitslab::bound {

inline constexpr u64 unbounded = ~u64{0};

inline std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// The slots of the copies of the push-area parts that a dry read checks,
// noted for the walk after it, part after part in the order both meet
// them, while there is room.  The walk then finds a part's copies without
// scanning its table a second time: a table of the 2^24-bit types is 128
// KiB, nearly all zero, and a record of many such values outgrows the
// caches, so that the walk would read every table from memory again.  The
// part that finds no room and every part after it are not noted: the walk
// scans their tables.
class CopyNotes {
 public:
  // The dry read, for each part it checks: open, the slot of each copy in
  // ascending order, close with their number.
  void open() {
    start_ = used_;
    if (!full_ && used_ < room) ++used_;
    else full_ = true;
  }
  void add(u32 slot) {
    if (full_) return;
    if (used_ == room) {
      full_ = true;
      used_ = start_;
      return;
    }
    slots_[used_++] = static_cast<std::uint16_t>(slot);
  }
  void close(u32 copies) {
    if (!full_) slots_[start_] = static_cast<std::uint16_t>(copies);
  }

  // The walk, for each part it reads: the slots of its copies, *copies of
  // them, or null once the parts noted are all taken.
  const std::uint16_t *next(u32 *copies) {
    if (read_ == used_) return nullptr;
    *copies = slots_[read_];
    const std::uint16_t *slots = &slots_[read_ + 1];
    read_ += 1 + *copies;
    return slots;
  }

 private:
  // Slots and counts of copies are below 2^16: the largest table has 32768
  // entries.  4 KiB, on the stack of the read.
  static constexpr u32 room = 2048;
  std::uint16_t slots_[room];  // for each part: its number of copies, then their slots
  u32 used_ = 0, start_ = 0, read_ = 0;
  bool full_ = false;
};

struct Check {
  const u8 *buf;         // the buffer being read
  u64 len;               // its length, or unbounded
  std::uintptr_t mem;    // the memory the walk may write: mem_size bytes from mem
  u64 mem_size;          // 0 while there is none; unbounded for a dry read
  int reason;            // the first refusal, or CTXT_VERIFY_OK
  CopyNotes *notes;      // a dry read's notes for the walk after it, or null
};

// The check in force on this thread, or null.  Every access of a reader asks
// for it, so it is read inline.
extern __thread Check *active_check __attribute__((tls_model("initial-exec")));
inline Check *current_check() { return active_check; }

// The check that governs c: the one in force when c reads its buffer.
inline Check *check_of(const ctxt *c) {
  Check *k = current_check();
  return k != nullptr && c != nullptr && c->buf == k->buf ? k : nullptr;
}

inline void refuse(Check *k, int reason) {
  if (k != nullptr && k->reason == CTXT_VERIFY_OK) k->reason = reason;
}

// Puts value in a thread's slot (the check in force, say) for the life of
// the object, and the value before it back.
template <class T>
class InForce {
 public:
  InForce(T &slot, T value) : slot_(slot), before_(slot) { slot_ = value; }
  ~InForce() { slot_ = before_; }
  InForce(const InForce &) = delete;
  InForce &operator=(const InForce &) = delete;

 private:
  T &slot_;
  T before_;
};

// Puts a check in force for the life of the object, and the one before it
// back.
class Checking : InForce<Check *> {
 public:
  explicit Checking(Check *k) : InForce(active_check, k) {}
};

// A walk that reads nothing but what a dry read of the same readers has just
// found sound: the library's own readers alone read the record, nothing runs
// between the two, and no reader writes the buffer or the element table, so
// each image the walk meets is one the dry read checked, at the same place,
// with the push cursor where the dry read had it.  Its readers take an
// image's word for what it says instead of checking the image again, and
// find its copies in the dry read's notes.
struct CheckedWalk {
  const ctxt *c;
  CopyNotes *notes;
};
extern __thread const CheckedWalk *checked_walk __attribute__((tls_model("initial-exec")));
inline const CheckedWalk *checked_walk_of(const ctxt *c) {
  const CheckedWalk *w = checked_walk;
  return w != nullptr && c != nullptr && w->c == c ? w : nullptr;
}

// A context whose peek met what it cannot read or write: in deserialize
// mode a count or an image from outside, in serialize mode an array or a
// record too large for any buffer.  fixed_size reads CTXT_REFUSED until the
// bind, and the element whose registration was refused keeps the mark past
// it (zsa_size CTXT_REFUSED, an empty array), so that a walk started all the
// same refuses before reading or writing anything.  The deserialized sizes
// are 0, the record readers and writers return NULL before anything is
// written, and a check notes why.
inline void mark_refused(ctxt *c, ctxt_elem *e, int reason) {
  e->zsa_count = 0;
  e->zsa_size = CTXT_REFUSED;
  c->fixed_size = CTXT_REFUSED;
  refuse(check_of(c), reason);
}
inline bool is_refused(const ctxt *c) { return c->fixed_size == CTXT_REFUSED; }
inline bool is_refused(const ctxt_elem &e) { return e.zsa_size == CTXT_REFUSED; }

// No record, with its arrays, reaches 2^31 bytes, in memory or in a buffer:
// a buffer's offset words and table entries are signed 32-bit distances and
// 32-bit offsets, and a reader refuses a record whose memory reaches it.
inline constexpr u64 record_limit = u64{1} << 31;

// Until the bind, fixed_size is the total the library's peeks have counted
// so far: in serialize mode the bytes each member adds to the buffer, in
// deserialize mode the memory the record needs behind its obj_size bytes
// (its arrays, and its sparse members' images beyond their fixed pieces).
// Counts bytes more for the element e just registered; false, with e and
// the context marked refused for `reason`, when the total reaches 2^31.
inline bool count_total(ctxt *c, ctxt_elem *e, u64 bytes, int reason) {
  if (is_refused(c)) return false;
  const u64 base = c->buf == nullptr ? 0 : c->obj_size;
  const u64 total = base + c->fixed_size + bytes;
  if (bytes >= record_limit || total >= record_limit) {
    mark_refused(c, e, reason);
    return false;
  }
  c->fixed_size = static_cast<u32>(total - base);
  return true;
}

// The element the latest registration filled.
inline ctxt_elem *last_registered(ctxt *c) { return &c->elems[c->nelems - 1]; }
// Whether e's key was registered before e: of equal keys the later
// registration comes first in key order.
inline bool registered_before(const ctxt_elem &e) { return e.next != nullptr && e.next->key == e.key; }

// Counts toward the total the buffer bytes a serialize-mode peek of sparse
// values registered as e adds.  A key registered again whose values have
// push-area parts (`pushed`) is refused instead: its values are written
// twice at their one place, each time with parts of their own, and a
// reader meets the second parts behind the first ones it read and refuses
// them, so that no writer's buffer would be one its reader refuses.
inline void count_images_written(ctxt *c, ctxt_elem *e, u64 bytes, bool pushed, int reason) {
  if (pushed && registered_before(*e))
    mark_refused(c, e, CTXT_VERIFY_IMAGE_REFUSED);
  else
    count_total(c, e, bytes, reason);
}

// Registers key as an element of c with a header of h bytes (0, tlv16's 4
// or tlv32's 8), through the registration of that encoding: what every
// member peek of every family does first.
inline void append_elem(ctxt *c, void *key, u32 value_size, ctxt_callback ser, ctxt_callback deser, u32 h, u32 type) {
  if (h == 0)
    ctxt_append_elem(c, key, value_size, ser, deser);
  else if (h == 4)
    ctxt_append_elem_tlv16(c, key, value_size, ser, deser, type);
  else
    ctxt_append_elem_tlv32(c, key, value_size, ser, deser, type);
}

// The values of a counted array of sparse values of type T, which the
// sparse family reads for the context's counted arrays in one loop: n
// values from `first`, V bytes apart, from their images back to back from
// offset `at` of c's buffer, each as T's element reader reads the value at
// its key (under a check, checked without being written).  The number read
// before the first that fails, or n.
#define BITSLAB_BOUND_READ_VALUES(T, ...) i64 read_##T##_values(ctxt *c, void *first, u64 at, i64 n);
BITSLAB_SPARSE_TYPES(BITSLAB_BOUND_READ_VALUES)
#undef BITSLAB_BOUND_READ_VALUES

// A sum of sizes, taken wide, as a 32-bit size: saturated at UINT32_MAX,
// which no buffer can be, so that the drivers refuse it rather than a
// writer running past a buffer sized by a sum that wrapped.
inline u32 saturated(u64 n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<u32>(n); }

// Whether n bytes at offset of c's buffer may be read (no bytes may be read
// anywhere).  Offsets, not pointers: a count from outside may place a read
// anywhere, and no pointer is formed before it is known to lie inside.
inline bool may_read(const ctxt *c, u64 offset, u64 n) {
  Check *k = check_of(c);
  if (k == nullptr || k->len == unbounded) return true;
  if (n == 0 || (offset <= k->len && n <= k->len - offset)) return true;
  refuse(k, CTXT_VERIFY_READ_PAST_END);
  return false;
}

// The address offset bytes into c's buffer, for a position the walk keeps
// (a cursor): under a bounded check no further than the buffer's end.
// Outside one the buffer is the caller's trust to hold what the layout
// places there, and the address is formed from its number, not by stepping
// the pointer, so that a position that counts from outside leave past the
// buffer (a record whose peek was refused, bound all the same) wraps
// nothing on a 32-bit target.
inline u8 *buffer_at(const ctxt *c, u64 offset) {
  const Check *k = check_of(c);
  if (k != nullptr && k->len != unbounded && offset > k->len) offset = k->len;
  return reinterpret_cast<u8 *>(address(c->buf) + static_cast<std::uintptr_t>(offset));
}
// A cursor moved on by n bytes, formed from its number for the same reason.
inline u8 *moved(u8 *cursor, u64 n) { return reinterpret_cast<u8 *>(address(cursor) + static_cast<std::uintptr_t>(n)); }
// Where a cursor of c's buffer stands, as an offset.
inline u64 offset_in_buffer(const ctxt *c, const u8 *at) { return static_cast<std::uintptr_t>(address(at) - address(c->buf)); }

// Whether n bytes at `at` lie inside the memory a check allows, noting it
// when they do not; outside a check the caller's memory holds them.
inline bool fits_memory(const ctxt *c, std::uintptr_t at, u64 n) {
  Check *k = check_of(c);
  if (k == nullptr || n == 0) return true;
  const u64 into = static_cast<std::uintptr_t>(at - k->mem);  // below the start it wraps: no memory there
  if (into <= k->mem_size && n <= k->mem_size - into) return true;
  refuse(k, CTXT_VERIFY_WRITE_PAST_SIZE);
  return false;
}

// Whether n bytes at `at` of the record's memory may be written.  Under a
// check the answer is no: a write inside the memory is what deserializing
// would do, one outside is noted.
inline bool may_write_at(const ctxt *c, std::uintptr_t at, u64 n) {
  if (check_of(c) == nullptr) return true;
  fits_memory(c, at, n);
  return false;
}
inline bool may_write(const ctxt *c, const void *p, u64 n) { return may_write_at(c, address(p), n); }

// The address offset bytes into the record's memory, from obj on: counted
// arrays lie behind the record.  Formed from the number, not by stepping a
// pointer: under a check that memory need not exist.
inline void *in_memory(const ctxt *c, u64 offset) {
  return reinterpret_cast<void *>(address(c->obj) + static_cast<std::uintptr_t>(offset));
}

// A big-endian integer of width bytes (1, 2, 4 or 8) at offset of c's
// buffer; false, with nothing read, when the check refuses it.
inline bool read_be(const ctxt *c, u64 offset, u32 width, u64 *v) {
  if (!may_read(c, offset, width)) return false;
  const u8 *p = c->buf + offset;
  u64 x = 0;
  for (u32 i = 0; i < width; ++i) x = (x << 8) | p[i];
  *v = x;
  return true;
}

inline void write_be(u8 *p, u64 v, u32 width) {
  for (u32 i = width; i-- > 0; v >>= 8) p[i] = static_cast<u8>(v);
}

}  // namespace bitslab::bound
