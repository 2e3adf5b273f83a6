// Fuzzes the check of a buffer from outside.  An input's first byte picks
// the record, modulo 3: the integer record of ctxt_fuzz_record.hpp, the
// record of sparse values of ctxt_fuzz_sparse_record.hpp, or the sample
// record payld with its counted arrays of sparse values
// (ctxt_fuzz_payld.hpp); the rest is the buffer, tried in each of the three
// encodings.  Whatever
// ctxt_verify_buffer accepts is deserialized for real, unchecked, into
// memory of exactly the deserialized size, from a copy of the buffer of
// exactly its size: AddressSanitizer then sees any access the check let
// through, and LeakSanitizer any block a read keeps once the values'
// second parts are given back.  An accepted buffer must also read back the
// same after a round trip through the library's own writer.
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
Deserialized deserialize(const unsigned char *buf, const Encoding &e) {
  Deserialized d{nullptr, ctxt_get_deserialized_size(record_size, buf, e.peek), record_size};
  require(d.size >= record_size, "an accepted buffer has no deserialized size", e);
  d.mem = static_cast<unsigned char *>(std::malloc(d.size));
  require(d.mem != nullptr, "no memory for an accepted buffer", e);
  ctxt *c = &context;
  ctxt_deserialize_init(c, d.mem, record_size, buf);
  e.peek(c, d.mem);
  require(c->fixed_size != CTXT_REFUSED, "an accepted buffer has a refused count", e);
  ctxt_deserialize_bind(c);
  ctxt_deserialize(c);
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
  const Deserialized second = deserialize(again, e);
  require(second.size == first.size && second.used == first.used, "the round trip changes the size", e);
  require(std::memcmp(first.mem, second.mem, first.used) == 0, "the round trip changes the record", e);
  std::free(second.mem);
  std::free(again);
}

// The record of sparse values read from an accepted buffer as a caller
// reads it, into memory of exactly the deserialized size (the values need
// no preparing: a read overwrites them).  Every member's read succeeds.
unsigned char *deserialize_sparse(const unsigned char *buf, const SparseEncoding &e) {
  const uint32_t size = ctxt_get_deserialized_size(sparse_record_size, buf, e.peek);
  require(size >= sparse_record_size, "an accepted buffer has no deserialized size", e.name);
  auto *mem = static_cast<unsigned char *>(std::malloc(size));
  require(mem != nullptr, "no memory for an accepted buffer", e.name);
  ctxt *c = &context;
  ctxt_deserialize_init(c, mem, sparse_record_size, buf);
  e.peek(c, mem);
  require(c->fixed_size != CTXT_REFUSED, "an accepted buffer has a refused image", e.name);
  ctxt_deserialize_bind(c);
  require(sparse1024t512_ctxt_deserialize(c, small_of(mem)) == c, "an accepted image is not read", e.name);
  require(sparse1048576t32768_ctxt_deserialize(c, large_of(mem)) == c, "an accepted image is not read", e.name);
  require(sparse2048t2048_ctxt_deserialize(c, dense_of(mem)) == c, "an accepted image is not read", e.name);
  // The walk reads the integers, and the values once more: what the first
  // reads gave them is released before.
  release_values(mem);
  ctxt_deserialize(c);
  return mem;
}

void check_sparse(const unsigned char *buf, uint32_t size) {
  for (const SparseEncoding &e : sparse_encodings) {
    const int reason = ctxt_verify_buffer(sparse_record_size, buf, size, e.peek);
    require(reason == CTXT_VERIFY_OK || reason == CTXT_VERIFY_NO_MEMORY || reason == CTXT_VERIFY_READ_PAST_END ||
                reason == CTXT_VERIFY_IMAGE_REFUSED,
            "a reason the record's peek cannot give", e.name);
    if (reason != CTXT_VERIFY_OK) continue;
    unsigned char *first = deserialize_sparse(buf, e);
    uint32_t n = 0;
    unsigned char *again = serialize(&context, first, e.peek, &n, sparse_record_size);
    require(again != nullptr, "no memory for the round trip", e.name);
    require(ctxt_verify_buffer(sparse_record_size, again, n, e.peek) == CTXT_VERIFY_OK,
            "the library's own buffer is refused", e.name);
    unsigned char *second = deserialize_sparse(again, e);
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
    if (reason != CTXT_VERIFY_OK) continue;
    const Deserialized d = deserialize(buf, e);
    round_trip(d, e);
    std::free(d.mem);
  }
}

// A payld read from an accepted buffer through the record's own reader,
// into memory of exactly the deserialized size: the record and its values.
payld *deserialize_payld(const unsigned char *buf, const PayldEncoding &e) {
  const uint32_t size = e.deserialized_size(buf);
  require(size >= sizeof(payld), "an accepted buffer has no deserialized size", e.name);
  auto *p = static_cast<payld *>(std::malloc(size));
  require(p != nullptr, "no memory for an accepted buffer", e.name);
  require(e.deserialize(&context, p, buf) == &context, "an accepted buffer is not read", e.name);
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
    if (reason != CTXT_VERIFY_OK) continue;
    payld *first = deserialize_payld(buf, e);
    require(e.serialize(&context, first) == &context, "no memory for the round trip", e.name);
    unsigned char *again = context.buf;
    const auto n = static_cast<uint32_t>(context.push_cursor - again);
    require(ctxt_verify_buffer(sizeof(payld), again, n, e.peek) == CTXT_VERIFY_OK,
            "the library's own buffer is refused", e.name);
    payld *second = deserialize_payld(again, e);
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
