// Serialized images of the specialised sparse types that no writer produced:
// changed headers, offset words and table entries, and buffers cut short.
//
// A sound image is exactly what the writer writes: the sentinel, or (for a
// type with a second part) a word from V to INT32_MAX leading to the header
// 512, F, N, levels 1, reserved 0, l1_bits log2(N/512), l2_bits 0, with E
// copies behind the table, E being the non-zero stored entries from K on.
// Every reader refuses anything else: swizzle gives NULL, a deserialize-mode
// peek gives 0 and marks its context, ctxt_deserialize and deserialize_to
// give NULL and leave the destination holding the image's first part and
// the sentinel.  ctxt_verify_buffer names the refusal: an image no writer
// produces, or one that runs past the length it is given.
//
// Every buffer a reader is handed here ends where a page that cannot be
// touched begins, and lies in read-only memory: a read past the buffer or a
// write into it ends the test, in every build.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sparse_values.hpp"

namespace {

using sparse_test::Api;
using sparse_test::load32;
using sparse_test::row_name;
using sparse_test::rows_where;
using sparse_test::Shape;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t int32_max = 0x7FFFFFFFu;
constexpr uint32_t encodings[] = {0, 4, 8};  // header bytes: none, tlv16, tlv32

uint32_t be32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
void put_be32(uint8_t *p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

ctxt context;  // the element table makes it large: one for the program

// ---------------------------------------------------------------------------
// The record whose only member is one value of a type, in one encoding: its
// peek is a function of the record, as ctxt_verify_buffer takes it.

const Api *member_type;
uint32_t member_header;

uint32_t member_peek(ctxt *c, void *obj) {
  const Api &t = *member_type;
  if (member_header == 0) return t.ctxt_peek(c, obj);
  if (member_header == 4) return t.ctxt_peek_tlv16(c, obj, 1);
  return t.ctxt_peek_tlv32(c, obj, 1);
}

void release_temporary(const Api &t, void *v) {
  if (load32(v) != t.sentinel()) std::free(t.expand(v));
  std::free(v);
}

// The same peek followed, in deserialize mode, by a read-only value over
// the member's image: under the check of ctxt_verify_buffer that value must
// keep to the buffer too.
int swizzled;
uint32_t member_peek_and_swizzle(ctxt *c, void *obj) {
  const uint32_t n = member_peek(c, obj);
  if (c->buf != nullptr) {
    if (void *v = member_type->swizzle(c, c->buf + member_header)) {
      ++swizzled;
      release_temporary(*member_type, v);
    }
  }
  return n;
}

void use_member(const Api &t, uint32_t h) {
  member_type = &t;
  member_header = h;
}

// The bytes the library's writer gives for the record whose only member is
// v, with h header bytes; with none it is v's image serialized alone.
Bytes write_record(const Api &t, void *v, uint32_t h) {
  use_member(t, h);
  ctxt_serialize_init(&context, v, t.value_bytes());
  Bytes b(member_peek(&context, v));
  ctxt_serialize_bind(&context, b.data());
  ctxt_serialize(&context);
  return b;
}

// ---------------------------------------------------------------------------
// Values and destinations.

// A value holding the given bits, in storage at an odd address.
std::unique_ptr<sparse_test::Storage> value_with(const Api &t, const std::set<int> &bits) {
  auto s = std::make_unique<sparse_test::Storage>(t);
  for (int b : bits) t.set_bit(s->value(), b);
  return s;
}

// The bits of an image with set bits in the first part and in three slots
// from K on (the first, one further, the last) where the type has them.
std::set<int> image_bits(const Api &t) {
  std::set<int> s = {t.n() - 1};
  if (t.F > 0) s.insert({3, t.f() - 1});
  if (t.shape != Shape::dense_only) s.insert({t.f(), t.f() + 1});
  if (t.N - t.F > 2048) s.insert(t.f() + 1024 + 77);
  return s;
}

constexpr uint32_t pattern_word = 0xA5A5A5A5u;

// V bytes of caller storage at an odd address, holding a pattern that no
// read leaves: whatever a read writes shows.  A second part the read gave
// it is released at the end.
class Dest {
 public:
  explicit Dest(const Api &t) : t_(t), bytes_(t.value_bytes() + 8, 0xA5) {}
  ~Dest() {
    if (load32(value()) != pattern_word && sparse_test::has_second_part(t_, value())) t_.delete_second_part(value());
  }
  Dest(const Dest &) = delete;
  Dest &operator=(const Dest &) = delete;
  uint8_t *value() { return bytes_.data() + 1; }
  Bytes bytes() { return Bytes(value(), value() + t_.value_bytes()); }

 private:
  const Api &t_;
  Bytes bytes_;
};

std::set<int> bits_of(const Api &t, void *v) {
  std::set<int> out;
  for (int b = t.first_bit(v); b >= 0; b = t.next_bit(v, b)) out.insert(b);
  return out;
}

// What a refusing reader leaves: the image's first part behind the sentinel.
void expect_first_part_and_sentinel(const Api &t, const uint8_t *dst, const uint8_t *image) {
  EXPECT_EQ(load32(dst), t.sentinel());
  EXPECT_EQ(std::memcmp(dst + 4, image + 4, t.F / 8), 0) << "the first part is the image's";
}

// ---------------------------------------------------------------------------
// A buffer that ends where an inaccessible page begins, in read-only memory.

class Guarded {
 public:
  explicit Guarded(size_t capacity) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (capacity + page_ - 1) / page_ * page_;
    if (span_ == 0) span_ = page_;
    void *m = mmap(nullptr, span_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t *>(m);
    if (mprotect(base_ + span_, page_, PROT_NONE) != 0) std::abort();
  }
  ~Guarded() { munmap(base_, span_ + page_); }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;

  // The first n bytes of src, placed so that their end is the guard page.
  const uint8_t *place(const uint8_t *src, size_t n) {
    if (n > span_) std::abort();
    if (mprotect(base_, span_, PROT_READ | PROT_WRITE) != 0) std::abort();
    uint8_t *at = base_ + span_ - n;
    if (n != 0) std::memcpy(at, src, n);
    if (mprotect(base_, span_, PROT_READ) != 0) std::abort();
    return at;
  }
  const uint8_t *place(const Bytes &b) { return place(b.data(), b.size()); }

 private:
  size_t page_ = 0, span_ = 0;
  uint8_t *base_ = nullptr;
};

int verify(const Api &t, uint32_t h, const uint8_t *buf, size_t len, ctxt_record_peek peek = member_peek) {
  use_member(t, h);
  return ctxt_verify_buffer(t.value_bytes(), buf, static_cast<uint32_t>(len), peek);
}

// Every reader refuses the record of b (the member's image behind h header
// bytes), from a guarded copy of exactly its size, with the results each
// one gives for a refusal; with h 0 the image is also read alone.
void expect_refused_everywhere(const Api &t, const Bytes &b, uint32_t h) {
  Guarded g(b.size());
  const uint8_t *buf = g.place(b);
  const uint8_t *image = buf + h;
  const uint32_t V = t.value_bytes();
  EXPECT_EQ(verify(t, h, buf, b.size()), CTXT_VERIFY_IMAGE_REFUSED);
  EXPECT_EQ(ctxt_get_deserialized_size(V, buf, member_peek), 0u);
  {
    Dest d(t);
    ctxt_deserialize_init(&context, d.value(), V, buf);
    EXPECT_EQ(member_peek(&context, d.value()), 0u);
    EXPECT_EQ(context.fixed_size, CTXT_REFUSED) << "the peek marks its context";
    ctxt_deserialize_bind(&context);
    EXPECT_EQ(t.ctxt_deserialize(&context, d.value()), nullptr);
    expect_first_part_and_sentinel(t, d.value(), image);
  }
  if (h != 0) return;
  EXPECT_EQ(t.swizzle(nullptr, image), nullptr);
  ctxt_deserialize_init(&context, nullptr, 0, buf);
  EXPECT_EQ(t.swizzle(&context, image), nullptr);
  Dest d(t);
  EXPECT_EQ(t.deserialize_to(image, d.value()), nullptr);
  expect_first_part_and_sentinel(t, d.value(), image);
}

// Where an image's parts lie in the record of one member behind h header
// bytes, and which of its stored entries from K on are non-zero.
struct Parts {
  uint32_t word;
  size_t header, table, copies;  // buffer offsets
  std::vector<uint32_t> non_zero;
};

Parts parts_of(const Api &t, const Bytes &b, uint32_t h) {
  Parts p{be32(&b[h]), 0, 0, 0, {}};
  p.header = h + p.word;
  p.table = p.header + 16;
  p.copies = p.table + 4 * size_t{t.slots()};
  for (uint32_t s = t.K(); s < t.slots(); ++s)
    if (be32(&b[p.table + 4 * s]) != 0) p.non_zero.push_back(s);
  return p;
}

// The bits a reader takes from a sound image alone (h 0): the first part,
// and for the r-th non-zero stored entry from K on the r-th copy, whatever
// the entries hold.
std::set<int> bits_by_rank(const Api &t, const Bytes &b) {
  std::set<int> out;
  for (uint32_t i = 0; i < t.F; ++i)
    if (b[4 + i / 8] & (0x80u >> (i % 8))) out.insert(static_cast<int>(i));
  if (be32(b.data()) == t.sentinel()) return out;
  const Parts p = parts_of(t, b, 0);
  for (size_t r = 0; r < p.non_zero.size(); ++r)
    for (uint32_t i = 0; i < 512; ++i)
      if (b[p.copies + 64 * r + i / 8] & (0x80u >> (i % 8))) out.insert(static_cast<int>(p.non_zero[r] * 512 + i));
  return out;
}

// The image alone is accepted and read, from a guarded copy of exactly its
// size, into the bits the rank rule gives; its size counts the copies its
// table names (none: the fixed piece alone).
void expect_read_by_rank(const Api &t, const Bytes &b) {
  Guarded g(b.size());
  const uint8_t *buf = g.place(b);
  ASSERT_EQ(verify(t, 0, buf, b.size()), CTXT_VERIFY_OK);
  const std::set<int> want = bits_by_rank(t, b);
  const uint32_t copies = be32(buf) == t.sentinel() ? 0 : static_cast<uint32_t>(parts_of(t, b, 0).non_zero.size());
  const uint32_t size = copies == 0 ? t.value_bytes() : t.value_bytes() + 16 + 4 * t.slots() + 64 * copies;
  EXPECT_EQ(ctxt_get_deserialized_size(t.value_bytes(), buf, member_peek), size);
  Dest d(t);
  ASSERT_EQ(t.deserialize_to(buf, d.value()), d.value());
  EXPECT_EQ(bits_of(t, d.value()), want);
  void *v = t.swizzle(nullptr, buf);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(bits_of(t, v), want);
  release_temporary(t, v);
}

class ImageOfType : public sparse_test::PerType {};
class ImageWithSecondPart : public sparse_test::PerType {};
class DenseOnlyImage : public sparse_test::PerType {};
class PlainImage : public sparse_test::PerType {};

// ---------------------------------------------------------------------------
// Cut short.

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizer every check costs a fresh large allocation: the cuts
// are those near a part's edges and a few dozen between.
constexpr size_t every_cut_up_to = 0, edge_window = 8, cuts_between = 48;
#else
constexpr size_t every_cut_up_to = 16 * 1024, edge_window = 72, cuts_between = 512;
#endif

// The lengths to cut a buffer of `size` bytes to: every one, or for a large
// buffer (and in the sanitizer's build) those near the given edges, where a
// part begins or ends, and evenly spread ones between.
std::vector<size_t> cut_lengths(size_t size, const std::vector<size_t> &edges) {
  std::set<size_t> cuts;
  if (size <= every_cut_up_to) {
    for (size_t n = 0; n < size; ++n) cuts.insert(n);
  } else {
    for (size_t e : edges)
      for (size_t n = e > edge_window ? e - edge_window : 0; n <= e + edge_window && n < size; ++n) cuts.insert(n);
    for (size_t n = 0; n < size; n += size / cuts_between + 1) cuts.insert(n);
  }
  return {cuts.begin(), cuts.end()};
}

// Checks the record of peek, cut to each length, from a buffer that ends at
// the guard page: each must run past the end.
void expect_every_cut_past_the_end(const Bytes &b, const std::vector<size_t> &edges, uint32_t obj_size,
                                   ctxt_record_peek peek, Guarded &g) {
  int wrong = 0;
  for (size_t len : cut_lengths(b.size(), edges)) {
    const int reason = ctxt_verify_buffer(obj_size, g.place(b.data(), len), static_cast<uint32_t>(len), peek);
    if (reason != CTXT_VERIFY_READ_PAST_END && ++wrong <= 5)
      ADD_FAILURE() << "cut to " << len << " of " << b.size() << ": reason " << reason;
  }
  EXPECT_EQ(wrong, 0) << "cuts not refused as past the end";
}

// Every length short of the image is refused as running past the end; the
// whole image is accepted.  A read-only value built over the image during
// the check keeps to the buffer as well: none is had from a cut image.
TEST_P(ImageOfType, EveryCutRunsPastTheEnd) {
  auto v = value_with(t, image_bits(t));
  for (uint32_t h : encodings) {
    SCOPED_TRACE(h);
    const Bytes b = write_record(t, v->value(), h);
    const size_t piece = h + t.value_bytes(), table = piece + 16, copies = table + 4 * size_t{t.slots()};
    std::vector<size_t> edges = {0, h, piece, table, table + 4 * size_t{t.K()}, copies};
    for (size_t c = copies; c < b.size(); c += 64) edges.push_back(c + 64);
    Guarded g(b.size());
    use_member(t, h);
    EXPECT_EQ(ctxt_verify_buffer(t.value_bytes(), g.place(b), b.size(), member_peek), CTXT_VERIFY_OK);
    expect_every_cut_past_the_end(b, edges, t.value_bytes(), member_peek, g);
    if (h != 0) continue;
    swizzled = 0;
    EXPECT_EQ(ctxt_verify_buffer(t.value_bytes(), g.place(b), b.size(), member_peek_and_swizzle), CTXT_VERIFY_OK);
    EXPECT_GE(swizzled, 1) << "a read-only value over the whole image";
    swizzled = 0;
    expect_every_cut_past_the_end(b, edges, t.value_bytes(), member_peek_and_swizzle, g);
    EXPECT_EQ(swizzled, 0) << "a read-only value over a cut image";
  }
}

// ---------------------------------------------------------------------------
// The header.

// Each of the header's sixteen bytes changed, and the header of the type's
// own geometry in memory, is refused by every reader, in every encoding.
TEST_P(ImageWithSecondPart, EveryHeaderByteChangedIsRefused) {
  auto v = value_with(t, image_bits(t));
  const int l1 = __builtin_ctz(t.slots());
  for (uint32_t h : encodings) {
    const Bytes sound = write_record(t, v->value(), h);
    const size_t at = parts_of(t, sound, h).header;
    ASSERT_EQ(at, h + t.value_bytes()) << "a lone value's part follows its fixed piece";
    struct Change {
      size_t byte;
      uint8_t to;
    };
    std::vector<std::vector<Change>> changes;
    for (size_t i = 0; i < 16; ++i)
      for (uint8_t x : {0x01, 0x80, 0xFF}) changes.push_back({{i, static_cast<uint8_t>(sound[at + i] ^ x)}});
    changes.push_back({{14, static_cast<uint8_t>(l1 - 1)}});
    changes.push_back({{14, static_cast<uint8_t>(l1 + 1)}});
    changes.push_back({{12, 2}});
    if (t.levels == 2)  // the two levels of the type's values in memory
      changes.push_back({{12, 2}, {14, static_cast<uint8_t>(t.l1)}, {15, static_cast<uint8_t>(t.l2)}});
    for (const auto &change : changes) {
      Bytes b = sound;
      std::string what = "encoding " + std::to_string(h) + ", header";
      for (const Change &c : change) {
        b[at + c.byte] = c.to;
        what += " byte " + std::to_string(c.byte) + " = " + std::to_string(c.to);
      }
      SCOPED_TRACE(what);
      expect_refused_everywhere(t, b, h);
    }
  }
}

// ---------------------------------------------------------------------------
// The offset word.

// Words that no writer stores: below V, above INT32_MAX, and the sentinel
// byte-swapped when that is one of them.  Each is refused on its own, by
// every reader, reading no more than the fixed piece.
TEST_P(ImageWithSecondPart, WordsNoWriterStoresAreRefused) {
  auto v = value_with(t, image_bits(t));
  const uint32_t V = t.value_bytes();
  std::vector<uint32_t> words = {1, V - 1, int32_max + 1, 0xFFFFFFFFu, int32_max + 1 + V};
  if (t.shape == Shape::two_part_sparse) words.insert(words.end(), {0, t.sentinel() - 1, t.sentinel() + 1});
  const uint32_t swapped = __builtin_bswap32(t.sentinel());
  if (swapped > int32_max) words.push_back(swapped);
  for (uint32_t h : encodings)
    for (uint32_t w : words) {
      SCOPED_TRACE("encoding " + std::to_string(h) + ", word " + std::to_string(w));
      Bytes b = write_record(t, v->value(), h);
      put_be32(&b[h], w);
      expect_refused_everywhere(t, b, h);
      // Without its push-area part the fixed piece alone is all there is to
      // read; the refusal needs no more.
      b.resize(h + V);
      expect_refused_everywhere(t, b, h);
    }
}

// A word that leads past the buffer runs past its end: the sentinel
// byte-swapped where that is at most INT32_MAX, INT32_MAX itself, and the
// distance to the buffer's very end.  A word one byte beyond the header
// finds no header there.
TEST_P(ImageWithSecondPart, WordsLeadingElsewhere) {
  auto v = value_with(t, image_bits(t));
  for (uint32_t h : encodings) {
    SCOPED_TRACE(h);
    const Bytes sound = write_record(t, v->value(), h);
    const uint32_t to_end = static_cast<uint32_t>(sound.size()) - h;
    std::vector<uint32_t> past = {int32_max, to_end, to_end + 1};
    const uint32_t swapped = __builtin_bswap32(t.sentinel());
    if (swapped != t.sentinel() && swapped <= int32_max) past.push_back(swapped);
    Guarded g(sound.size());
    for (uint32_t w : past) {
      Bytes b = sound;
      put_be32(&b[h], w);
      EXPECT_EQ(verify(t, h, g.place(b), b.size()), CTXT_VERIFY_READ_PAST_END) << w;
    }
    Bytes shifted = sound;
    put_be32(&shifted[h], be32(&sound[h]) + 1);
    SCOPED_TRACE("word one past the header");
    expect_refused_everywhere(t, shifted, h);
  }
}

// The word may lead to a push-area part anywhere behind the fixed piece:
// with bytes between the two the image is read the same.
TEST_P(ImageWithSecondPart, PartFurtherOnIsReadTheSame) {
  const std::set<int> bits = image_bits(t);
  auto v = value_with(t, bits);
  const Bytes sound = write_record(t, v->value(), 0);
  const uint32_t V = t.value_bytes();
  for (uint32_t gap : {1u, 8u, 61u}) {
    SCOPED_TRACE(gap);
    Bytes b(sound.begin(), sound.begin() + V);
    b.insert(b.end(), gap, 0xEE);
    b.insert(b.end(), sound.begin() + V, sound.end());
    put_be32(b.data(), V + gap);
    Guarded g(b.size());
    const uint8_t *buf = g.place(b);
    EXPECT_EQ(verify(t, 0, buf, b.size()), CTXT_VERIFY_OK);
    EXPECT_EQ(verify(t, 0, buf, b.size() - 1), CTXT_VERIFY_READ_PAST_END);
    EXPECT_EQ(ctxt_get_deserialized_size(V, buf, member_peek), sound.size());
    Dest d(t);
    ASSERT_EQ(t.deserialize_to(buf, d.value()), d.value());
    EXPECT_EQ(bits_of(t, d.value()), bits);
  }
}

// ---------------------------------------------------------------------------
// The table.

// Only whether a stored entry from K on is zero counts: it gives the number
// E of copies the image must hold and which slot each copy belongs to.  An
// entry turned non-zero asks for one copy more than the buffer holds; with
// one more copy behind the table every later slot takes the next copy.  An
// entry turned zero leaves one copy unread.  The entries of the first-part
// slices and the values of the non-zero entries change nothing.
TEST_P(ImageWithSecondPart, TableEntriesCountOnlyAsZeroOrNot) {
  auto v = value_with(t, image_bits(t));
  const Bytes sound = write_record(t, v->value(), 0);
  const Parts p = parts_of(t, sound, 0);
  ASSERT_FALSE(p.non_zero.empty());
  const std::set<int> bits = image_bits(t);
  ASSERT_EQ(bits_by_rank(t, sound), bits) << "the rank rule reads the writer's image";
  auto entry = [&](Bytes &b, uint32_t s) { return &b[p.table + 4 * s]; };

  uint32_t zero_slot = t.slots();
  for (uint32_t s = t.K(); s < t.slots() && zero_slot == t.slots(); ++s)
    if (std::find(p.non_zero.begin(), p.non_zero.end(), s) == p.non_zero.end()) zero_slot = s;
  if (zero_slot != t.slots()) {
    SCOPED_TRACE("entry " + std::to_string(zero_slot) + " turned non-zero");
    for (uint32_t h : encodings) {
      Bytes b = write_record(t, v->value(), h);
      put_be32(&b[parts_of(t, b, h).table + 4 * zero_slot], 1);
      Guarded g(b.size());
      EXPECT_EQ(verify(t, h, g.place(b), b.size()), CTXT_VERIFY_READ_PAST_END) << h;
    }
    Bytes b = sound;
    put_be32(entry(b, zero_slot), be32(entry(b, p.non_zero.back())) + 64);
    const Bytes extra = [] {
      Bytes c(64, 0);
      c[0] = 0x80;
      c[63] = 0x01;
      return c;
    }();
    b.insert(b.end(), extra.begin(), extra.end());
    expect_read_by_rank(t, b);
  }
  for (uint32_t s : p.non_zero) {
    SCOPED_TRACE("entry " + std::to_string(s) + " turned zero");
    Bytes b = sound;
    put_be32(entry(b, s), 0);
    expect_read_by_rank(t, b);
  }
  {
    SCOPED_TRACE("other non-zero entries, first-part entries zero or anything");
    Bytes b = sound;
    uint32_t junk = 1;
    for (uint32_t s : p.non_zero) put_be32(entry(b, s), junk = junk * 0x9E3779B1u | 1);
    for (uint32_t s = 0; s < t.K(); ++s) put_be32(entry(b, s), s % 2 == 0 ? 0 : 0xFFFFFFFFu);
    expect_read_by_rank(t, b);
    EXPECT_EQ(bits_by_rank(t, b), bits);
  }
}

// ---------------------------------------------------------------------------
// The four types that never have a second part.

// Their image is the fixed piece with the sentinel, copied as it is; any
// other word is refused.
TEST_P(DenseOnlyImage, SentinelIsCopiedAnyOtherWordRefused) {
  std::set<int> bits = {0, 7, t.n() / 2 + 3, t.n() - 1};
  auto v = value_with(t, bits);
  const uint32_t V = t.value_bytes();
  for (uint32_t h : encodings) {
    SCOPED_TRACE(h);
    const Bytes sound = write_record(t, v->value(), h);
    ASSERT_EQ(sound.size(), h + V);
    Guarded g(sound.size());
    const uint8_t *buf = g.place(sound);
    EXPECT_EQ(verify(t, h, buf, sound.size()), CTXT_VERIFY_OK);
    EXPECT_EQ(ctxt_get_deserialized_size(V, buf, member_peek), V);
    if (h == 0) {
      Dest d(t);
      ASSERT_EQ(t.deserialize_to(buf, d.value()), d.value());
      EXPECT_EQ(d.bytes(), Bytes(static_cast<uint8_t *>(v->value()), static_cast<uint8_t *>(v->value()) + V));
    }
    for (uint32_t w : {V, 0u, t.sentinel() - 1, t.sentinel() + 1, __builtin_bswap32(t.sentinel()), int32_max + 1}) {
      SCOPED_TRACE(w);
      Bytes b = sound;
      put_be32(&b[h], w);
      expect_refused_everywhere(t, b, h);
    }
  }
}

// A plain type's word 0 is its sentinel: the value without second part.
TEST_P(PlainImage, WordZeroIsTheEmptyValue) {
  const Bytes b(4, 0);
  Guarded g(4);
  const uint8_t *buf = g.place(b);
  EXPECT_EQ(verify(t, 0, buf, 4), CTXT_VERIFY_OK);
  EXPECT_EQ(verify(t, 0, buf + 1, 3), CTXT_VERIFY_READ_PAST_END);
  Dest d(t);
  ASSERT_EQ(t.deserialize_to(buf, d.value()), d.value());
  EXPECT_EQ(load32(d.value()), 0u);
}

// ---------------------------------------------------------------------------
// deserialize_to without input.

// A NULL buffer reads nothing and writes nothing.
TEST_P(ImageOfType, DeserializeToNullLeavesTheDestination) {
  Bytes dst(t.value_bytes() + 2, 0x5C);
  EXPECT_EQ(t.deserialize_to(nullptr, dst.data() + 1), nullptr);
  EXPECT_EQ(dst, Bytes(t.value_bytes() + 2, 0x5C));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ImageOfType, ::testing::ValuesIn(sparse_test::all_types()), row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, ImageWithSecondPart,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.shape != Shape::dense_only; })),
                         row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, PlainImage,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.shape == Shape::plain_sparse; })),
                         row_name);
