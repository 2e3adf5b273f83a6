/* The fixed-size types are C types of their values' sizes, and a C program
 * keeps values in its own storage and calls the library on them. */
#include <bitslab/bitslab.h>
#include <stdio.h>
#include <string.h>

static int failures;

static void check(int ok, const char *type, const char *what) {
  if (!ok) {
    printf("%s: %s\n", type, what);
    failures++;
  }
}

/* Each type: its size, then a value on the stack with its last storage bit
 * set, found, printed and carried through a byte array into a heap value. */
#define CHECK_TYPE(T, N, B, H, SIZE)                                    \
  {                                                                     \
    T v, w;                                                             \
    T *h = T##_new();                                                   \
    unsigned char bytes[B];                                             \
    char text[16];                                                      \
    check(sizeof(T) == (SIZE), #T, "sizeof is not the value size");     \
    check(sizeof(v.data) == (B), #T, "data is not B bytes");            \
    check(T##_init(&v) == &v, #T, "init does not return its argument"); \
    check(T##_numbits(&v) == (N), #T, "numbits");                       \
    T##_set_bit(&v, 8 * (B)-1);                                         \
    check(T##_first_bit(&v) == 8 * (B)-1, #T, "first_bit");             \
    check(T##_sprintf(text, &v) > 0, #T, "sprintf");                    \
    T##_to_bitarray(&v, bytes, (B));                                    \
    check(bytes[(B)-1] == 0x80, #T, "to_bitarray is not LSB first");    \
    check(h != NULL, #T, "new");                                        \
    if (h != NULL) {                                                    \
      T##_from_bitarray(h, bytes, (B));                                 \
      check(T##_equal(h, &v), #T, "from_bitarray");                     \
      T##_delete(h);                                                    \
    }                                                                   \
    T##_init(&w);                                                       \
    T##_union_range(&w, &v, 0, 8 * (B));                                \
    check(T##_equal(&w, &v), #T, "union_range");                        \
  }

int main(void) {
  BITSLAB_FIXED_TYPES(CHECK_TYPE) {
    /* A bmp1024 is a uint32_t header word and 128 data bytes; after init
     * it is also a bitset of 1024 bits. */
    bmp1024 v;
    bmp1024_init(&v);
    check(v.nbytes == 128, "bmp1024", "header word after init");
    check(bitset_numbits((const bitset *)&v) == 1024, "bmp1024", "not a bitset");
    check(sizeof(subbmp) == 64, "subbmp", "has a header");
  }
  printf_curr_idx = 0;
  ref_index = 0;
  return failures == 0 ? 0 : 1;
}
