// The check of a buffer from outside: the deserialization that the
// deserialized size and then init, peek, bind and walk would carry out,
// done over scratch memory under a check that refuses (and notes) every
// read outside the buffer and every write outside that memory.
#include <cstdlib>

#include "ctxt/context.hpp"

namespace bitslab::ctx {

namespace {

// The deserialize callbacks whose every access goes through the check.
#define BITSLAB_CTXT_OWN_SCALAR(T, CT, W) T##_ctxt_deserialize,
#define BITSLAB_CTXT_OWN_ZSA(C, CT, CW, E, ET, EW) C##_##E##_zsa_ctxt_deserialize,
const ctxt_callback own_readers[] = {BITSLAB_CTXT_SCALARS(BITSLAB_CTXT_OWN_SCALAR)
                                         BITSLAB_CTXT_ZSA_PAIRS(BITSLAB_CTXT_OWN_ZSA)};
#undef BITSLAB_CTXT_OWN_SCALAR
#undef BITSLAB_CTXT_OWN_ZSA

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

int verify(uint32_t obj_size, const u8 *buf, uint32_t len, ctxt_record_peek peek) {
  Check k{buf, buf + len, nullptr, nullptr, CTXT_VERIFY_OK};
  Checking in_force(&k);
  // The deserialized size, read as it would be.
  const Sized sized = size_for_deserializing(obj_size, buf, peek);
  if (k.reason != CTXT_VERIFY_OK) return k.reason;
  if (sized.reason != CTXT_VERIFY_OK) return sized.reason;
  const u32 size = sized.size != 0 ? sized.size : 1;

  auto *c = static_cast<ctxt *>(std::malloc(sizeof(ctxt)));
  auto *mem = static_cast<u8 *>(std::calloc(1, size));
  int reason = CTXT_VERIFY_NO_MEMORY;
  if (c != nullptr && mem != nullptr) {
    ctxt_deserialize_init(c, mem, obj_size, buf);
    peek(c, mem);
    if (k.reason != CTXT_VERIFY_OK) {
      reason = k.reason;
    } else if (c->fixed_size == CTXT_REFUSED) {
      reason = CTXT_VERIFY_COUNT_REFUSED;
    } else if (!all_own(c)) {
      reason = CTXT_VERIFY_FOREIGN_CALLBACK;
    } else if (c->nelems == 0) {
      reason = CTXT_VERIFY_OK;  // nothing is read
    } else {
      k.mem_lo = mem;
      k.mem_hi = mem + size;
      ctxt_deserialize_bind(c);
      ctxt_deserialize(c);
      reason = k.reason;
    }
  }
  std::free(mem);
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
