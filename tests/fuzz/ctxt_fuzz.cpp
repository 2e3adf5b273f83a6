// Fuzzes the check of a buffer from outside and the readers.  An input's
// first byte picks the record, modulo 3: the integer record of
// ctxt_fuzz_record.hpp, the record of sparse values of
// ctxt_fuzz_sparse_record.hpp, or the sample record payld with its counted
// arrays of sparse values (ctxt_fuzz_payld.hpp); the rest is the buffer,
// tried in each of the three encodings.  Whatever ctxt_verify_buffer
// accepts is deserialized for real, unchecked, into memory of exactly the
// deserialized size, from a copy of the buffer of exactly its size:
// AddressSanitizer then sees any access the check let through, and
// LeakSanitizer any block a read keeps once the values' second parts are
// given back.  An accepted buffer must also read back the same after a
// round trip through the library's own writer.  Two oracles more:
//   - a buffer refused for an image or a count is refused by the reader
//     too, which then writes nothing (the reads before the refusal are the
//     ones the check made, so the exact-size copy suffices);
//   - what a read of an accepted buffer asks the allocator for stays within
//     a fixed multiple of the buffer's length (the allocator's hooks count
//     it), whatever its counts and words claim.
#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctxt_fuzz_payld.hpp"
#include "ctxt_fuzz_record.hpp"
#include "ctxt_fuzz_sparse_record.hpp"

using namespace fuzz;

