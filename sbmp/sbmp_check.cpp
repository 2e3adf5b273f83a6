// Diagnostics: a sparse bitmap checked against a reference bitset, and a
// self-test of the stack-or-heap test.
#include <cstdio>
#include <cstdlib>

#include <bitslab/sbmp.h>

#include "bitset/record.hpp"
#include "bitset/runlist.hpp"
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sparse_index;

namespace {

constexpr unsigned text_room = 4096;

// The reference's run list, cut after the last whole item that fits.
void reference_text(char (&text)[text_room], const bitset *ref) {
  unsigned len = 0;
  bool first = true;
  runlist::for_each_run(record::data(ref), record::nwords(ref), 0, [&](int a, int b) {
    char item[runlist::max_item];
    unsigned n = runlist::format_item(item, first, a, b, runlist::Radix::decimal);
    if (len + n >= text_room) return false;
    std::memcpy(text + len, item, n);
    len += n;
    first = false;
    return true;
  });
  text[len] = 0;
}

// Whether sub-bitmap slot differs from the reference's 64 bytes at the same
// place; bytes the reference does not hold read as zero.
bool differs(const u8 *block, const bitset *ref, u32 slot) {
  u8 theirs[sub_bytes] = {};
  u64 at = u64{sub_bytes} * slot;
  u32 held = record::nbytes(ref);
  if (at < held) std::memcpy(theirs, record::data(ref) + at, held - at < sub_bytes ? held - at : sub_bytes);
  static constexpr u8 zero[sub_bytes] = {};
  return std::memcmp(block != nullptr ? block : zero, theirs, sub_bytes) != 0;
}

}  // namespace

extern "C" {

int death_match(const sbmp *o, const bitset *ref) {
  if (o == nullptr || ref == nullptr) {
    std::puts("Either passed bitmaps are NULL");
    return 0;
  }
  shape s = shape_of(o);
  if (!s.valid()) return 0;
  char text[text_room];
  bool any = false;
  auto report = [&](const char *format) {
    reference_text(text, ref);
    std::printf(format, text);
    any = true;
  };
  void **top = top_table(o);
  if (s.levels == 1) {
    for (u64 k = 0; k < s.nslots; ++k) {
      auto *b = static_cast<const u8 *>(top[k]);
      if (differs(b, ref, static_cast<u32>(k))) report(b == nullptr ? "ERROR (A) %s\n" : "ERROR (B) bitset - %s\n");
    }
  } else {
    for (u64 t = 0; t < s.top_entries(); ++t) {
      auto *second = static_cast<void **>(top[t]);
      for (u64 j = 0; j < s.per_top(); ++j) {
        auto slot = static_cast<u32>((t << s.l2) + j);
        auto *b = second == nullptr ? nullptr : static_cast<const u8 *>(second[j]);
        if (!differs(b, ref, slot)) continue;
        report(second == nullptr ? "ERROR (A1) %s\n" : b == nullptr ? "ERROR (A2) %s\n" : "ERROR (B) bitset - %s\n");
      }
    }
  }
  if (any) {
    std::printf("ERROR (C) ");
    sbmp_to_string(o, 1);
  } else {
    std::printf("PASSED ");
  }
  return 0;
}

void sbmp_test_is_on_heap(void) {
  void *block = std::malloc(4);
  volatile int first = 0, second = 0;
  volatile char third[8] = {};
  alignas(16) volatile char aligned[32] = {};
  std::printf("%u\n", static_cast<unsigned>(object_is_not_on_stack(const_cast<int *>(&first))));
  std::printf("%u\n", static_cast<unsigned>(object_is_not_on_stack(const_cast<int *>(&second))));
  std::printf("%u\n", static_cast<unsigned>(object_is_not_on_stack(block)));
  std::printf("%u\n", static_cast<unsigned>(object_is_not_on_stack(const_cast<char *>(third))));
  std::printf("%u\n", static_cast<unsigned>(object_is_not_on_stack(const_cast<char *>(aligned))));
  std::free(block);
  std::exit(0);
}

}  // extern "C"
