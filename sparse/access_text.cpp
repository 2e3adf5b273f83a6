// Text of the specialised types: decimal and hexadecimal run lists, the
// chunked listing that resumes through printf_curr_idx, and the raw dump.
//
// The run lists walk a value run by run: one search for a run's first bit,
// one for the clear bit after it, each starting where the last one stopped,
// so no bit is looked at twice and a long run costs no more than a short one.
// The items are formatted by the run-list code the dense families share.
#include <cstdio>

#include "bitset/runlist.hpp"
#include "sparse/access.hpp"

using namespace bitslab::sparse;
using bitslab::runlist::format_item;
using bitslab::runlist::max_item;
using bitslab::runlist::Radix;

namespace {

// Calls emit(first_bit, last_bit) for each maximal run of set bits at or
// after from, in order, while emit returns true; false when emit stopped it.
template <class Emit>
bool for_each_run(const View &w, int from, const TypeInfo &t, Emit emit) {
  const int last = static_cast<int>(t.N - 1);
  int s = find_set(w, from, t);
  while (s != -1) {
    const int e = find_clear(w, s + 1, t);
    if (!emit(s, e == -1 ? last : e - 1)) return false;
    if (e == -1) break;
    s = find_set(w, e + 1, t);
  }
  return true;
}

// Creates nothing: a plain value without an index has no text.
int write_text(char *buf, const void *v, const TypeInfo &t) {
  const View w = reading_view(v, t);
  std::size_t len = 0;
  bool first = true;
  for_each_run(w, 0, t, [&](int a, int b) {
    len += format_item(buf + len, first, a, b, Radix::decimal);
    first = false;
    return true;
  });
  buf[len] = 0;
  return static_cast<int>(len);
}

// The buffer is sized from the text: the longest lists of the larger types
// run to several bytes a bit.  When it cannot be had, nothing is printed.
void print_text(const void *v, const TypeInfo &t) {
  const View w = reading_view(v, t);
  std::size_t len = 0;
  bool first = true;
  char item[max_item];
  for_each_run(w, 0, t, [&](int a, int b) {
    len += format_item(item, first, a, b, Radix::decimal);
    first = false;
    return true;
  });
  if (len == 0) return;
  char *buf = static_cast<char *>(std::malloc(len + 1));
  if (buf == nullptr) return;
  std::size_t at = 0;
  first = true;
  for_each_run(w, 0, t, [&](int a, int b) {
    at += format_item(buf + at, first, a, b, Radix::decimal);
    first = false;
    return true;
  });
  buf[at] = 0;
  std::fputs(buf, stdout);
  std::free(buf);
}

// Printed in pieces through a buffer of its own.  The result is the length
// of the last item without the "," before it, or -1 when there is none.
int print_hex_text(void *v, const TypeInfo &t) {
  const View w = search_view(v, t);
  char buf[1024];
  std::size_t len = 0;
  bool first = true;
  int last_item = -1;
  for_each_run(w, 0, t, [&](int a, int b) {
    if (len + max_item > sizeof buf) {
      std::fwrite(buf, 1, len, stdout);
      len = 0;
    }
    const unsigned n = format_item(buf + len, first, a, b, Radix::hex);
    last_item = static_cast<int>(first ? n : n - 1);
    len += n;
    first = false;
    return true;
  });
  if (len != 0) std::fwrite(buf, 1, len, stdout);
  return last_item;
}

// The next chunk of a listing: whole items only, each chunk a list of its
// own.  printf_curr_idx holds the last bit of the last item written, 0 after
// a restart and after the listing's end; a call without restart starts at
// the first set bit above it.  An item that does not fit ends the chunk and
// is the next call's first.  A size below 1 leaves no room even for the
// terminating zero: nothing is written and nothing is listed.
int write_chunk(char *buf, int size, void *v, char restart, char *done, const TypeInfo &t) {
  return bitslab::runlist::write_chunk_with(buf, size, restart, done, printf_curr_idx, [&](int from, auto emit) {
    // A start outside the bits finds nothing and makes no index.
    const View w = v != nullptr && t.in_range(from) ? search_view(v, t) : View{};
    return for_each_run(w, from, t, emit);
  });
}

// Hexadecimal digits to standard output through a buffer of their own.
class HexOut {
 public:
  ~HexOut() { flush(); }
  void bytes(const u8 *d, u32 n) {
    for (u32 i = 0; i < n; ++i) {
      if (len_ + 2 > sizeof buf_) flush();
      buf_[len_++] = digits[d[i] >> 4];
      buf_[len_++] = digits[d[i] & 15];
    }
  }
  void zeros(u64 nbytes) {
    for (u64 left = 2 * nbytes; left != 0;) {
      if (len_ == sizeof buf_) flush();
      const std::size_t n = left < sizeof buf_ - len_ ? static_cast<std::size_t>(left) : sizeof buf_ - len_;
      std::memset(buf_ + len_, '0', n);
      len_ += n;
      left -= n;
    }
  }

 private:
  static constexpr const char *digits = "0123456789abcdef";
  void flush() {
    if (len_ != 0) std::fwrite(buf_, 1, len_, stdout);
    len_ = 0;
  }
  char buf_[4096];
  std::size_t len_ = 0;
};

// Every byte of bits 0 .. N-1 as two digits, in the value's own bit order.
// The value gets its second part, so the dump reads every slot through the
// index; when it cannot be made, the bits from F on are clear and print as
// zeros.  A header whose level count is neither 1 nor 2 leaves the first
// part alone to print.
void print_hex_dump(void *v, const TypeInfo &t) {
  if (v == nullptr) return;
  u8 *h = expand(v, t);
  HexOut out;
  out.bytes(first_part(v), t.first_part_bytes());
  if (!has_second_part(v, t)) {
    if (!t.is_dense_only()) out.zeros((t.N - t.F) / 8);
    return;
  }
  const Index ix = index_of(h, t);
  if (!ix.usable()) return;
  const u32 slots = ix.slot_count();
  u8 *sub = nullptr;
  for (u32 s = t.first_part_subbmps(); s < slots;) {
    const u32 p = ix.next_present(s, &sub);
    out.zeros(u64{p - s} * subbmp_bytes);
    if (p >= slots) break;
    out.bytes(sub, subbmp_bytes);
    s = p + 1;
  }
}

}  // namespace

#define BITSLAB_SPARSE_TEXT(T, ...)                                                                \
  int T##_sprintf(char *buf, const T *v) { return write_text(buf, v, types::T); }                  \
  void T##_printf(const T *v) { print_text(v, types::T); }                                         \
  int T##_hex_printf(T *v) { return print_hex_text(v, types::T); }                                 \
  int T##_snprintf(char *buf, int size, T *v, char restart, char *done) {                          \
    return write_chunk(buf, size, v, restart, done, types::T);                                     \
  }                                                                                                \
  void T##_printf_hex(T *v) { print_hex_dump(v, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_TEXT)
}