INSTANTIATE_TEST_SUITE_P(AllTypes, DenseOnlyImage,
                         ::testing::ValuesIn(rows_where([](const Api &t) { return t.shape == Shape::dense_only; })),
                         row_name);

// ---------------------------------------------------------------------------
// What a read-only value holds.

// A read-only value is released as the header says, with free(expand(v))
// and then free(v), and that gives back all it holds.  Its header block is
// a whole table (131088 bytes for vni_sbmp), which on a 64-bit target may
// lie beyond a distance's reach from the value: its offset word then numbers
// an entry of the far directory, and the release must give that entry back
// too, so that the next such value takes the same word, not one more.
TEST(ImageTemporary, ReleasedAsTheHeaderSaysItKeepsNoFarWord) {
  if (sizeof(void *) == 4) GTEST_SKIP() << "every header is within reach on a 32-bit target";
  const Api &t = sparse_test::api_of("vni_sbmp");
  auto v = value_with(t, {9000000});
  const Bytes image = write_record(t, v->value(), 0);
#if !defined(__SANITIZE_ADDRESS__)
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);  // blocks of a table's size from mappings of their own, far from the heap
#endif
  std::vector<uint32_t> far_words;
  for (int i = 0; i < 4; ++i) {
    void *tmp = t.swizzle(nullptr, image.data());
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(t.first_bit(tmp), 9000000);
    if (sparse_test::is_far_word(load32(tmp))) far_words.push_back(load32(tmp));
    std::free(t.expand(tmp));
    std::free(tmp);
  }
