// Text of the specialised types: decimal and hexadecimal run lists, the
// chunked listing that resumes through printf_curr_idx, and the raw dump.
//
// The run lists walk a value run by run: one search for a run's first bit,
// one for the clear bit after it, each starting where the last one stopped,
// so no bit is looked at twice and a long run costs no more than a short one.
// The text itself is the run-list writer every family shares.  A null buffer
// or done flag is refused with -1 before anything is written.
#include "core/runlist.hpp"
#include "sparse/access.hpp"

using namespace bitslab;
using namespace bitslab::sparse;

namespace {

// The runs of a view.  A start outside the type's bits finds nothing.
auto runs_of(const View &w, const TypeInfo &t) {
  return [&w, &t](u32 from, auto emit) {
    const int last = static_cast<int>(t.N - 1);
    int s = find_set(w, static_cast<int>(from), t);
    while (s != -1) {
      const int e = find_clear(w, s + 1, t);
      if (!emit(static_cast<u32>(s), static_cast<u32>(e == -1 ? last : e - 1))) return false;
      if (e == -1) break;
      s = find_set(w, e + 1, t);
    }
    return true;
  };
}

// Creates nothing: a plain value without an index has no text.
BITSLAB_SPARSE_SHARED int write_text(char *buf, const void *v, const TypeInfo &t) {
  if (buf == nullptr) return -1;
  const View w = reading_view(v, t);
  return runlist::write_text(buf, runs_of(w, t), runlist::decimal);
}

// The buffer is sized from the text: the longest lists of the larger types
// run to several bytes a bit.  When it cannot be had, nothing is printed.
BITSLAB_SPARSE_SHARED void print_text(const void *v, const TypeInfo &t) {
  const View w = reading_view(v, t);
  runlist::print_text(runs_of(w, t), runlist::decimal);
}

// The result is the length of the last item without the "," before it, or
// -1 when there is none.
BITSLAB_SPARSE_SHARED int print_hex_text(void *v, const TypeInfo &t) {
  const View w = search_view(v, t);
  return runlist::stream_text(runs_of(w, t), runlist::hex);
}

// The next chunk of a listing: whole items only, each chunk a list of its
// own.  printf_curr_idx holds the last bit of the last item written, 0 after
// a restart and after the listing's end; a call without restart starts at
// the first set bit above it.  An item that does not fit ends the chunk and
// is the next call's first.  A size below 1 leaves no room even for the
// terminating zero: nothing is written and nothing is listed.
BITSLAB_SPARSE_SHARED int write_chunk(char *buf, int size, void *v, char restart, char *done, const TypeInfo &t) {
  if (!all_given(buf, done)) return -1;
  return runlist::write_chunk(buf, size, restart, done, printf_curr_idx, [&](u32 from, auto emit) {
    // A start outside the bits finds nothing and makes no index.
    const View w = v != nullptr && t.in_range(static_cast<int>(from)) ? search_view(v, t) : View{};
    return runs_of(w, t)(from, emit);
  });
}

// Every byte of bits 0 .. N-1 as two digits, in the value's own bit order.
// The value gets its second part, so the dump reads every slot through the
// index; when it cannot be made, the bits from F on are clear and print as
// zeros.  A header whose level count is neither 1 nor 2 leaves the first
// part alone to print.
BITSLAB_SPARSE_SHARED void print_hex_dump(void *v, const TypeInfo &t) {
  if (v == nullptr) return;
  u8 *h = expand(v, t);
  runlist::Printer out;
  out.put_hex(first_part(v), t.first_part_bytes());
  if (!has_second_part(v, t)) {
    if (!t.is_dense_only()) out.put_hex_zeros((t.N - t.F) / 8);
    return;
  }
  const Index ix = index_of(h, t);
  if (!ix.usable()) return;
  u32 next = t.first_part_subbmps();  // the first slot not yet printed
  ix.each_present(next, [&](u32 s, const u8 *sub, u8 *) {
    out.put_hex_zeros(u64{s - next} * subbmp_bytes);
    out.put_hex(sub, subbmp_bytes);
    next = s + 1;
    return true;
  });
  out.put_hex_zeros(u64{ix.slot_count() - next} * subbmp_bytes);
}

}  // namespace

#define BITSLAB_SPARSE_TEXT(T, ...)                                               \
  int T##_sprintf(char *buf, const T *v) { return write_text(buf, v, types::T); } \
  void T##_printf(const T *v) { print_text(v, types::T); }                        \
  int T##_hex_printf(T *v) { return print_hex_text(v, types::T); }                \
  int T##_snprintf(char *buf, int size, T *v, char restart, char *done) {         \
    return write_chunk(buf, size, v, restart, done, types::T);                    \
  }                                                                               \
  void T##_printf_hex(T *v) { print_hex_dump(v, types::T); }

extern "C" {
BITSLAB_SPARSE_TYPES(BITSLAB_SPARSE_TEXT)
}
