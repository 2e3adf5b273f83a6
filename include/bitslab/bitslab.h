/* bitslab: dense and sparse bitmaps.  Including this header declares every
 * exported function and datum of the library. */
#ifndef BITSLAB_BITSLAB_H
#define BITSLAB_BITSLAB_H

#include <bitslab/bitset.h>
#include <bitslab/common.h>
#include <bitslab/ctxt.h>
#include <bitslab/fixed.h>
#include <bitslab/sbmp.h>
#include <bitslab/sparse.h>

#endif
