/* Placeholder until this family is built. */
#ifndef BITSLAB_FIXED_H
#define BITSLAB_FIXED_H

#include <bitslab/common.h>

#endif
