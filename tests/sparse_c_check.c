/* The specialised sparse types from strict C: their C types have the sizes
 * callers declare them with, and a value in the caller's storage lives
 * through init, growth and finalize. */
#include <bitslab/bitslab.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

static int failures;

/* A failed check is counted and the run goes on, so one run reports them all; the do/while keeps
   the macro a single statement, as the unbraced loop below needs. */
#define CHECK(cond)                                     \
  do {                                                  \
    if (!(cond)) {                                      \
      printf("%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                       \
    }                                                   \
  } while (0)

/* A value is a 4-byte offset word plus F bits of first part: 4 + 512 / 8 = 68 bytes for
   sparse1024t512. */
#define SIZE_OF_VALUE(T, N, F, SHAPE, LEVELS, L1, L2) CHECK(sizeof(T) == 4 + (F) / 8);

/* Static storage starts as zeros, but an empty value's offset word is 64, so this one needs init
   too. */
static sparse1024t512 static_value;

int main(void) {
  sparse1024t512 local;
  unsigned char bits[128];
  subbmp *block;
  sparse_second_part *h;
  int idx, i;

  BITSLAB_SPARSE_TYPES(SIZE_OF_VALUE)
  CHECK(offsetof(sparse_second_part, table) == 16);
  CHECK(offsetof(sparse1024t512, first_part) == 4);
#if UINTPTR_MAX == 0xFFFFFFFFu
  CHECK(sizeof(sparse1024t512) == 68);
  CHECK(sizeof(sparse1024) == 4);
  CHECK(sizeof(sparse_second_part) == 16);
  CHECK(sizeof(sbmp_kv_node) == 16);
  CHECK(sizeof(bucket__sbmp) == 148);
#endif

  sparse1024t512_init(&local);
  sparse1024t512_init(&static_value);
  CHECK(local.offset == 64);
  h = sparse1024t512_expand(&local);
  CHECK(h != NULL && h->levels == 1 && h->l1_bits == 1 && h->table[0] == (void *)local.first_part);
  /* Bit 700 lies in slot 700 / 512 = 1, past the first part; the index is reported even though no
     block exists there. */
  block = sparse1024t512_get_this_subbmp(&local, 700, &idx);
  CHECK(block == NULL && idx == 1);

  memset(bits, 0, sizeof bits);
  bits[0] = 0x08;  /* bit 3 */
  /* Bits count from the low end of each byte: 600 = 75 * 8 + 0. */
  bits[75] = 0x01; /* bit 600 */
  sparse1024t512_from_bitarray(&static_value, bits, (int)sizeof bits);
  CHECK(sparse1024t512_bitcount(&static_value) == 2);
  sparse1024t512_copy(&local, &static_value);
  CHECK(sparse1024t512_equal(&local, &static_value) == 1);
  /* Stale ones make any byte that to_bitarray fails to clear show up. */
  memset(bits, 0xFF, sizeof bits);
  sparse1024t512_to_bitarray(&local, bits, (int)sizeof bits);
  for (i = 0; i < 128; i++) CHECK(bits[i] == (i == 0 ? 0x08 : i == 75 ? 0x01 : 0));

  sparse1024t512_finalize(&local);
  sparse1024t512_finalize(&static_value);
  CHECK(local.offset == 64 && static_value.offset == 64);
  return failures == 0 ? 0 : 1;
}
