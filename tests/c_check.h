/* Checks shared by the strict-C11 programs: each counts its failures in a
 * local `failures` and returns non-zero when there was one. */
#ifndef BITSLAB_TESTS_C_CHECK_H
#define BITSLAB_TESTS_C_CHECK_H

#include <stdio.h>

#define SIZE_IS(type, n)                                                                  \
  do {                                                                                    \
    if (sizeof(type) != (n)) {                                                            \
      printf("sizeof(%s) is %u, not %u\n", #type, (unsigned)sizeof(type), (unsigned)(n)); \
      failures++;                                                                         \
    }                                                                                     \
  } while (0)

#endif
