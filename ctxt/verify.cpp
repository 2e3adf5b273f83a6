// The check of a buffer from outside: the deserialization that the
// deserialized size and then init, peek, bind and walk would carry out,
// driven under a check that refuses every read outside the buffer and
// measures every write against the memory the deserialized size asks for
// without carrying it out: only a scratch record of obj_size bytes is
// needed, whatever the buffer's counts say.
#include <cstdlib>
#include <cstring>

#include "ctxt/context.hpp"

namespace bitslab::ctx {

namespace {

// Whether every element the peek registered reads through the check.
bool all_own(const ctxt *c) {
  for (int32_t i = 0; i < c->nelems; ++i)
    if (c->elems[i].deserialize != nullptr && !is_own_reader(c->elems[i].deserialize)) return false;
  return true;
}

// One context and one scratch record serve both steps: the deserialized
// size, then the deserialization itself.
int verify(uint32_t obj_size, const u8 *buf, uint32_t len, ctxt_record_peek peek) {
  Check k{buf, len, 0, 0, CTXT_VERIFY_OK, nullptr};
  Checking in_force(&k);
  auto *c = static_cast<ctxt *>(std::malloc(sizeof(ctxt)));
  void *obj = std::calloc(1, obj_size != 0 ? obj_size : 1);
  int reason = CTXT_VERIFY_NO_MEMORY;
  if (c != nullptr && obj != nullptr) {
    const Sized sized = size_for_deserializing(c, obj, obj_size, buf, peek);
    if (k.reason != CTXT_VERIFY_OK) {
      reason = k.reason;
    } else if (sized.reason != CTXT_VERIFY_OK) {
      reason = sized.reason;
    } else {
      // The peek over the scratch record reads the same counts as over the
      // record itself: deserialize mode reads nothing else of the record.
      std::memset(obj, 0, obj_size);
      ctxt_deserialize_init(c, obj, obj_size, buf);
      peek(c, obj);
      if (k.reason != CTXT_VERIFY_OK) {
        reason = k.reason;
      } else if (!all_own(c)) {
        reason = CTXT_VERIFY_FOREIGN_CALLBACK;
      } else if (c->nelems == 0) {
        reason = CTXT_VERIFY_BAD_ARGUMENT;  // a peek that registers nothing: the bind would end the process
      } else {
        k.mem = address(obj);
        k.mem_size = sized.size;
        ctxt_deserialize_bind(c);
        ctxt_deserialize(c);
        reason = k.reason;
      }
    }
  }
  std::free(obj);
  std::free(c);
  return reason;
}

}  // namespace

}  // namespace bitslab::ctx

using namespace bitslab;

extern "C" int ctxt_verify_buffer(uint32_t obj_size, const void *buf, uint32_t len, ctxt_record_peek peek) {
  if (buf == nullptr || peek == nullptr) return CTXT_VERIFY_BAD_ARGUMENT;
  return ctx::verify(obj_size, static_cast<const u8 *>(buf), len, peek);
}
