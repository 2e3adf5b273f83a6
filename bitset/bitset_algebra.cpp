// Bitset set algebra, masks and ranged algebra, over the first operand's bytes.
#include "bitset/record.hpp"

using namespace bitslab;
using dense::u64;
using record::data;
using record::nbytes;

extern "C" {

void bitset_union(bitset *a, const bitset *b) { dense::union_into(data(a), data(b), nbytes(a)); }
void bitset_intersection(bitset *a, const bitset *b) { dense::intersect_into(data(a), data(b), nbytes(a)); }
void bitset_subtract(bitset *a, const bitset *b) { dense::subtract_into(data(a), data(b), nbytes(a)); }
void bitset_revert(bitset *a) { dense::revert(data(a), nbytes(a)); }
void bitset_xor(bitset *dst, const bitset *a, const bitset *b) {
  dense::xor_to(data(dst), data(a), data(b), nbytes(dst));
}
int bitset_equal(const bitset *a, const bitset *b) { return dense::equal(data(a), data(b), nbytes(a)) ? 1 : 0; }
int bitset_intersects(const bitset *a, const bitset *b) {
  return dense::intersects(data(a), data(b), nbytes(a)) ? 1 : 0;
}
int bitset_subset(const bitset *a, const bitset *b) { return dense::subset(data(a), data(b), nbytes(a)) ? 1 : 0; }
int bitset_maskequal(const bitset *a, const bitset *b, const bitset *m) {
  return dense::maskequal(data(a), data(b), data(m), nbytes(a)) ? 1 : 0;
}
void bitset_maskcopy(bitset *a, const bitset *b, const bitset *m) {
  dense::maskcopy(data(a), data(b), data(m), nbytes(a));
}
void bitset_maskrevert(bitset *a, const bitset *m) { dense::maskrevert(data(a), data(m), nbytes(a)); }
void bitset_maskintersect(bitset *a, const bitset *b, const bitset *m) {
  dense::maskintersect(data(a), data(b), data(m), nbytes(a));
}
void bitset_maskunion(bitset *a, const bitset *b, const bitset *m) {
  dense::maskunion(data(a), data(b), data(m), nbytes(a));
}
void bitset_masksubtract(bitset *a, const bitset *b, const bitset *m) {
  dense::masksubtract(data(a), data(b), data(m), nbytes(a));
}

void bitset_union_range(bitset *dst, const bitset *src, int start, int count) {
  dense::combine_range(data(dst), data(src), nbytes(dst), start, count, [](u64 d, u64 s) { return d | s; });
}
void bitset_intersection_range(bitset *dst, const bitset *src, int start, int count) {
  dense::combine_range(data(dst), data(src), nbytes(dst), start, count, [](u64 d, u64 s) { return d & s; });
}
void bitset_subtract_range(bitset *dst, const bitset *src, int start, int count) {
  dense::combine_range(data(dst), data(src), nbytes(dst), start, count, [](u64 d, u64 s) { return d & ~s; });
}
void bitset_revert_range(bitset *dst, int start, int count) {
  dense::combine_range(data(dst), data(dst), nbytes(dst), start, count, [](u64 d, u64) { return ~d; });
}

}  // extern "C"