#if !defined(__SANITIZE_ADDRESS__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  // Best no far word at all; at most one that each temporary reuses.
  EXPECT_LE(std::set<uint32_t>(far_words.begin(), far_words.end()).size(), 1u)
      << "far words " << std::hex << far_words.front() << " .. " << far_words.back()
      << ": each release keeps its entry";
}

// ---------------------------------------------------------------------------
// A record with two sparse members around an integer.

// A tag byte, a one-level value with a first part, an integer and a value
// with two levels in memory; packed, so that the members lie at odd
// addresses.
struct __attribute__((packed)) TwoValues {
  uint8_t tag;
  sparse4096t1024 small;
  int32_t level;
  sparse1048576t512 large;
};
constexpr uint32_t two_values_size = sizeof(TwoValues);

uint8_t *member_at(void *obj, size_t offset) { return static_cast<uint8_t *>(obj) + offset; }
sparse4096t1024 *small_of(void *obj) {
  return reinterpret_cast<sparse4096t1024 *>(member_at(obj, offsetof(TwoValues, small)));
}
sparse1048576t512 *large_of(void *obj) {
  return reinterpret_cast<sparse1048576t512 *>(member_at(obj, offsetof(TwoValues, large)));
}

// The record's peek in the encoding of H header bytes, one member a
// statement so that they register in address order.
template <uint32_t H>
uint32_t two_values_peek(ctxt *c, void *obj) {
  uint32_t n = 0;
  void *tag = member_at(obj, offsetof(TwoValues, tag)), *level = member_at(obj, offsetof(TwoValues, level));
  if constexpr (H == 0) {
    n += uint8_ctxt_peek(c, tag);
    n += sparse4096t1024_ctxt_peek(c, small_of(obj));
    n += int32_ctxt_peek(c, level);
    n += sparse1048576t512_ctxt_peek(c, large_of(obj));
  } else if constexpr (H == 4) {
    n += uint8_ctxt_peek_tlv16(c, tag, 1);
    n += sparse4096t1024_ctxt_peek_tlv16(c, small_of(obj), 2);
    n += int32_ctxt_peek_tlv16(c, level, 3);
    n += sparse1048576t512_ctxt_peek_tlv16(c, large_of(obj), 4);
  } else {
    n += uint8_ctxt_peek_tlv32(c, tag, 1);
    n += sparse4096t1024_ctxt_peek_tlv32(c, small_of(obj), 2);
    n += int32_ctxt_peek_tlv32(c, level, 3);
    n += sparse1048576t512_ctxt_peek_tlv32(c, large_of(obj), 4);
  }
  return n;
}

