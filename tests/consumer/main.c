/*
 * Fills a small bitset and prints it as text.
 */
#include <bitslab/bitslab.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  bitset *bs = bitset_create(64);
  char text[64];
  if (bs == NULL) return 1;
  bitset_set_range(bs, 3, 5);
  bitset_set_bit(bs, 40);
  bitset_sprintf(text, bs);
  printf("consumer: %s\n", text);
  /* The caller owns the set; plain free releases it. */
  free(bs);
  return 0;
}
