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

// The deserialize callbacks whose every access goes through the check.
#define BITSLAB_CTXT_OWN_SCALAR(T, CT, W) T##_ctxt_deserialize,
#define BITSLAB_CTXT_OWN_ZSA(C, CT, CW, E, ET, EW) C##_##E##_zsa_ctxt_deserialize,
#define BITSLAB_CTXT_OWN_SPARSE(T, ...) \
  T##_ctxt_deserialize, int_##T##_zsa_ctxt_deserialize, int8_##T##_zsa_ctxt_deserialize,
const ctxt_callback own_readers[] = {BITSLAB_CTXT_SCALARS(BITSLAB_CTXT_OWN_SCALAR) BITSLAB_CTXT_ZSA_PAIRS(
    BITSLAB_CTXT_OWN_ZSA) BITSLAB_SPARSE_TYPES(BITSLAB_CTXT_OWN_SPARSE)};
#undef BITSLAB_CTXT_OWN_SCALAR
#undef BITSLAB_CTXT_OWN_ZSA
#undef BITSLAB_CTXT_OWN_SPARSE

bool is_own(ctxt_callback f) {
  for (ctxt_callback g : own_readers)
    if (f == g) return true;
  return false;
}

// Whether every element the peek registered reads through the check.
bool all_own(const ctxt *c) {
  for (int32_t i = 0; i < c->nelems; ++i)
    if (c->elems[i].deserialize != nullptr && !is_own(c->elems[i].deserialize)) return false;
  return true;
}

// Puts a check in force for the life of the object, and the one before it back.
class Checking {
 public:
  Checking(Check *k) : before_(current_check()) { set_check(k); }
  ~Checking() { set_check(before_); }
  Checking(const Checking &) = delete;
  Checking &operator=(const Checking &) = delete;

 private:
  Check *before_;
};

// One context and one scratch record serve both steps: the deserialized
// size, then the deserialization itself.
int verify(uint32_t obj_size, const u8 *buf, uint32_t len, ctxt_record_peek peek) {
  Check k{buf, buf + len, 0, 0, CTXT_VERIFY_OK};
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
        k.mem_lo = address(obj);
        k.mem_hi = k.mem_lo + sized.size;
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