struct TwoValuesEncoding {
  uint32_t h;
  ctxt_record_peek peek;
};
constexpr TwoValuesEncoding two_values_encodings[] = {
    {0, two_values_peek<0>}, {4, two_values_peek<4>}, {8, two_values_peek<8>}};

// Record storage at an odd address, its values prepared; their second parts
// are released at the end.
class TwoValuesRecord {
 public:
  TwoValuesRecord() : bytes_(two_values_size + 2, 0) {
    sparse_test::prepare(sparse_test::api_of("sparse4096t1024"), small_of(obj()));
    sparse_test::prepare(sparse_test::api_of("sparse1048576t512"), large_of(obj()));
  }
  ~TwoValuesRecord() {
    sparse4096t1024_delete_second_part(small_of(obj()));
    sparse1048576t512_delete_second_part(large_of(obj()));
  }
  TwoValuesRecord(const TwoValuesRecord &) = delete;
  TwoValuesRecord &operator=(const TwoValuesRecord &) = delete;
  void *obj() { return bytes_.data() + 1; }
  uint8_t tag() { return *member_at(obj(), offsetof(TwoValues, tag)); }
  int32_t level() {
    int32_t l;
    std::memcpy(&l, member_at(obj(), offsetof(TwoValues, level)), 4);
    return l;
  }

