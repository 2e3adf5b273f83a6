/* The generic sparse bitmap's declarations compile as strict C11, its types
 * have the sizes the library uses, and a C caller can lay out an object. */
#include <bitslab/bitslab.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

#define CHECK(cond)                  \
  do {                               \
    if (!(cond)) {                   \
      printf("failed: %s\n", #cond); \
      failures++;                    \
    }                                \
  } while (0)

int main(void) {
  int failures = 0;
  SIZE_IS(sbmp, 16 + 4 + sizeof(void *) + (sizeof(void *) == 8 ? 4 : 0));
  SIZE_IS(sbmp_serialized, 20);
  SIZE_IS(sbmp_list_node, 3 * sizeof(void *));
  SIZE_IS(bucket_sbmp, 37 * sizeof(void *));
  if (sizeof(void *) == 4) {
    SIZE_IS(sbmp, 24);
    SIZE_IS(sbmp_list_node, 12);
  }

  void *table[2] = {NULL, NULL};
  sbmp o;
  memset(&o, 0, sizeof o);
  o.size = -1000;
  o.levels = 1;
  o.l1_bits = 1;
  o.table = table;
  /* A one-level header on the stack takes no new sub-bitmap. */
  CHECK(sbmp_set_range(&o, 3, 3) == (uint32_t)-1);
  CHECK(sbmp_set_bit(&o, 9) == (uint32_t)-1);
  CHECK(sbmp_bitcount(&o) == 0);
  CHECK(sbmp_count_bits(513) == 10);
  CHECK(object_is_on_stack(&o) == 1);
  CHECK(sbmp_hash_add(0) == NULL);

  static void *static_table[2];
  static sbmp s;
  s.size = -1000;
  s.levels = 1;
  s.l1_bits = 1;
  s.table = static_table;
  sbmp_set_range(&s, 3, 3);
  sbmp_set_bit(&s, 9);
  {
    char text[32];
    CHECK(sbmp_sprintf(text, &s) == 5 && strcmp(text, "3-5,9") == 0);
  }
  sbmp_delete(&s);
  CHECK(s.size == -1000 && static_table[0] == NULL);
  return failures == 0 ? 0 : 1;
}
