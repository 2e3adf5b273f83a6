// The stored form of a generic sparse bitmap: the writer, the readers that
// answer on a stored block in place, and the copies between stored blocks
// and live objects.
#include <climits>

#include "core/record.hpp"
#include "sbmp/stored.hpp"

using namespace bitslab;
using namespace bitslab::sbmp_index;
using namespace bitslab::stored;

namespace {

// ---------------------------------------------------------------------------
// The dense stored form: a bitset whose byte count is a power of two, which
// may be below one word.  The searches take the whole words with the kernels
// and a short last word through a zero-padded copy.

struct dense_view {
  const u8 *d;
  u32 nbytes;
  u64 nbits() const { return u64{8} * nbytes; }
  u32 whole_words() const { return nbytes / 4; }
  // The bytes after the whole words, zero-padded to one word.
  void tail(u8 out[4]) const {
    std::memset(out, 0, 4);
    std::memcpy(out, d + 4 * whole_words(), nbytes % 4);
  }
};

template <bool Clear>
u32 dense_find(const dense_view &v, u32 from) {
  if (from >= v.nbits() || from > static_cast<u32>(INT_MAX)) return none;
  u32 split = 32 * v.whole_words();
  if (from < split) {
    int r = dense::find_from<Clear>(v.d, v.whole_words(), static_cast<int>(from));
    if (r >= 0) return static_cast<u32>(r);
  }
  if (v.nbytes % 4 == 0) return none;
  u8 t[4];
  v.tail(t);
  int r = dense::find_from<Clear>(t, 1, static_cast<int>(from > split ? from - split : 0));
  if (r < 0) return none;
  u32 b = split + static_cast<u32>(r);
  return b < v.nbits() ? b : none;
}

u32 dense_find_prev(const dense_view &v, u32 bit) {
  if (bit >= v.nbits() || bit > static_cast<u32>(INT_MAX)) return none;
  u32 split = 32 * v.whole_words();
  if (v.nbytes % 4 != 0 && bit >= split) {
    u8 t[4];
    v.tail(t);
    int r = dense::find_prev_from<false>(t, 1, static_cast<int>(bit - split));
    if (r >= 0) return split + static_cast<u32>(r);
    if (split == 0) return none;
    bit = split - 1;
  }
  return to_bit(dense::find_prev_from<false>(v.d, v.whole_words(), static_cast<int>(bit)));
}

dense_view view_dense(const void *ser) {
  const auto *bs = static_cast<const bitset *>(ser);
  return dense_view{record::data(bs), record::nbytes(bs)};
}

// ---------------------------------------------------------------------------
// Searches over a sparse stored block: a sub-bitmap that is not stored has no
// set bit and 512 clear ones.

u32 stored_first_bit(const sparse_view &v, u32 from) {
  u32 slot = slot_of(from);
  for (u32 k = v.lower_bound(slot); k < static_cast<u32>(v.count); ++k) {
    u32 e = v.entry(k);
    const u32 h = scan_up<false>(v.block(k), e == slot ? pos_in_slot(from) : 0);
    if (h == subbmp_bits) continue;
    const u32 b = first_bit_of(e) + h;
    return b < v.nbits() ? b : none;
  }
  return none;
}

u32 stored_first_free_bit(const sparse_view &v, u32 from) {
  u32 k = v.lower_bound(slot_of(from));
  u32 pos = pos_in_slot(from);
  for (u64 slot = slot_of(from); slot < v.nslots; ++slot, pos = 0) {
    u32 h = pos;
    if (k < static_cast<u32>(v.count) && v.entry(k) == slot) h = scan_up<true>(v.block(k++), pos);
    if (h == subbmp_bits) continue;
    const u32 b = first_bit_of(static_cast<u32>(slot)) + h;
    return b < v.nbits() ? b : none;
  }
  return none;
}

u32 stored_find_prev_bit(const sparse_view &v, u32 bit) {
  u32 slot = slot_of(bit);
  u32 k = v.lower_bound(slot + 1);  // entries before k are at or below slot
  while (k-- > 0) {
    u32 e = v.entry(k);
    const u32 h = scan_down(v.block(k), e == slot ? pos_in_slot(bit) : subbmp_bits - 1);
    if (h != subbmp_bits) return first_bit_of(e) + h;
  }
  return none;
}

// The form of a stored block, by the sign of word 0.
enum class form { none, dense, sparse };

form form_of(const void *ser) {
  if (ser == nullptr) return form::none;
  const i32 w0 = load_i32(ser);
  return w0 > 0 ? form::dense : w0 < 0 ? form::sparse : form::none;
}

// A sparse block whose own fields can be trusted for reading: a count of
// zero or more, entries strictly ascending inside the stored index.
bool is_well_formed(const sparse_view &v) {
  if (v.count < 0) return false;
  u64 prev = 0;
  for (u32 k = 0; k < static_cast<u32>(v.count); ++k) {
    u64 e = v.entry(k);
    if (e >= v.nslots || (k > 0 && e <= prev)) return false;
    prev = e;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing.

bool is_dense_choice(const sbmp *o) {
  u32 n = static_cast<u32>(number_of_bits(o));
  u32 last = sbmp_find_prev_bit(o, n - 1);
  return last == none || last < o->dense_bits;
}

// The sparse form of o into dst: the non-empty sub-bitmaps in index order.
void write_sparse(sbmp *o, u8 *dst, u32 count) {
  store_i32(dst + at::size, o->size);
  store32(dst + at::aux, o->aux);
  store32(dst + at::unused, 0);
  store_i32(dst + at::count, static_cast<i32>(count));
  dst[at::levels] = static_cast<u8>(0u - o->levels);
  dst[offsetof(sbmp_serialized, reserved)] = 0;
  dst[at::l1_bits] = static_cast<u8>(o->l1_bits);
  dst[at::l2_bits] = static_cast<u8>(o->l2_bits);
  u8 *index = dst + header_bytes;
  u8 *blocks = index + 4 * count;
  u32 k = 0;
  tables_of(o).each_present(0, [&](u32 slot, const u8 *sub, u8 *) {
    if (subbmp_is_zero(sub)) return true;  // kept by a header on the stack
    if (k == count) return false;
    store32(index + 4 * k, slot);
    std::memcpy(blocks + subbmp_bytes * k, sub, subbmp_bytes);
    ++k;
    return true;
  });
}

// ---------------------------------------------------------------------------
// Copy of a stored block into a live object.

sbmp *sparse_into_live(const sparse_view &v, sbmp *deser) {
  const Tables t = tables_of(deser);
  u32 k = 0;
  // The slots that the block stores are kept (and overwritten below); the
  // stored entries are ascending, so one forward pass matches them.
  drop_subbmps(deser, t, [&](u32 slot) {
    while (k < static_cast<u32>(v.count) && v.entry(k) < slot) ++k;
    return k < static_cast<u32>(v.count) && v.entry(k) == slot;
  });
  for (u32 j = 0; j < static_cast<u32>(v.count); ++j) {
    u8 *b = writable_subbmp(deser, t, v.entry(j));
    if (b == nullptr) return nullptr;
    std::memcpy(b, v.block(j), subbmp_bytes);
  }
  return deser;
}

sbmp *dense_into_live(const dense_view &v, sbmp *deser) {
  u64 n = number_of_bits(deser);
  // Every stored bit must have a place in the object.
  u32 last = dense_find_prev(v, static_cast<u32>(v.nbits() - 1));
  if (last != none && last >= n) return deser;
  if (deser->size > 0) {
    bitset *bs = reinterpret_cast<bitset *>(deser);
    u32 have = record::nbytes(bs);
    u32 copied = v.nbytes < have ? v.nbytes : have;
    std::memcpy(record::data(bs), v.d, copied);
    std::memset(record::data(bs) + copied, 0, have - copied);
    return deser;
  }
  const Tables t = tables_of(deser);
  if (!t.usable()) return deser;
  // The 64-byte stretches of the stored data that hold a set bit.
  auto stretch_has_bits = [&](u32 slot) {
    u64 from = u64{subbmp_bytes} * slot;
    if (from >= v.nbytes) return false;
    u32 len = static_cast<u32>(v.nbytes - from < subbmp_bytes ? v.nbytes - from : subbmp_bytes);
    return dense::bitcount(v.d + from, len) != 0;
  };
  drop_subbmps(deser, t, stretch_has_bits);
  for (u32 slot = 0; u64{subbmp_bytes} * slot < v.nbytes; ++slot) {
    if (!stretch_has_bits(slot)) continue;
    u8 *b = writable_subbmp(deser, t, slot);
    if (b == nullptr) return nullptr;
    u32 from = subbmp_bytes * slot;
    u32 len = v.nbytes - from < subbmp_bytes ? v.nbytes - from : subbmp_bytes;
    std::memset(b, 0, subbmp_bytes);
    std::memcpy(b, v.d + from, len);
  }
  return deser;
}

// The lowest set (Clear: clear) bit at or after from of a stored block.
template <bool Clear>
uint32_t stored_first_from(const void *ser, uint32_t from) {
  switch (form_of(ser)) {
    case form::none: return none;
    case form::dense: return dense_find<Clear>(view_dense(ser), from);
    case form::sparse: break;
  }
  sparse_view v = view_sparse(ser);
  if (from >= v.nbits() || v.count < 0) return none;
  return Clear ? stored_first_free_bit(v, from) : stored_first_bit(v, from);
}

}  // namespace

extern "C" {

int sbmp_size_once_serialized(sbmp *o) {
  if (o == nullptr || o->size == 0) return -1;
  if (o->size > 0) return static_cast<int>(bitset_size(reinterpret_cast<const bitset *>(o)));
  int count = sbmp_count_non_empty_subbmp(o);
  if (count < 0) return -1;
  if (is_dense_choice(o)) return static_cast<int>(4 + dense_bytes(o->size));
  return static_cast<int>(sparse_block_size(static_cast<u32>(count)));
}

void *sbmp_serialize(sbmp *o, void *dst) {
  if (o == nullptr || dst == nullptr || o->size >= 0) return nullptr;
  if (!tables_of(o).usable()) return nullptr;
  auto *out = static_cast<u8 *>(dst);
  if (is_dense_choice(o)) {
    u32 nb = dense_bytes(o->size);
    store32(out, nb);
    std::memset(out + 4, 0, nb);
    return sbmp_copy_to_bitset(o, static_cast<bitset *>(dst));
  }
  int count = sbmp_count_non_empty_subbmp(o);
  if (count < 0) return nullptr;
  write_sparse(o, out, static_cast<u32>(count));
  return dst;
}

bitset *sbmp_copy_to_bitset(const sbmp *o, bitset *dst) {
  if (o == nullptr || dst == nullptr) return nullptr;
  u32 room = record::nbytes(dst);
  u8 *data = record::data(dst);
  if (o->size > 0) {
    // A dense object of 512 bytes is copied; no more of it is read than it
    // holds, and the destination's bytes beyond it are cleared.
    if (o->size != 512) return dst;
    u32 n = room < 512 ? room : 512;
    std::memcpy(data, reinterpret_cast<const u8 *>(o) + 4, n);
    std::memset(data + n, 0, room - n);
    return dst;
  }
  if (o->size == 0) return dst;
  // The destination keeps at most the byte count it has, and must hold every
  // set bit: a copy that would lose bits is refused.
  u32 nb = dense_bytes(o->size);
  if (nb > room) nb = room;
  u32 n = static_cast<u32>(number_of_bits(o));
  u32 last = sbmp_find_prev_bit(o, n - 1);
  if (last != none && last >= u64{8} * nb) return nullptr;
  record::set_nbytes(dst, nb);
  std::memset(data, 0, nb);
  tables_of(o).each_present(0, [&](u32 slot, const u8 *sub, u8 *) {
    const u32 from = subbmp_bytes * slot;
    if (first_bit_of(slot) >= n || from >= nb) return false;
    std::memcpy(data + from, sub, nb - from < subbmp_bytes ? nb - from : subbmp_bytes);
    return true;
  });
  return dst;
}

const void *sbmp_get_this_subbmp_serialized(const void *ser, uint32_t bit, int32_t *idx) {
  if (idx != nullptr) *idx = -1;
  if (form_of(ser) != form::sparse) return nullptr;
  sparse_view v = view_sparse(ser);
  if (slot_of(bit) >= v.nslots || v.count < 0) return nullptr;
  u32 slot = slot_of(bit);
  if (idx != nullptr) *idx = static_cast<i32>(slot);
  u32 k = v.lower_bound(slot);
  if (k < static_cast<u32>(v.count) && v.entry(k) == slot) return v.block(k);
  return nullptr;
}

int sbmp_is_bit_set_serialized(const void *ser, uint32_t bit) {
  switch (form_of(ser)) {
    case form::none: return -1;
    case form::dense: {
      dense_view v = view_dense(ser);
      if (bit >= v.nbits()) return -1;
      return test_bit(v.d, bit) ? 1 : 0;
    }
    case form::sparse: break;
  }
  sparse_view v = view_sparse(ser);
  if (bit >= v.nbits()) return -1;
  i32 idx;
  const void *b = sbmp_get_this_subbmp_serialized(ser, bit, &idx);
  if (idx == -1) return -1;
  return b != nullptr && test_bit(static_cast<const u8 *>(b), pos_in_slot(bit)) ? 1 : 0;
}

int sbmp_bitcount_serialized(const void *ser) {
  if (ser == nullptr) return -1;
  switch (form_of(ser)) {
    case form::none: return 0;
    case form::dense: {
      dense_view v = view_dense(ser);
      return static_cast<int>(dense::bitcount(v.d, v.nbytes));
    }
    case form::sparse: break;
  }
  sparse_view v = view_sparse(ser);
  if (v.count < 0) return -1;
  u32 n = 0;
  for (u32 k = 0; k < static_cast<u32>(v.count); ++k) n += subbmp_bitcount(v.block(k));
  return static_cast<int>(n);
}

uint32_t sbmp_first_bit_serialized(const void *ser, uint32_t from) { return stored_first_from<false>(ser, from); }

uint32_t sbmp_next_bit_serialized(const void *ser, uint32_t bit) { return sbmp_first_bit_serialized(ser, bit + 1); }

uint32_t sbmp_first_free_bit_serialized(const void *ser, uint32_t from) { return stored_first_from<true>(ser, from); }

uint32_t sbmp_next_free_bit_serialized(const void *ser, uint32_t bit) {
  return sbmp_first_free_bit_serialized(ser, bit + 1);
}

uint32_t sbmp_find_prev_bit_serialized(const void *ser, uint32_t bit) {
  switch (form_of(ser)) {
    case form::none: return none;
    case form::dense: return dense_find_prev(view_dense(ser), bit);
    case form::sparse: break;
  }
  sparse_view v = view_sparse(ser);
  if (bit >= v.nbits() || v.count < 0) return none;
  return stored_find_prev_bit(v, bit);
}

void *sbmp_copy_ser_to_ser(const void *src, void *dst) {
  if (src == nullptr || dst == nullptr || form_of(src) != form::sparse) return dst;
  sparse_view s = view_sparse(src);
  if (s.count < 0) return dst;
  auto *d = static_cast<u8 *>(dst);
  const i32 dst_count = load_i32(d + at::count);
  // A block of another count is replaced where the widths agree, and so is
  // one too small for the copy whatever its widths.
  const bool replace = (width_of(s.p) == width_of(d) && dst_count != s.count) || dst_count < s.count;
  const u64 bytes = sparse_block_size(static_cast<u32>(s.count));
  u8 *out = d;
  if (replace) {
    out = static_cast<u8 *>(std::malloc(bytes));
    if (out == nullptr) return nullptr;                            // dst is kept
    std::memcpy(out + at::aux, d + at::aux, at::count - at::aux);  // aux and the unused word stay dst's
  }
  store_i32(out + at::size, s.size);
  store_i32(out + at::count, s.count);
  // The levels byte, the reserved byte and the two widths.
  std::memmove(out + at::levels, s.p + at::levels, header_bytes - at::levels);
  std::memmove(out + header_bytes, s.p + header_bytes, bytes - header_bytes);
  if (replace) sbmp_free_const(dst);
  return out;
}

sbmp *sbmp_copy_ser_to_deser(const void *ser, sbmp *deser) {
  if (ser == nullptr || deser == nullptr) return nullptr;
  switch (form_of(ser)) {
    case form::none: return deser;
    case form::dense:
      if (deser->size == 0) return deser;
      return dense_into_live(view_dense(ser), deser);
    case form::sparse: break;
  }
  // A sparse block is taken only by a sparse object of its own geometry.
  sparse_view v = view_sparse(ser);
  const u8 *p = v.p;
  if (deser->size >= 0 || v.size != deser->size || !tables_of(deser).usable()) return deser;
  if (p[at::levels] != static_cast<u8>(0u - deser->levels) ||
      static_cast<std::int8_t>(p[at::l1_bits]) != deser->l1_bits ||
      static_cast<std::int8_t>(p[at::l2_bits]) != deser->l2_bits)
    return deser;
  if (!is_well_formed(v)) return deser;
  return sparse_into_live(v, deser);
}

}  // extern "C"
