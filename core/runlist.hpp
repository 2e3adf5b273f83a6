// The run-list text of every family, and the raw hexadecimal dump.
//
// A run list is the set bits in ascending order, a maximal run a..b written
// "a-b" and a single bit "a", items joined by ",", no spaces and no newline;
// decimal items take the "%d"/"%d-%d" forms, hexadecimal ones "%#x"/"%#x-%#x"
// (bit 0 is "0", others "0x..." in lower case).  The items are formatted
// here rather than through printf: the text is the same, and a listing of a
// large bitmap is dominated by formatting.
//
// Each family hands the writers a source of runs: runs(from, emit) calls
// emit(first, last) for each maximal run of set bits at or after bit
// `from`, in ascending order, while emit returns true, and returns false
// when emit stopped it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "core/search.hpp"

namespace bitslab::runlist {

enum class Radix { decimal, hex };

struct Format {
  Radix radix = Radix::decimal;
  char item_sep = ',';
  char range_sep = '-';
};
inline constexpr Format decimal{};
inline constexpr Format hex{Radix::hex};

// Longest item: a separator, 10 digits, "-", 10 digits (or the hex forms).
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

// Writes one item, preceded by the item separator unless it is the first;
// returns its length (no terminating zero is written).
inline unsigned format_item(char *out, bool first, u32 a, u32 b, const Format &f) {
  unsigned n = 0;
  if (!first) out[n++] = f.item_sep;
  n += format_number(out + n, a, f.radix);
  if (a != b) {
    out[n++] = f.range_sep;
    n += format_number(out + n, b, f.radix);
  }
  return n;
}

// The runs of dense data: its nwords whole big-endian words.
inline auto dense_runs(const u8 *d, u32 nwords) {
  return [d, nwords](u32 from, auto emit) {
    return dense::for_each_run(d, nwords, static_cast<int>(from),
                               [&](int a, int b) { return emit(static_cast<u32>(a), static_cast<u32>(b)); });
  };
}

// put(item, length, last_bit) for each item from bit `from` on, while put
// returns true; false when put stopped it.
template <class Runs, class Put>
inline bool each_item(Runs runs, u32 from, const Format &f, Put put) {
  bool first = true;
  return runs(from, [&](u32 a, u32 b) {
    char item[max_item];
    const unsigned n = format_item(item, first, a, b, f);
    if (!put(item, n, b)) return false;
    first = false;
    return true;
  });
}

// Length of the run list, without the terminating zero.
template <class Runs>
inline std::size_t text_length(Runs runs, const Format &f) {
  std::size_t len = 0;
  each_item(runs, 0, f, [&](const char *, unsigned n, u32) {
    len += n;
    return true;
  });
  return len;
}

// The whole run list and its zero byte into buf, unbounded; returns its length.
template <class Runs>
inline int write_text(char *buf, Runs runs, const Format &f) {
  std::size_t len = 0;
  bool first = true;
  runs(0, [&](u32 a, u32 b) {
    len += format_item(buf + len, first, a, b, f);
    first = false;
    return true;
  });
  buf[len] = 0;
  return static_cast<int>(len);
}

// As snprintf: at most size bytes are written, the text cut short if need be
// and terminated when size is at least 1; returns the length of the whole text.
template <class Runs>
inline int write_truncated(char *buf, u32 size, Runs runs, const Format &f) {
  if (size != 0) buf[0] = 0;
  u32 len = 0;
  each_item(runs, 0, f, [&](const char *item, unsigned n, u32) {
    if (len + 1 < size) {
      const u32 fits = size - 1 - len;
      std::memcpy(buf + len, item, n < fits ? n : fits);
    }
    len += n;
    return true;
  });
  if (size != 0) buf[len < size ? len : size - 1] = 0;
  return static_cast<int>(len);
}

// The run list cut after the last whole item that fits size bytes with its
// terminating zero (size at least 1); returns the length written.
template <class Runs>
inline u32 write_whole_items(char *buf, u32 size, Runs runs, const Format &f) {
  u32 len = 0;
  each_item(runs, 0, f, [&](const char *item, unsigned n, u32) {
    if (len + n >= size) return false;
    std::memcpy(buf + len, item, n);
    len += n;
    return true;
  });
  buf[len] = 0;
  return len;
}

// Standard output through a buffer of its own, written out whole.
class Printer {
 public:
  Printer() = default;
  Printer(const Printer &) = delete;
  Printer &operator=(const Printer &) = delete;
  ~Printer() { flush(); }

