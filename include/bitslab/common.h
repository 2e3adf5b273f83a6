/* Definitions shared by every bitslab family. */
#ifndef BITSLAB_COMMON_H
#define BITSLAB_COMMON_H

#include <stddef.h>
#include <stdint.h>

#if defined(BITSLAB_BUILDING) && defined(__GNUC__)
#define BITSLAB_API __attribute__((visibility("default")))
#else
#define BITSLAB_API
#endif

#ifdef __cplusplus
#define BITSLAB_BEGIN_DECLS extern "C" {
#define BITSLAB_END_DECLS }
#else
#define BITSLAB_BEGIN_DECLS
#define BITSLAB_END_DECLS
#endif

BITSLAB_BEGIN_DECLS

/* A stretch of bits.  As the cursor of the run iterators both ends are
 * inclusive and a fresh cursor is {1, 0}; as the query of is_range_free the
 * start is exclusive (-1 stands for the first bit) and the end inclusive. */
typedef struct bmp_range {
  int32_t start;
  int32_t end;
} bmp_range;

BITSLAB_END_DECLS

#endif