 private:
  Bytes bytes_;
};

const std::set<int> small_bits = {5, 1023, 1024, 1100, 4095};              // slots 0, 1, 2, 7
const std::set<int> large_bits = {7, 512, 4096, 600000, 600001, 1048575};  // across second-level tables

void fill(TwoValuesRecord &r) {
  *member_at(r.obj(), offsetof(TwoValues, tag)) = 0x5A;
  const int32_t level = -123456;
  std::memcpy(member_at(r.obj(), offsetof(TwoValues, level)), &level, 4);
  for (int b : small_bits) sparse4096t1024_set_bit(small_of(r.obj()), b);
  for (int b : large_bits) sparse1048576t512_set_bit(large_of(r.obj()), b);
}

Bytes write_two_values(TwoValuesRecord &r, ctxt_record_peek peek) {
  ctxt_serialize_init(&context, r.obj(), two_values_size);
  Bytes b(peek(&context, r.obj()));
  ctxt_serialize_bind(&context, b.data());
  ctxt_serialize(&context);
  return b;
}

// Sound in every encoding: accepted at its size and at no length short of
// it, its deserialized size counts each value by its image, and it reads
// back member for member.
TEST(ImageRecord, TwoValuesAndAnIntegerRoundTrip) {
  TwoValuesRecord r;
  fill(r);
  const Api &small = sparse_test::api_of("sparse4096t1024"), &large = sparse_test::api_of("sparse1048576t512");
  const uint32_t small_image = small.value_bytes() + 16 + 4 * small.slots() + 64 * 2;  // slots 2 and 7
  const uint32_t large_image = large.value_bytes() + 16 + 4 * large.slots() + 64 * 4;  // slots 1, 8, 1171, 2047
  for (const TwoValuesEncoding &e : two_values_encodings) {
    SCOPED_TRACE(e.h);
    const Bytes b = write_two_values(r, e.peek);
    EXPECT_EQ(b.size(), 4 * e.h + 1 + 4 + small_image + large_image);
    Guarded g(b.size());
    const uint8_t *buf = g.place(b);
    EXPECT_EQ(ctxt_verify_buffer(two_values_size, buf, static_cast<uint32_t>(b.size()), e.peek), CTXT_VERIFY_OK);
    EXPECT_EQ(ctxt_get_deserialized_size(two_values_size, buf, e.peek), 1 + 4 + small_image + large_image);
    const size_t small_part = 2 * e.h + 1 + be32(&b[2 * e.h + 1]), large_at = 4 * e.h + 137;
    const size_t large_part = large_at + be32(&b[large_at]);
    std::vector<size_t> edges = {0,
                                 e.h,
                                 e.h + 1,
                                 2 * e.h + 1,
                                 2 * e.h + 133,
                                 3 * e.h + 133,
                                 3 * e.h + 137,
                                 large_at,
                                 large_at + 68,
                                 small_part + 16,
                                 small_part + 24,
                                 small_part + 48,
                                 large_part + 16,
                                 large_part + 20,
                                 large_part + 8208};
    for (size_t r = 1; r <= 2; ++r) edges.push_back(small_part + 48 + 64 * r);
    for (size_t r = 1; r <= 4; ++r) edges.push_back(large_part + 8208 + 64 * r);
    expect_every_cut_past_the_end(b, edges, two_values_size, e.peek, g);
    buf = g.place(b);
    TwoValuesRecord back;
    ctxt_deserialize_init(&context, back.obj(), two_values_size, buf);
    e.peek(&context, back.obj());
    EXPECT_NE(context.fixed_size, CTXT_REFUSED);
    ctxt_deserialize_bind(&context);
    EXPECT_EQ(ctxt_deserialize(&context), &context);
    EXPECT_EQ(back.tag(), 0x5A);
    EXPECT_EQ(back.level(), -123456);
    EXPECT_EQ(bits_of(small, small_of(back.obj())), small_bits);
    EXPECT_EQ(bits_of(large, large_of(back.obj())), large_bits);
    EXPECT_EQ(sparse1048576t512_expand(large_of(back.obj()))->levels, 2) << "the type's own geometry";
  }
}

