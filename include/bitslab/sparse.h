/* Placeholder until this family is built. */
#ifndef BITSLAB_SPARSE_H
#define BITSLAB_SPARSE_H

#include <bitslab/common.h>

#endif