  void put(const char *s, std::size_t n) {
    if (len_ + n > sizeof buf_) flush();
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void put(char c) { put(&c, 1); }
  // Each byte as two lower-case hexadecimal digits.
  void put_hex(const u8 *d, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (len_ + 2 > sizeof buf_) flush();
      buf_[len_++] = digits[d[i] >> 4];
      buf_[len_++] = digits[d[i] & 15];
    }
  }
  // The digits of nbytes zero bytes.
  void put_hex_zeros(u64 nbytes) {
    for (u64 left = 2 * nbytes; left != 0;) {
      if (len_ == sizeof buf_) flush();
      const std::size_t n = left < sizeof buf_ - len_ ? static_cast<std::size_t>(left) : sizeof buf_ - len_;
      std::memset(buf_ + len_, '0', n);
      len_ += n;
      left -= n;
    }
  }
  void flush() {
    if (len_ != 0) std::fwrite(buf_, 1, len_, stdout);
    len_ = 0;
  }

 private:
  static constexpr const char *digits = "0123456789abcdef";
  char buf_[4096];
  std::size_t len_ = 0;
};

// Prints the run list to standard output from one buffer sized to the text.
// When the buffer cannot be had, nothing is printed.
template <class Runs>
inline void print_text(Runs runs, const Format &f) {
  const std::size_t len = text_length(runs, f);
  if (len == 0) return;
  char *buf = static_cast<char *>(std::malloc(len + 1));
  if (buf == nullptr) return;
  write_text(buf, runs, f);
  std::fputs(buf, stdout);
  std::free(buf);
}

// Prints the run list to standard output in pieces, allocating nothing.
// Returns the length of the last item without the separator before it, or
// -1 when there is none.
template <class Runs>
inline int stream_text(Runs runs, const Format &f) {
  Printer out;
  int last_item = -1;
  bool first = true;
  each_item(runs, 0, f, [&](const char *item, unsigned n, u32) {
    out.put(item, n);
    last_item = static_cast<int>(first ? n : n - 1);
    first = false;
    return true;
  });
  return last_item;
}

// The next chunk of a resumable decimal listing.  cursor holds the last bit
// of the last item written; a restart sets it to 0 and starts at the first
// set bit, otherwise the chunk starts at the first set bit above the cursor.
// Whole items only, each chunk a list of its own: an item that does not fit
// ends the chunk and leaves the cursor where it was.  Reaching the end sets
// *done and puts the cursor back to 0.  A size below 1 leaves no room even
// for the terminating zero: nothing is written and nothing is listed.
template <class Runs>
inline int write_chunk(char *buf, i64 size, char restart, char *done, int &cursor, Runs runs) {
  if (size < 1) {
    if (done != nullptr) *done = 0;
    return 0;
  }
  u32 from = 0;
  if (restart != 0)
    cursor = 0;
  else
    from = static_cast<u32>(cursor) + 1;  // past INT_MAX: no bit of any bitmap that keeps the cursor
  *done = 0;
  buf[0] = 0;
  i64 pos = 0;
  const bool finished = each_item(runs, from, decimal, [&](const char *item, unsigned n, u32 last) {
    if (n >= size - pos) return false;
    std::memcpy(buf + pos, item, n);
    pos += n;
    cursor = static_cast<int>(last);
    return true;
  });
  buf[pos] = 0;
  if (finished) {
    *done = 1;
    cursor = 0;
  }
  return static_cast<int>(pos);
}

// Every data byte as two lower-case hexadecimal digits, no separators.
inline void print_hex_dump(const u8 *d, u32 nbytes) {
  Printer out;
  out.put_hex(d, nbytes);
}

}  // namespace bitslab::runlist
