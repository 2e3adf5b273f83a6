// The key-value table shared by every specialised type.
//
// 37 doubly linked, unsorted lists; new pairs go to the front, a list never
// holds a key twice, and several keys may hold one value.  Pairs are found
// by key and removed by value.  Each type exports the same five functions
// over the one table, so a pair added through one type is found and removed
// through any other.
#include "sparse/sparse.hpp"

#include "core/dlist.hpp"

namespace {

constexpr std::uint32_t bucket_count = 37;

// Keys are below -1: -1, 0 and the positive numbers are refused.
bool is_key(std::int32_t key) { return key < -1; }

sbmp_kv_node **bucket_of(std::int32_t key) { return &bucket__sbmp[static_cast<std::uint32_t>(key) % bucket_count]; }

sbmp_kv_node *list_find(sbmp_kv_node **head, std::int32_t key) {
  if (head == nullptr || !is_key(key)) return nullptr;
  for (sbmp_kv_node *n = *head; n != nullptr; n = n->next)
    if (n->key == key) return n;
  return nullptr;
}

// A key already present keeps its node and its value.
sbmp_kv_node *list_add(sbmp_kv_node **head, std::int32_t key, std::uint32_t value) {
  if (head == nullptr || value == 0 || !is_key(key)) return nullptr;
  if (sbmp_kv_node *known = list_find(head, key)) return known;
  auto *n = static_cast<sbmp_kv_node *>(std::malloc(sizeof(sbmp_kv_node)));
  if (n == nullptr) return nullptr;
  n->key = key;
  n->value = value;
  bitslab::dlist::push_front(head, n);
  return n;
}

// Removes the first node from the front that holds value; its key is not
// looked at.
std::uint32_t list_remove(sbmp_kv_node **head, std::uint32_t value) {
  if (head == nullptr || value == 0) return 0;
  sbmp_kv_node *n = *head;
  while (n != nullptr && n->value != value) n = n->next;
  if (n == nullptr) return 0;
  bitslab::dlist::unlink(head, n);
  std::free(n);
  return value;
}

// A zero value asks for the key's node instead of adding one.
sbmp_kv_node *hash_add(std::int32_t key, std::uint32_t value) {
  return value != 0 ? list_add(bucket_of(key), key, value) : list_find(bucket_of(key), key);
}

std::uint32_t hash_remove(std::int32_t key, std::uint32_t value) {
  if (value == 0) std::abort();
  return list_remove(bucket_of(key), value);
}

}  // namespace

#define BITSLAB_SPARSE_KV(T, ...)                                                                          \
  sbmp_kv_node *T##__sbmp_list_find(sbmp_kv_node **head, int32_t key) { return list_find(head, key); }     \
  sbmp_kv_node *T##__sbmp_list_add(sbmp_kv_node **head, int32_t key, uint32_t value) {                     \
    return list_add(head, key, value);                                                                     \
  }                                                                                                        \
  uint32_t T##__sbmp_list_remove(sbmp_kv_node **head, uint32_t value) { return list_remove(head, value); } \
  sbmp_kv_node *T##__sbmp_hash_add(int32_t key, uint32_t value) { return hash_add(key, value); }           \
  uint32_t T##__sbmp_hash_remove(int32_t key, uint32_t value) { return hash_remove(key, value); }

extern "C" {
sbmp_kv_node *bucket__sbmp[37];
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_KV)
}
