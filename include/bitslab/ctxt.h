/* Placeholder until this family is built. */
#ifndef BITSLAB_CTXT_H
#define BITSLAB_CTXT_H

#include <bitslab/common.h>

#endif
