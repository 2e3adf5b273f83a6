// Run-list text shared by the dense families.
//
// The set bits in ascending order, a maximal run a..b written "a-b" and a
// single bit "a", items joined by ",", no spaces and no newline.  Decimal
// items have the "%d"/"%d-%d" forms, hexadecimal ones "%#x"/"%#x-%#x".  The
// items are formatted here rather than through printf: the text is the same
// and a listing of a large bitmap is dominated by formatting.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "bitset/dense.hpp"

namespace bitslab::runlist {

using dense::u32;
using dense::u8;

enum class Radix { decimal, hex };

// Longest item: "," + 10 digits + "-" + 10 digits, or the hex forms.
inline constexpr unsigned max_item = 1 + 2 * 10 + 1;

inline unsigned format_number(char *out, u32 v, Radix radix) {
  char tmp[12];
  unsigned n = 0;
  if (radix == Radix::decimal) {
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
  } else {
    if (v == 0) {  // "%#x" prints zero without the prefix
      out[0] = '0';
      return 1;
    }
    while (v != 0) {
      tmp[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    }
    tmp[n++] = 'x';
    tmp[n++] = '0';
  }
  for (unsigned i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

// Writes one item, preceded by "," unless it is the first; returns its length
// (no terminating zero is written).
inline unsigned format_item(char *out, bool first, int a, int b, Radix radix) {
  unsigned n = 0;
  if (!first) out[n++] = ',';
  n += format_number(out + n, static_cast<u32>(a), radix);
  if (a != b) {
    out[n++] = '-';
    n += format_number(out + n, static_cast<u32>(b), radix);
  }
  return n;
}

// Calls emit(first_bit, last_bit) for each maximal run of set bits at or
// after from, in order, while emit returns true.  Returns false when emit
// stopped the walk.
template <class Emit>
inline bool for_each_run(const u8 *d, u32 nwords, int from, Emit emit) {
  int s = dense::find_from<false>(d, nwords, from);
  while (s != -1) {
    int e = dense::find_from<true>(d, nwords, s + 1);
    int last = e == -1 ? static_cast<int>(32 * nwords - 1) : e - 1;
    if (!emit(s, last)) return false;
    if (e == -1) break;
    s = dense::find_from<false>(d, nwords, e + 1);
  }
  return true;
}

// Length of the run list, without the terminating zero.
inline std::size_t text_length(const u8 *d, u32 nwords, Radix radix) {
  std::size_t len = 0;
  bool first = true;
  char item[max_item];
  for_each_run(d, nwords, 0, [&](int a, int b) {
    len += format_item(item, first, a, b, radix);
    first = false;
    return true;
  });
  return len;
}

// The whole run list and its zero byte into buf; returns its length.
inline int write_text(char *buf, const u8 *d, u32 nwords, Radix radix) {
  std::size_t len = 0;
  bool first = true;
  for_each_run(d, nwords, 0, [&](int a, int b) {
    len += format_item(buf + len, first, a, b, radix);
    first = false;
    return true;
  });
  buf[len] = 0;
  return static_cast<int>(len);
}

// Prints the run list to standard output from a buffer sized to the text.
// When the buffer cannot be had, nothing is printed.
inline void print_text(const u8 *d, u32 nwords, Radix radix) {
  std::size_t len = text_length(d, nwords, radix);
  if (len == 0) return;
  char *buf = static_cast<char *>(std::malloc(len + 1));
  if (buf == nullptr) return;
  write_text(buf, d, nwords, radix);
  std::fputs(buf, stdout);
  std::free(buf);
}

// Prints the run list to standard output in pieces through a buffer of its
// own, so that nothing is allocated and every listing is printed whole.
inline void stream_text(const u8 *d, u32 nwords, Radix radix) {
  char buf[1024];
  std::size_t len = 0;
  bool first = true;
  for_each_run(d, nwords, 0, [&](int a, int b) {
    if (len + max_item > sizeof buf) {
      std::fwrite(buf, 1, len, stdout);
      len = 0;
    }
    len += format_item(buf + len, first, a, b, radix);
    first = false;
    return true;
  });
  if (len != 0) std::fwrite(buf, 1, len, stdout);
}

// The frame of every resumable decimal listing.  cursor holds the last bit
// of the last item written; a restart sets it to 0 and starts at the first
// set bit, otherwise the chunk starts at the first set bit above the cursor.
// Whole items only: an item that does not fit ends the chunk and leaves the
// cursor where it was.  Reaching the end sets *done and puts the cursor back
// to 0.  A size below 1 writes nothing.  walk(from, emit) calls emit(first,
// last) for each run at or after from while emit returns true, and returns
// false when emit stopped it.
template <class Walk>
inline int write_chunk_with(char *buf, std::int64_t size, char restart, char *done, int &cursor, Walk walk) {
  if (size < 1) {
    if (done != nullptr) *done = 0;
    return 0;
  }
  int from = 0;
  if (restart != 0)
    cursor = 0;
  else
    from = static_cast<int>(static_cast<u32>(cursor) + 1);  // past INT_MAX: negative, finds nothing
  *done = 0;
  buf[0] = 0;
  std::int64_t pos = 0;
  bool first = true;
  bool finished = walk(from, [&](int a, int b) {
    char item[max_item];
    unsigned n = format_item(item, first, a, b, Radix::decimal);
    if (n >= size - pos) return false;
    std::memcpy(buf + pos, item, n);
    pos += n;
    first = false;
    cursor = b;
    return true;
  });
  buf[pos] = 0;
  if (finished) {
    *done = 1;
    cursor = 0;
  }
  return static_cast<int>(pos);
}

// The next chunk of a dense bitmap's listing.
inline int write_chunk(char *buf, unsigned size, const u8 *d, u32 nwords, char restart, char *done, int &cursor) {
  return write_chunk_with(buf, size, restart, done, cursor,
                          [&](int from, auto emit) { return for_each_run(d, nwords, from, emit); });
}

// Every data byte as two lowercase hexadecimal digits, no separators.
inline void print_hex_dump(const u8 *d, u32 nbytes) {
  char line[2 * 256 + 1];
  u32 i = 0;
  while (i < nbytes) {
    unsigned n = 0;
    for (; i < nbytes && n < 2 * 256; ++i) {
      line[n++] = "0123456789abcdef"[d[i] >> 4];
      line[n++] = "0123456789abcdef"[d[i] & 15];
    }
    line[n] = 0;
    std::fputs(line, stdout);
  }
}

}  // namespace bitslab::runlist
