// Fixed-size bitmaps: the run-list writers and the cursor of the chunked ones.
#include "bitset/runlist.hpp"
#include "fixed/fixed.hpp"

// Zero at load; the chunked writers of every fixed-size and specialised
// sparse type continue their listings from it.
extern "C" {
int printf_curr_idx;
}

namespace bitslab::fixed {
namespace {

using runlist::Radix;

template <class T>
int write_text(char *buf, const T *v) {
  return runlist::write_text(buf, data(v), shape<T>::words, Radix::decimal);
}

// The buffer is sized from the text itself: the longest listings of the
// largest types run to several bytes per bit.
template <class T>
void print_text(const T *v) {
  runlist::print_text(data(v), shape<T>::words, Radix::decimal);
}

template <class T>
void print_hex_text(const T *v) {
  runlist::stream_text(data(v), shape<T>::words, Radix::hex);
}

// A size below 1 leaves no room even for the terminating zero: nothing is
// written and nothing is listed.
template <class T>
int write_chunk(char *buf, int size, const T *v, char restart, char *done) {
  unsigned room = size < 1 ? 0u : static_cast<unsigned>(size);
  return runlist::write_chunk(buf, room, data(v), shape<T>::words, restart, done, printf_curr_idx);
}

}  // namespace
}  // namespace bitslab::fixed

namespace fx = bitslab::fixed;

#define BITSLAB_FIXED_TEXT(T, N, B, H, SIZE)                                \
  int T##_sprintf(char *buf, const T *v) { return fx::write_text(buf, v); } \
  void T##_printf(const T *v) { fx::print_text(v); }                        \
  void T##_hex_printf(const T *v) { fx::print_hex_text(v); }                \
  int T##_snprintf(char *buf, int size, const T *v, char restart, char *done) { \
    return fx::write_chunk(buf, size, v, restart, done);                    \
  }

extern "C" {
BITSLAB_FIXED_TYPES(BITSLAB_FIXED_TEXT)
}