// The first value's word led to the second value's push-area part finds a
// header of another type there: the record is refused, the first value is
// left with its first part and the sentinel, and the walk reads the rest.
TEST(ImageRecord, WordLeadingToAnotherValuesPartIsRefused) {
  TwoValuesRecord r;
  fill(r);
  const Api &small = sparse_test::api_of("sparse4096t1024");
  for (const TwoValuesEncoding &e : two_values_encodings) {
    SCOPED_TRACE(e.h);
    Bytes b = write_two_values(r, e.peek);
    const size_t small_at = 2 * e.h + 1, large_at = 4 * e.h + 1 + small.value_bytes() + 4;
    const size_t large_part = large_at + be32(&b[large_at]);
    put_be32(&b[small_at], static_cast<uint32_t>(large_part - small_at));
    Guarded g(b.size());
    const uint8_t *buf = g.place(b);
    EXPECT_EQ(ctxt_verify_buffer(two_values_size, buf, static_cast<uint32_t>(b.size()), e.peek),
              CTXT_VERIFY_IMAGE_REFUSED);
    EXPECT_EQ(ctxt_get_deserialized_size(two_values_size, buf, e.peek), 0u);
    TwoValuesRecord back;
    ctxt_deserialize_init(&context, back.obj(), two_values_size, buf);
    e.peek(&context, back.obj());
    EXPECT_EQ(context.fixed_size, CTXT_REFUSED);
    ctxt_deserialize_bind(&context);
    EXPECT_EQ(sparse4096t1024_ctxt_deserialize(&context, small_of(back.obj())), nullptr);
    expect_first_part_and_sentinel(small, reinterpret_cast<uint8_t *>(small_of(back.obj())), buf + small_at);
    EXPECT_EQ(sparse1048576t512_ctxt_deserialize(&context, large_of(back.obj())), &context);
    EXPECT_EQ(bits_of(sparse_test::api_of("sparse1048576t512"), large_of(back.obj())), large_bits);
  }
}

}  // namespace
