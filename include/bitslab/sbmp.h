/* Placeholder until this family is built. */
#ifndef BITSLAB_SBMP_H
#define BITSLAB_SBMP_H

#include <bitslab/common.h>

#endif
