// Text forms of the generic sparse bitmap: the run list into a caller buffer
// ("%u" and "%u-%u" items joined by ",") and the printed list with chosen
// separators, closed by an end character, or "<empty>".
#include <cstdio>

#include <bitslab/sbmp.h>

#include "bitset/runlist.hpp"
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sparse_index;

namespace {

// Calls emit(first, last) for each maximal run of set bits at or after from,
// in order, while emit returns true.  Works on both forms.
template <class Emit>
void for_each_run(const sbmp *o, u32 from, Emit emit) {
  u32 s = sbmp_first_bit(o, from);
  while (s != none) {
    u32 f = sbmp_first_free_bit(o, s + 1);
    u32 e = f == none ? static_cast<u32>(number_of_bits(o) - 1) : f - 1;
    if (!emit(s, e) || f == none) return;
    s = sbmp_first_bit(o, f + 1);
  }
}

unsigned format_run(char *out, bool first, u32 a, u32 b, char item_sep, char range_sep) {
  unsigned n = 0;
  if (!first) out[n++] = item_sep;
  n += runlist::format_number(out + n, a, runlist::Radix::decimal);
  if (a != b) {
    out[n++] = range_sep;
    n += runlist::format_number(out + n, b, runlist::Radix::decimal);
  }
  return n;
}

// Standard output through a small buffer of whole items.
class printer {
 public:
  void put(const char *s, unsigned n) {
    if (len_ + n > sizeof buf_) flush();
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void put(char c) { put(&c, 1); }
  void flush() {
    if (len_ != 0) std::fwrite(buf_, 1, len_, stdout);
    len_ = 0;
  }
  ~printer() { flush(); }

 private:
  char buf_[1024];
  unsigned len_ = 0;
};

}  // namespace

extern "C" {

int sbmp_sprintf(char *buf, const sbmp *o) {
  if (buf == nullptr) return 0;
  buf[0] = 0;
  if (o == nullptr) return 0;
  if (o->size > 0) return bitset_sprintf(buf, reinterpret_cast<const bitset *>(o));
  unsigned len = 0;
  bool first = true;
  for_each_run(o, 0, [&](u32 a, u32 b) {
    len += format_run(buf + len, first, a, b, ',', '-');
    first = false;
    return true;
  });
  buf[len] = 0;
  return static_cast<int>(len);
}

// As snprintf: at most size bytes are written, the text cut short if need be
// and always terminated; the result is the length of the whole text.
int sbmp_snprintf(char *buf, int size, const sbmp *o) {
  u32 room = buf == nullptr || size < 1 ? 0 : static_cast<u32>(size);
  if (room != 0) buf[0] = 0;
  if (o == nullptr) return 0;
  u32 len = 0;
  bool first = true;
  for_each_run(o, 0, [&](u32 a, u32 b) {
    char item[runlist::max_item];
    unsigned n = format_run(item, first, a, b, ',', '-');
    first = false;
    if (len + 1 < room) {
      u32 fits = room - 1 - len;
      std::memcpy(buf + len, item, n < fits ? n : fits);
    }
    len += n;
    return true;
  });
  if (room != 0) buf[len < room ? len : room - 1] = 0;
  return static_cast<int>(len);
}

void sbmp_to_string_format(const sbmp *o, uint32_t from, char range_sep, char item_sep, char end_char,
                           char newline) {
  printer out;
  if (sbmp_first_bit(o, from) == none) {
    out.put("<empty>", 7);
  } else {
    bool first = true;
    for_each_run(o, from, [&](u32 a, u32 b) {
      char item[runlist::max_item];
      out.put(item, format_run(item, first, a, b, item_sep, range_sep));
      first = false;
      return true;
    });
    out.put(end_char);
  }
  if (newline != 0) out.put('\n');
}

void sbmp_printf(const sbmp *o) {
  if (o == nullptr || o->size == 0) return;
  if (o->size > 0) {
    bitset_printf(reinterpret_cast<const bitset *>(o));
    return;
  }
  sbmp_to_string_format(o, 0, '-', ',', '.', 0);
}

void sbmp_to_string(const sbmp *o, char newline) { sbmp_to_string_format(o, 0, '-', ',', '.', newline); }

}  // extern "C"
