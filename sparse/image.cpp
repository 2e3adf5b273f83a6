// The serialized image: its writer, the one check of an image from outside,
// the read into a destination and the read-only value over a buffer.
#include "sparse/image.hpp"

#include "sparse/access.hpp"

namespace bitslab::sparse::image {

namespace {

// The header of a push-area part: the three words big-endian, then levels 1,
// reserved 0 and one flat level of S entries.
void put_header(u8 *p, const TypeInfo &t) {
  store_be32(p + field::subbmp_bits, subbmp_bits);
  store_be32(p + field::first_part_bits, t.F);
  store_be32(p + field::numbits, t.N);
  p[field::levels] = 1;
  p[field::reserved] = 0;
  p[field::l1_bits] = static_cast<u8>(slot_index_bits(t.N));
  p[field::l2_bits] = 0;
}

bool has_header_of(const u8 *p, const TypeInfo &t) {
  u8 want[field::bytes];
  put_header(want, t);
  return std::memcmp(p, want, sizeof want) == 0;
}

// Where a part's table lies, and where its copies follow it.
const u8 *table_of(const u8 *part) { return part + field::bytes; }
const u8 *first_copy_of(const u8 *part, const TypeInfo &t) { return table_of(part) + 4 * u64{t.slot_count()}; }

// visit(slot, rank) for every non-zero stored entry of an image's table
// from K on, in ascending order: the entry's copy is the rank-th one.  The
// entries are only tested for 0, which needs no byte swap.  Tables are
// mostly zero (the 2^24-bit types store 32768 entries whatever they hold):
// sixteen entries, a cache line, are tested at once as eight ORed words and
// passed over together when all are zero.
template <class Visit>
u32 each_stored_copy(const u8 *table, const TypeInfo &t, Visit visit) {
  constexpr u32 group = 16;
  u32 rank = 0;
  const u32 S = t.slot_count();
  for (u32 s = t.first_part_subbmps(); s < S;) {
    if (s % group == 0 && s + group <= S) {
      u64 any = 0;
      for (u32 k = 0; k < 4 * group; k += 8) any |= load64(table + 4 * s + k);
      if (any == 0) {
        s += group;
        continue;
      }
    }
    if (load32(table + 4 * s) != 0) visit(s, rank++);
    ++s;
  }
  return rank;
}

Checked refused(const Source &src) {
  if (src.c != nullptr) bound::refuse(bound::check_of(src.c), CTXT_VERIFY_IMAGE_REFUSED);
  return Checked{};
}

// Whether the slots of a part's copies are worth noting for the walk: its
// table is large (2 KiB and more).  A small one is scanned again for as
// good as nothing, and the notes' room is kept for the large ones.
constexpr bool worth_noting(const TypeInfo &t) { return t.slot_count() >= 512; }

// The number of copies a part's table stores.  A dry read notes their slots
// for the walk after it.
u32 count_copies(const Source &src, const u8 *table, const TypeInfo &t) {
  const bound::Check *k = src.c != nullptr && worth_noting(t) ? bound::check_of(src.c) : nullptr;
  if (k == nullptr || k->notes == nullptr) return each_stored_copy(table, t, [](u32, u32) {});
  bound::CopyNotes &notes = *k->notes;
  notes.open();
  const u32 copies = each_stored_copy(table, t, [&](u32 s, u32) { notes.add(s); });
  notes.close(copies);
  return copies;
}

// A block of its own holding the n bytes at p; null when memory runs out.
u8 *copy_of(const u8 *p, u32 n) {
  auto *c = static_cast<u8 *>(std::malloc(n));
  if (c != nullptr) std::memcpy(c, p, n);
  return c;
}

// The value's index when it has one from which copies can be read.
bool indexed_view(void *v, const TypeInfo &t, View *w) {
  if (t.is_dense_only()) return false;
  *w = search_view(v, t);
  return w->indexed();
}

}  // namespace

u64 absent_or_empty_from(const Index &ix, u32 from) {
  u64 non_empty = 0;
  ix.each_present(from, ix.slot_count(), [&](u32, const u8 *sub, u8 *) {
    non_empty += !subbmp_is_zero(sub);
    return true;
  });
  if (ix.levels == 1) return (ix.slot_count() > from ? ix.slot_count() - from : 0) - non_empty;
  // Present tables count their slots from `from` on; absent ones all theirs.
  u64 covered = 0;
  u32 present = 0;
  ix.each_table(0, [&](u32 top, u8 *, u8 *) {
    ++present;
    const u32 first = top << ix.l2, end = first + ix.per_table();
    if (end > from) covered += end - (first > from ? first : from);
    return true;
  });
  return u64{ix.per_table()} * (ix.top_count() - present) + covered - non_empty;
}

u32 copies_of(void *v, const TypeInfo &t) {
  View w;
  if (!indexed_view(v, t, &w)) return 0;
  const u32 from = t.first_part_subbmps();
  const u64 slots = w.ix.slot_count() > from ? w.ix.slot_count() - from : 0;
  return static_cast<u32>(slots - absent_or_empty_from(w.ix, from));
}

void write_serialized(ctxt *c, void *key, const TypeInfo &t) {
  const u32 h = ctxt_get_elem_tlv_size(c, key);
  if (h != 0 && h != 4 && h != 8) std::abort();
  const u32 o = ctxt_get_elem_offset(c, key);
  int_ctxt_set_tlv(c, key, h, o, t.value_bytes());
  u8 *w = c->buf + o + h;
  store_be32(w, t.sentinel());
  std::memcpy(w + 4, first_part(key), t.first_part_bytes());

  // The writer reads the value and creates nothing: a value without a
  // second part, or whose second part holds no set bit, has no push-area
  // part.
  if (t.is_dense_only() || !has_second_part(key, t)) return;
  const View view = view_of(key, t);
  if (!view.indexed()) return;
  const u32 K = t.first_part_subbmps(), S = t.slot_count();
  const bool any = !view.ix.each_present(K, S, [](u32, const u8 *sub, u8 *) { return subbmp_is_zero(sub); });
  if (!any) return;

  u8 *part = c->push_cursor;
  store_be32(w, static_cast<u32>(part - w));
  put_header(part, t);
  u8 *table = part + field::bytes;
  std::memset(table, 0, 4 * u64{S});
  const u32 fixed_at = o + h;
  for (u32 i = 0; i < K; ++i) store_be32(table + 4 * i, fixed_at + 4 + subbmp_bytes * i);
  u8 *copies = table + 4 * u64{S};
  const u32 copies_at = static_cast<u32>(copies - c->buf);
  u32 r = 0;
  view.ix.each_present(K, S, [&](u32 s, const u8 *sub, u8 *) {
    if (!subbmp_is_zero(sub)) {
      store_be32(table + 4 * s, copies_at + subbmp_bytes * r);
      std::memcpy(copies + subbmp_bytes * r, sub, subbmp_bytes);
      ++r;
    }
    return true;
  });
  c->push_cursor = copies + subbmp_bytes * r;
}

Checked check_image(const Source &src, const TypeInfo &t) {
  const u32 V = t.value_bytes();
  if (!src.may_read(0, V)) return Checked{};
  const u8 *img = src.bytes();
  const u32 word = load_be32(img);
  Checked k;
  if (word == t.sentinel()) {
    k.sound = true;
    return k;
  }
  // The push area lies behind the fixed piece, at a positive distance.
  if (t.is_dense_only() || word < V || word > INT32_MAX) return refused(src);
  const u64 index_bytes = pushed_index_bytes(t);
  if (!src.may_read(word, index_bytes)) return Checked{};
  if (!has_header_of(img + word, t)) return refused(src);
  const u32 copies = count_copies(src, table_of(img + word), t);
  if (!src.may_read(word + index_bytes, u64{subbmp_bytes} * copies)) return Checked{};
  k.sound = true;
  k.pushed = true;
  k.push = word;
  k.copies = copies;
  return k;
}

Checked check_read(const Source &src, const TypeInfo &t) {
  const Checked k = check_image(src, t);
  ctxt *c = src.c;
  if (!k.pushed || c == nullptr) return k;
  const u64 part = src.at + k.push;
  const u64 cursor = c->push_cursor != nullptr ? bound::offset_in_buffer(c, c->push_cursor) : 0;
  if (part < cursor) return refused(src);
  c->push_cursor = bound::buffer_at(c, part + (k.size(t) - t.value_bytes()));
  return k;
}

void leave_first_part(void *dst, const Source &src, const TypeInfo &t) {
  if (src.may_read(0, t.value_bytes())) std::memcpy(dst, src.bytes(), t.value_bytes());
  set_offset_word(dst, t.sentinel());
}

void read_first_part(void *dst, const u8 *img, const TypeInfo &t) {
  std::memcpy(dst, img, t.value_bytes());
  set_offset_word(dst, t.sentinel());
}

namespace {

// Fills dst's second part with the copies of the sound push-area part at
// `part`, as each_copy(visit) visits them (slot, rank, in ascending slot
// order); false, with any partial second part released, when memory runs
// out.
template <class EachCopy>
bool fill_second_part(void *dst, const u8 *part, const TypeInfo &t, EachCopy each_copy) {
  const u8 *copies = first_copy_of(part, t);
  Index ix;
  bool made = true;
  each_copy([&](u32 s, u32 rank) {
    const u8 *from = copies + u64{subbmp_bytes} * rank;
    if (!made || subbmp_is_zero(from)) return;
    if (!has_second_part(dst, t)) {
      u8 *h = build_second_part(dst, t);
      if (h == nullptr) {
        made = false;
        return;
      }
      ix = index_of(h, t);
    }
    // The block is filled whole at once: it needs no zeroing first.
    u8 *entry = ix.entry_made(s);
    auto *sub = entry != nullptr ? static_cast<u8 *>(std::malloc(subbmp_bytes)) : nullptr;
    if (sub == nullptr) {
      delete_second_part(dst, t);
      made = false;
      return;
    }
    std::memcpy(sub, from, subbmp_bytes);
    store_ptr(entry, sub);
  });
  return made;
}

}  // namespace

bool read_into(void *dst, const Source &src, const Checked &k, const TypeInfo &t) {
  read_first_part(dst, src.bytes(), t);
  if (!k.pushed) return true;
  const u8 *part = src.bytes() + k.push;
  return fill_second_part(dst, part, t, [&](auto visit) { each_stored_copy(table_of(part), t, visit); });
}

bool read_checked(void *dst, const Source &src, const TypeInfo &t, bound::CopyNotes *notes) {
  const u8 *img = src.bytes();
  read_first_part(dst, img, t);
  const u32 word = load_be32(img);
  if (word == t.sentinel()) return true;
  const u8 *part = img + word;
  u32 copies = 0;
  const std::uint16_t *noted = notes != nullptr && worth_noting(t) ? notes->next(&copies) : nullptr;
  bool made;
  if (noted != nullptr)
    made = fill_second_part(dst, part, t, [&](auto visit) {
      for (u32 r = 0; r < copies; ++r) visit(noted[r], r);
    });
  else
    made = fill_second_part(dst, part, t, [&](auto visit) { copies = each_stored_copy(table_of(part), t, visit); });
  src.c->push_cursor = bound::buffer_at(src.c, src.at + word + pushed_index_bytes(t) + u64{subbmp_bytes} * copies);
  return made;
}

u8 *swizzle(const Source &src, const Checked &k, const TypeInfo &t) {
  const u8 *img = src.bytes();
  const u32 V = t.value_bytes();
  u8 *h = nullptr;
  u32 word = t.sentinel();
  // The caller releases both blocks with free, which cannot give back a far
  // word.
  u8 *v = k.pushed ? allocate_value_with_header(img, V, header_bytes(slot_index_bits(t.N)), t.sentinel(), &h, &word)
                   : copy_of(img, V);
  if (v == nullptr) return nullptr;
  set_offset_word(v, t.sentinel());
  if (!k.pushed) return v;

  // The slices and copies are addressed where they lie in the buffer.
  const Index ix = put_flat_index(h, t, img + 4);
  const u8 *table = table_of(img + k.push);
  const u8 *copies = first_copy_of(img + k.push, t);
  each_stored_copy(table, t, [&](u32 s, u32 rank) { store_ptr(ix.top_entry(s), copies + u64{subbmp_bytes} * rank); });
  set_offset_word(v, word);
  return v;
}

}  // namespace bitslab::sparse::image
