// Text forms of the generic sparse bitmap: the run list into a caller buffer
// ("%u" and "%u-%u" items joined by ",") and the printed list with chosen
// separators, closed by an end character, or "<empty>".
#include "core/runlist.hpp"
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sbmp_index;

namespace {

// The runs of either form, through the searches.
auto runs_of(const sbmp *o) {
  return [o](u32 from, auto emit) {
    u32 s = sbmp_first_bit(o, from);
    while (s != none) {
      const u32 f = sbmp_first_free_bit(o, s + 1);
      const u32 e = f == none ? static_cast<u32>(number_of_bits(o) - 1) : f - 1;
      if (!emit(s, e)) return false;
      if (f == none) break;
      s = sbmp_first_bit(o, f + 1);
    }
    return true;
  };
}

}  // namespace

extern "C" {

int sbmp_sprintf(char *buf, const sbmp *o) {
  if (buf == nullptr) return 0;
  buf[0] = 0;
  if (o == nullptr) return 0;
  if (o->size > 0) return bitset_sprintf(buf, reinterpret_cast<const bitset *>(o));
  return runlist::write_text(buf, runs_of(o), runlist::decimal);
}

// As snprintf: at most size bytes are written, the text cut short if need be
// and always terminated; the result is the length of the whole text.
int sbmp_snprintf(char *buf, int size, const sbmp *o) {
  const u32 room = buf == nullptr || size < 1 ? 0 : static_cast<u32>(size);
  if (room != 0) buf[0] = 0;
  if (o == nullptr) return 0;
  return runlist::write_truncated(buf, room, runs_of(o), runlist::decimal);
}

void sbmp_to_string_format(const sbmp *o, uint32_t from, char range_sep, char item_sep, char end_char, char newline) {
  runlist::Printer out;
  const runlist::Format format{runlist::Radix::decimal, item_sep, range_sep};
  bool any = false;
  runlist::each_item(runs_of(o), from, format, [&](const char *item, unsigned n, u32) {
    out.put(item, n);
    any = true;
    return true;
  });
  if (any)
    out.put(end_char);
  else
    out.put("<empty>", 7);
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
