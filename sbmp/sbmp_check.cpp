// Diagnostics: a sparse bitmap checked against a reference bitset, and a
// self-test of the stack-or-heap test.
#include <cstdio>
#include <cstdlib>

#include "core/record.hpp"
#include "core/runlist.hpp"
#include "sbmp/index.hpp"

using namespace bitslab;
using namespace bitslab::sbmp_index;

namespace {

constexpr unsigned text_room = 4096;

// The reference's run list, cut after the last whole item that fits.
void reference_text(char (&text)[text_room], const bitset *ref) {
  runlist::write_whole_items(text, text_room, runlist::dense_runs(record::data(ref), record::nwords(ref)),
                             runlist::decimal);
}

// Whether sub-bitmap slot differs from the reference's 64 bytes at the same
// place; bytes the reference does not hold read as zero.
bool differs(const u8 *block, const bitset *ref, u32 slot) {
  u8 theirs[subbmp_bytes] = {};
  const u64 from = u64{subbmp_bytes} * slot;
  const u32 held = record::nbytes(ref);
  if (from < held)
    std::memcpy(theirs, record::data(ref) + from, held - from < subbmp_bytes ? held - from : subbmp_bytes);
  static constexpr u8 zero[subbmp_bytes] = {};
  return std::memcmp(block != nullptr ? block : zero, theirs, subbmp_bytes) != 0;
}

}  // namespace

extern "C" {

int death_match(const sbmp *o, const bitset *ref) {
  if (o == nullptr || ref == nullptr) {
    std::puts("Either passed bitmaps are NULL");
    return 0;
  }
  const Tables t = tables_of(o);
  if (!t.usable()) return 0;
  char text[text_room];
  bool any = false;
  auto report = [&](const char *format) {
    reference_text(text, ref);
    std::printf(format, text);
    any = true;
  };
  // Every slot is compared, present or not: an absent one must match zeros.
  if (t.levels == 1) {
    for (u32 k = 0; k < t.slot_count(); ++k) {
      const u8 *b = load_ptr(t.top_entry(k));
      if (differs(b, ref, k)) report(b == nullptr ? "ERROR (A) %s\n" : "ERROR (B) bitset - %s\n");
    }
  } else {
    for (u32 top = 0; top < t.top_count(); ++top) {
      const u8 *second = load_ptr(t.top_entry(top));
      for (u32 j = 0; j < t.per_table(); ++j) {
        const u8 *b = second == nullptr ? nullptr : load_ptr(second + slots::entry_bytes * j);
        if (!differs(b, ref, (top << t.l2) + j)) continue;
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
