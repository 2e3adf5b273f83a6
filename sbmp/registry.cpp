// The registry of initialised values: 37 doubly linked lists of addresses.
// New nodes go to the front of their list; a list never holds a key twice.
#include <cstdlib>

#include <bitslab/sbmp.h>

#include "core/dlist.hpp"

namespace {

constexpr uintptr_t bucket_count = 37;

sbmp_list_node **bucket_of(uintptr_t key) { return &bucket_sbmp[key % bucket_count]; }

}  // namespace

extern "C" {

sbmp_list_node *bucket_sbmp[37];

sbmp_list_node *sbmp_list_find(sbmp_list_node **head, uintptr_t key) {
  if (head == nullptr || key == 0) return nullptr;
  for (sbmp_list_node *n = *head; n != nullptr; n = n->next)
    if (n->key == key) return n;
  return nullptr;
}

sbmp_list_node *sbmp_list_add(sbmp_list_node **head, uintptr_t key) {
  if (head == nullptr || key == 0) return nullptr;
  if (sbmp_list_node *known = sbmp_list_find(head, key)) return known;
  auto *n = static_cast<sbmp_list_node *>(std::malloc(sizeof(sbmp_list_node)));
  if (n == nullptr) return nullptr;
  n->key = key;
  bitslab::dlist::push_front(head, n);
  return n;
}

uintptr_t sbmp_list_remove(sbmp_list_node **head, uintptr_t key) {
  if (head == nullptr || key == 0) return 0;
  sbmp_list_node *n = sbmp_list_find(head, key);
  if (n == nullptr) return 0;
  bitslab::dlist::unlink(head, n);
  std::free(n);
  return key;
}

sbmp_list_node *sbmp_hash_add(uintptr_t key) { return sbmp_list_add(bucket_of(key), key); }

uintptr_t sbmp_hash_remove(uintptr_t key) { return sbmp_list_remove(bucket_of(key), key); }

}  // extern "C"
