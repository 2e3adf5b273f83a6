/* The public headers compile as strict C11 and their types have the sizes
 * callers declare them with. */
#include <bitslab/bitslab.h>
#include <stdio.h>

#include "c_check.h"

int main(void) {
  int failures = 0;
  SIZE_IS(bitset, 4);
  SIZE_IS(bmp_range, 8);
  return failures == 0 ? 0 : 1;
}
