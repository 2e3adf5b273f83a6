// Fuzzes the check of a buffer from outside.  Every input is tried as the
// record of ctxt_fuzz_record.hpp in each of the three encodings.  Whatever
// ctxt_verify_buffer accepts is deserialized for real, unchecked, into
// memory of exactly the deserialized size, from a copy of the input of
// exactly its size: AddressSanitizer then sees any access the check let
// through.  An accepted buffer must also read back the same after a round
// trip through the library's own writer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctxt_fuzz_record.hpp"

using namespace fuzz;

namespace {

ctxt context;  // the element table makes it large: one for the process

void require(bool ok, const char *what, const Encoding &e) {
  if (ok) return;
  std::fprintf(stderr, "ctxt_fuzz: %s (%s)\n", what, e.name);
  std::abort();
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The peeks of the library's writer print diagnostic lines; the fuzzer's
  // own output goes to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  auto *buf = static_cast<unsigned char *>(std::malloc(size));
  if (buf == nullptr) return 0;
  if (size != 0) std::memcpy(buf, data, size);
  for (const Encoding &e : encodings) {
    const int reason = ctxt_verify_buffer(record_size, buf, static_cast<uint32_t>(size), e.peek);
    require(reason == CTXT_VERIFY_OK || reason == CTXT_VERIFY_NO_MEMORY || reason == CTXT_VERIFY_COUNT_REFUSED ||
                reason == CTXT_VERIFY_READ_PAST_END || reason == CTXT_VERIFY_WRITE_PAST_SIZE,
            "a reason the record's peek cannot give", e);
    if (reason != CTXT_VERIFY_OK) continue;
    const Deserialized d = deserialize(buf, e);
    round_trip(d, e);
    std::free(d.mem);
  }
  std::free(buf);
  return 0;
}
