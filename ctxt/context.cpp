// The context and its element table: the two inits, registration in key
// order, and the lookups by key.
//
// The list runs from head through next in ascending key order (unsigned);
// of equal keys the later registration comes first.  Lookups by key do not
// use the list: they scan the table from slot 0 and take the earliest
// registration.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctxt/context.hpp"

namespace bitslab::ctx {

namespace {

void init(ctxt *c, void *obj, uint32_t obj_size) {
  std::memset(c, 0, sizeof *c);
  c->obj = obj;
  c->obj_size = obj_size;
  c->zsa_mem = static_cast<u8 *>(obj) + obj_size;
  c->head = &c->elems[0];
}

// Fills slot nelems with a registration of the three forms.
void append(ctxt *c, void *key, uint32_t value_size, ctxt_callback serialize, ctxt_callback deserialize,
            uint32_t tlv_size, uint32_t type) {
  ctxt_elem *e = slot_for(c, key);
  e->serialize = serialize;
  e->deserialize = deserialize;
  if (tlv_size != 0) {
    e->tlv_size = tlv_size;
    e->type = type;
  }
  e->key = key;
  e->value_size = value_size;
  filled(c);
}

}  // namespace

void say(const ctxt *c, const char *format, ...) {
  if (check_of(c) != nullptr) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void flush(const ctxt *c) {
  if (check_of(c) == nullptr) std::fflush(stdout);
}

ctxt_elem *slot_for(ctxt *c, void *key) {
  if (c->nelems != 0) ctxt_order_elem(c, key);
  return &c->elems[c->nelems];
}

ctxt_elem *find(const ctxt *c, const void *key) {
  if (const Position *p = position_of(c, key)) return const_cast<ctxt_elem *>(p->e);
  for (int32_t i = 0; i < c->nelems; ++i)
    if (c->elems[i].key == key) return const_cast<ctxt_elem *>(&c->elems[i]);
  return nullptr;
}

ctxt_elem *find_or_abort(const ctxt *c, const void *key) {
  if (c == nullptr || key == nullptr || c->nelems <= 0) std::abort();
  ctxt_elem *e = find(c, key);
  if (e == nullptr) std::abort();
  return e;
}

}  // namespace bitslab::ctx

using namespace bitslab;
using namespace bitslab::ctx;

extern "C" {

void ctxt_serialize_init(ctxt *c, void *obj, uint32_t obj_size) { init(c, obj, obj_size); }

void ctxt_deserialize_init(ctxt *c, void *obj, uint32_t obj_size, const void *buf) {
  init(c, obj, obj_size);
  c->buf = static_cast<u8 *>(const_cast<void *>(buf));
}

void ctxt_append_elem(ctxt *c, void *key, uint32_t value_size, ctxt_callback serialize, ctxt_callback deserialize) {
  append(c, key, value_size, serialize, deserialize, 0, 0);
}

void ctxt_append_elem_tlv16(ctxt *c, void *key, uint32_t value_size, ctxt_callback serialize, ctxt_callback deserialize,
                            uint32_t type) {
  append(c, key, value_size, serialize, deserialize, 4, type);
}

void ctxt_append_elem_tlv32(ctxt *c, void *key, uint32_t value_size, ctxt_callback serialize, ctxt_callback deserialize,
                            uint32_t type) {
  append(c, key, value_size, serialize, deserialize, 8, type);
}

// Links slot nelems, the one about to be filled, into the key order.  A
// full table ends the process, as every registration does; before the
// first slot is filled there is nothing to link (head is slot 0).
void ctxt_order_elem(ctxt *c, void *key) {
  if (c->nelems >= CTXT_MAX_ELEMS) std::abort();
  if (c->nelems <= 0) return;
  ctxt_elem *e = &c->elems[c->nelems];
  const std::uintptr_t k = address(key);
  if (k <= address(c->head->key)) {
    e->next = c->head;
    e->prev = nullptr;
    c->head->prev = e;
    c->head = e;
    return;
  }
  ctxt_elem *before = c->head;
  while (before->next != nullptr && address(before->next->key) < k) before = before->next;
  e->prev = before;
  e->next = before->next;
  if (before->next != nullptr) before->next->prev = e;
  before->next = e;
}

uint32_t ctxt_get_elem_type(ctxt *c, void *key) { return find_or_abort(c, key)->type; }

uint32_t ctxt_get_elem_tlv_size(ctxt *c, void *key) {
  if (c == nullptr || key == nullptr || c->nelems == 0) std::abort();
  // Values inside counted-array data carry no header.
  if (!in_record(c, key)) return 0;
  return find_or_abort(c, key)->tlv_size;
}

uint32_t ctxt_get_zsa_size(ctxt *c, void *key) {
  if (c == nullptr || c->nelems <= 0) return 0;
  const ctxt_elem *e = find(c, key);
  return e == nullptr ? 0 : static_cast<uint32_t>(e->zsa_count) * e->zsa_elem_size;
}

void ctxt_set_elem_padding(ctxt *c, void *key, uint32_t padding) { find_or_abort(c, key)->zsa_padding = padding; }

}  // extern "C"