namespace {

ctxt context;  // the element table makes it large: one for the process

void require(bool ok, const char *what, const char *encoding) {
  if (ok) return;
  std::fprintf(stderr, "ctxt_fuzz: %s (%s)\n", what, encoding);
  std::abort();
}
void require(bool ok, const char *what, const Encoding &e) { require(ok, what, e.name); }

// The bytes asked of the allocator while a read is measured.
bool measuring;
std::size_t asked;
void count_allocation(const volatile void *, std::size_t n) {
  if (measuring) asked += n;
}
void count_release(const volatile void *) {}

// A read of a buffer of len bytes asks for no more than a few times what
// the buffer holds: each push-area part is read once, and a value's second
// part is no larger than the part it is read from.
constexpr std::size_t read_slack = 4096;
template <class Read>
void bounded_read(uint32_t len, const char *encoding, Read read) {
  asked = 0;
  measuring = true;
  read();
  measuring = false;
  require(asked <= 4 * std::size_t{len} + read_slack, "a read asks for more memory than its buffer holds", encoding);
}

// Whether a verdict refuses an image or a count: the readers refuse such a
// buffer themselves, before writing anything.
bool refused_by_readers(int reason) {
  return reason == CTXT_VERIFY_IMAGE_REFUSED || reason == CTXT_VERIFY_COUNT_REFUSED ||
         reason == CTXT_VERIFY_COUNT_CHANGED;
}

// Reads buf as a caller drives the read of a record of obj_size bytes into
// storage of that size alone, and requires the read refused with nothing
// written.  A caller that binds and walks although the peek marked the
// context refused is refused too, and the walk reads nothing: the buffer
// is a copy of exactly its length, so any read the peek did not make
// would be seen.
void require_refused(const unsigned char *buf, uint32_t obj_size, ctxt_record_peek peek, const char *encoding) {
  auto *mem = static_cast<unsigned char *>(std::malloc(obj_size));
  require(mem != nullptr, "no memory for a refused buffer", encoding);
  std::memset(mem, 0xA5, obj_size);
  ctxt *c = &context;
  ctxt_deserialize_init(c, mem, obj_size, buf);
  peek(c, mem);
  ctxt_deserialize_bind(c);
  require(ctxt_deserialize(c) == nullptr, "a reader accepts a buffer the check refuses", encoding);
  for (uint32_t i = 0; i < obj_size; ++i) require(mem[i] == 0xA5, "a refused read writes the record", encoding);
  std::free(mem);
}

// The count a peek registered for the counted array whose count member is key.
int64_t registered_count(const ctxt *c, const void *key) {
  for (int32_t i = 0; i < c->nelems; ++i)
    if (c->elems[i].key == key) return c->elems[i].zsa_count;
  return -1;
}

struct Deserialized {
  unsigned char *mem;  // malloc'd, exactly size bytes
  uint32_t size;       // what ctxt_get_deserialized_size asked for
  uint32_t used;       // the record and its arrays
};

// Reads an accepted buffer the way a caller does: the deserialized size,
// then init, peek, bind and walk.  The counts stored in the record must be
// the ones the peek registered (a negative count as an empty array), and the
// arrays must fit the memory asked for.
Deserialized deserialize(const unsigned char *buf, uint32_t len, const Encoding &e) {
  Deserialized d{nullptr, ctxt_get_deserialized_size(record_size, buf, e.peek), record_size};
  require(d.size >= record_size, "an accepted buffer has no deserialized size", e);
  d.mem = static_cast<unsigned char *>(std::malloc(d.size));
  require(d.mem != nullptr, "no memory for an accepted buffer", e);
  ctxt *c = &context;
  ctxt_deserialize_init(c, d.mem, record_size, buf);
  e.peek(c, d.mem);
  require(c->fixed_size != CTXT_REFUSED, "an accepted buffer has a refused count", e);
  ctxt_deserialize_bind(c);
  bounded_read(len, e.name, [&] { ctxt_deserialize(c); });
  const auto stored = stored_counts(d.mem);
  for (std::size_t i = 0; i < array_count; ++i) {
    const int64_t registered = registered_count(c, at(d.mem, arrays[i].count_offset));
    require(registered == (stored[i] < 0 ? 0 : stored[i]), "a count read back is not the one the peek registered", e);
    d.used += static_cast<uint32_t>(registered) * arrays[i].elem_size;
  }
  require(d.used <= d.size, "the arrays reach past the deserialized size", e);
  return d;
}

// The record read from buf, written again by the library and read back,
// must come out the same, and the library must accept its own buffer.
void round_trip(const Deserialized &first, const Encoding &e) {
  uint32_t n = 0;
  unsigned char *again = serialize(&context, first.mem, e.peek, &n);
  require(again != nullptr, "no memory for the round trip", e);
  require(ctxt_verify_buffer(record_size, again, n, e.peek) == CTXT_VERIFY_OK, "the library's own buffer is refused",
          e);
  const Deserialized second = deserialize(again, n, e);
  require(second.size == first.size && second.used == first.used, "the round trip changes the size", e);
  require(std::memcmp(first.mem, second.mem, first.used) == 0, "the round trip changes the record", e);
  std::free(second.mem);
  std::free(again);
}

// The record of sparse values read from an accepted buffer as a caller
// reads it, into memory of exactly the deserialized size (the values need
// no preparing: a read overwrites them).  Every member's read succeeds.
unsigned char *deserialize_sparse(const unsigned char *buf, uint32_t len, const SparseEncoding &e) {
  const uint32_t size = ctxt_get_deserialized_size(sparse_record_size, buf, e.peek);
  require(size >= sparse_record_size, "an accepted buffer has no deserialized size", e.name);
  auto *mem = static_cast<unsigned char *>(std::malloc(size));
  require(mem != nullptr, "no memory for an accepted buffer", e.name);
  ctxt *c = &context;
  ctxt_deserialize_init(c, mem, sparse_record_size, buf);
  e.peek(c, mem);
  require(c->fixed_size != CTXT_REFUSED, "an accepted buffer has a refused image", e.name);
  ctxt_deserialize_bind(c);
  bounded_read(len, e.name, [&] {
    require(sparse1024t512_ctxt_deserialize(c, small_of(mem)) == c, "an accepted image is not read", e.name);
    require(sparse1048576t32768_ctxt_deserialize(c, large_of(mem)) == c, "an accepted image is not read", e.name);
    require(sparse2048t2048_ctxt_deserialize(c, dense_of(mem)) == c, "an accepted image is not read", e.name);
  });
  // A walk of a context prepared again reads the integers, and the values
  // once more: what the first reads gave them is released before.
  release_values(mem);
  ctxt_deserialize_init(c, mem, sparse_record_size, buf);
  e.peek(c, mem);
  ctxt_deserialize_bind(c);
  require(ctxt_deserialize(c) == c, "an accepted buffer is not read", e.name);
  return mem;
}

void check_sparse(const unsigned char *buf, uint32_t size) {
  for (const SparseEncoding &e : sparse_encodings) {
    const int reason = ctxt_verify_buffer(sparse_record_size, buf, size, e.peek);
    require(reason == CTXT_VERIFY_OK || reason == CTXT_VERIFY_NO_MEMORY || reason == CTXT_VERIFY_READ_PAST_END ||
                reason == CTXT_VERIFY_IMAGE_REFUSED,
            "a reason the record's peek cannot give", e.name);
    if (refused_by_readers(reason)) require_refused(buf, sparse_record_size, e.peek, e.name);
    if (reason != CTXT_VERIFY_OK) continue;
    unsigned char *first = deserialize_sparse(buf, size, e);
    uint32_t n = 0;
    unsigned char *again = serialize(&context, first, e.peek, &n, sparse_record_size);
    require(again != nullptr, "no memory for the round trip", e.name);
    require(ctxt_verify_buffer(sparse_record_size, again, n, e.peek) == CTXT_VERIFY_OK,
            "the library's own buffer is refused", e.name);
    unsigned char *second = deserialize_sparse(again, n, e);
    require(same_record(first, second), "the round trip changes the record", e.name);
    release_values(second);
    release_values(first);
    std::free(second);
    std::free(again);
    std::free(first);
  }
}

void check_integers(const unsigned char *buf, uint32_t size) {
  for (const Encoding &e : encodings) {
    const int reason = ctxt_verify_buffer(record_size, buf, size, e.peek);
    require(reason == CTXT_VERIFY_OK || reason == CTXT_VERIFY_NO_MEMORY || reason == CTXT_VERIFY_COUNT_REFUSED ||
                reason == CTXT_VERIFY_READ_PAST_END || reason == CTXT_VERIFY_WRITE_PAST_SIZE,
            "a reason the record's peek cannot give", e);
    if (refused_by_readers(reason)) require_refused(buf, record_size, e.peek, e.name);
    if (reason != CTXT_VERIFY_OK) continue;
    const Deserialized d = deserialize(buf, size, e);
    round_trip(d, e);
    std::free(d.mem);
  }
}

// A payld read from an accepted buffer through the record's own reader,
// into memory of exactly the deserialized size: the record and its values.
payld *deserialize_payld(const unsigned char *buf, uint32_t len, const PayldEncoding &e) {
  const uint32_t size = e.deserialized_size(buf);
  require(size >= sizeof(payld), "an accepted buffer has no deserialized size", e.name);
  auto *p = static_cast<payld *>(std::malloc(size));
  require(p != nullptr, "no memory for an accepted buffer", e.name);
  bounded_read(len, e.name,
               [&] { require(e.deserialize(&context, p, buf) == &context, "an accepted buffer is not read", e.name); });
  require(sizeof(payld) + 4u * static_cast<uint32_t>(payld_values(p)) <= size,
          "the arrays reach past the deserialized size", e.name);
  return p;
}

bool same_payld(payld *a, payld *b) {
  if (std::memcmp(&a->abc_field, &b->abc_field, sizeof(abc)) != 0 || payld_values(a) != payld_values(b) ||
      (a->bmp_count1 > 0) != (b->bmp_count1 > 0))
    return false;
  for (int32_t i = 0; i < payld_values(a); ++i)
    if (!sparse1024_equal(payld_value(a, i), payld_value(b, i))) return false;
  return true;
}

void check_payld(const unsigned char *buf, uint32_t size) {
  for (const PayldEncoding &e : payld_encodings) {
    const int reason = ctxt_verify_buffer(sizeof(payld), buf, size, e.peek);
    require(reason == CTXT_VERIFY_OK || reason == CTXT_VERIFY_NO_MEMORY || reason == CTXT_VERIFY_COUNT_REFUSED ||
                reason == CTXT_VERIFY_READ_PAST_END || reason == CTXT_VERIFY_WRITE_PAST_SIZE ||
                reason == CTXT_VERIFY_IMAGE_REFUSED,
            "a reason the record's peek cannot give", e.name);
    if (refused_by_readers(reason)) {
      require_refused(buf, sizeof(payld), e.peek, e.name);
      unsigned char mem[sizeof(payld)];
      std::memset(mem, 0xA5, sizeof mem);
      require(e.deserialize(&context, reinterpret_cast<payld *>(mem), buf) == nullptr,
              "the record's reader accepts a buffer the check refuses", e.name);
      for (unsigned char b : mem) require(b == 0xA5, "a refused read writes the record", e.name);
    }
    if (reason != CTXT_VERIFY_OK) continue;
    payld *first = deserialize_payld(buf, size, e);
    require(e.serialize(&context, first) == &context, "no memory for the round trip", e.name);
    unsigned char *again = context.buf;
    const auto n = static_cast<uint32_t>(context.push_cursor - again);
    require(ctxt_verify_buffer(sizeof(payld), again, n, e.peek) == CTXT_VERIFY_OK,
            "the library's own buffer is refused", e.name);
    payld *second = deserialize_payld(again, n, e);
    require(same_payld(first, second), "the round trip changes the record", e.name);
    release_payld_values(second);
    release_payld_values(first);
    payld_delete(second);
    payld_delete(first);
    std::free(again);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The peeks of the library's writer print diagnostic lines; the fuzzer's
  // own output goes to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  if (__sanitizer_install_malloc_and_free_hooks(count_allocation, count_release) == 0) std::abort();
  // On a 64-bit target a value whose second part lies out of a distance's
  // reach enters the far directory, whose first segment (32 kB, kept for
  // the process) is made now rather than inside a measured read.
  static sparse1024 far;  // a value without bits: its offset word 0
  sparse1024_set_bit(&far, 600);
  sparse1024_delete_second_part(&far);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size - 1 > UINT32_MAX) return 0;
  const int record = data[0] % 3;
  const auto n = static_cast<uint32_t>(size - 1);
  auto *buf = static_cast<unsigned char *>(std::malloc(n));
  if (buf == nullptr) return 0;
  if (n != 0) std::memcpy(buf, data + 1, n);
  if (record == 1)
    check_sparse(buf, n);
  else if (record == 2)
    check_payld(buf, n);
  else
    check_integers(buf, n);
  std::free(buf);
  return 0;
}
