// Bitset set algebra, masks and ranged algebra, over the first operand's bytes.
#include "core/dense_ops.hpp"
#include "core/record.hpp"

using namespace bitslab;
using record::data;
using record::nbytes;

extern "C" {
BITSLAB_DENSE_ALGEBRA(bitset, bitset, data, nbytes)
}
