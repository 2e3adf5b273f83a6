// Second parts out of a distance's reach: the far directory, seen through
// the values that use it.
//
// On a 64-bit target a value on a stack and its header on the heap lie
// further apart than a 32-bit distance reaches, so the value's offset word
// numbers a directory entry instead.  These tests keep such values busy and
// check that the entries they give back are the ones handed out next, so
// the heap follows the far second parts alive at once, not all ever made.
// On a 32-bit target nothing is far; the same loops then check only the
// bits and the heap.
#include <bitslab/bitslab.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <malloc.h>

// The sanitizers' allocators count what they hand out (GCC ships no header
// that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();

namespace {

constexpr bool far_words_exist = sizeof(void *) == 8;
bool is_far_word(uint32_t w) { return far_words_exist && w - 0x80000000u < 0x40000000u; }

// Bytes of the heap in use, from the allocator that serves this build.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// What <type>_init leaves, without entering the value anywhere: the
// sentinel F/8 in the offset word and a clear first part.
template <class T>
void prepare(T &v) {
  v.offset = sizeof v.first_part;
  std::memset(v.first_part, 0, sizeof v.first_part);
}

// Neither the type's sentinel nor its byte swap, which a byte image's
// reader would take for "no second part".
bool word_allowed(uint32_t w, uint32_t sentinel) { return w != sentinel && __builtin_bswap32(w) != sentinel; }

// One thread's value gains and drops a second part again and again.
struct Churn {
  long far = 0;     // rounds in which the value held a far word
  long faults = 0;  // rounds in which a call failed or the value read wrong
};

Churn churn(long rounds) {
  Churn c;
  sparse1024t512 v;
  prepare(v);
  for (long r = 0; r < rounds; ++r) {
    const int bit = 512 + static_cast<int>(r % 512);
    if (sparse1024t512_set_bit(&v, bit) < 0 || v.offset == 64) ++c.faults;
    if (is_far_word(v.offset)) ++c.far;
    if (sparse1024t512_is_bit_set(&v, bit) != 1) ++c.faults;
    sparse1024t512_delete_second_part(&v);
    if (v.offset != 64) ++c.faults;
  }
  return c;
}

TEST(SparseFarDirectory, SecondPartsMadeAndDroppedOnFourThreadsLeaveTheHeapFlat) {
  constexpr int threads = 4;
  constexpr long rounds = 1000000;
  std::vector<Churn> results(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  // glibc gives each thread an arena of its own, mapped next to the threads'
  // stacks and so within reach of them.  With one arena the headers come
  // from the main heap, out of reach of every thread's stack.
  if (far_words_exist) mallopt(M_ARENA_MAX, 1);
  const std::size_t before = heap_in_use();
  for (int i = 0; i < threads; ++i) workers.emplace_back([&results, i] { results[i] = churn(rounds); });
  for (std::thread &w : workers) w.join();
  const std::size_t after = heap_in_use();
  for (int i = 0; i < threads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].faults, 0);
    if (far_words_exist) EXPECT_GT(results[i].far, 0) << "the loop never reached the far directory";
  }
  // A directory that handed out a fresh entry for every second part grows
  // by about 8 MB per million.
  const long growth = static_cast<long>(after) - static_cast<long>(before);
  EXPECT_LT(growth, 256 * 1024) << "the heap grew by " << growth << " bytes";
}

// The calls of one two-part type, so that one round of values runs over
// either of two types.
template <class T>
struct TwoPart {
  int N, F;
  int (*set_bit)(T *, int);
  int (*is_bit_set)(T *, int);
  int (*bitcount)(const T *);
  void (*delete_second_part)(T *);

  uint32_t sentinel() const { return static_cast<uint32_t>(F / 8); }
  int bit_of(int k) const { return F + k % (N - F); }  // each value's one bit, beyond F
};

constexpr TwoPart<sparse1024t512> type_1024t512{1024,
                                                512,
                                                sparse1024t512_set_bit,
                                                sparse1024t512_is_bit_set,
                                                sparse1024t512_bitcount,
                                                sparse1024t512_delete_second_part};
constexpr TwoPart<sparse2048t1024> type_2048t1024{2048,
                                                  1024,
                                                  sparse2048t1024_set_bit,
                                                  sparse2048t1024_is_bit_set,
                                                  sparse2048t1024_bitcount,
                                                  sparse2048t1024_delete_second_part};

// All the values gain a second part with one bit in it and hold it while the
// others gain theirs; then each reads back its own bit, and all drop their
// second parts.  The offset words they held, in order, kept off the heap
// that the callers measure.
template <class T, std::size_t count>
std::array<uint32_t, count> hold_all_then_drop(const TwoPart<T> &t, T (&values)[count]) {
  std::array<uint32_t, count> words;
  for (std::size_t k = 0; k < count; ++k) {
    prepare(values[k]);
    EXPECT_GE(t.set_bit(&values[k], t.bit_of(k)), 0);
    words[k] = values[k].offset;
    EXPECT_TRUE(word_allowed(values[k].offset, t.sentinel())) << std::hex << values[k].offset;
  }
  for (std::size_t k = 0; k < count; ++k) {
    EXPECT_EQ(t.bitcount(&values[k]), 1) << k;
    EXPECT_EQ(t.is_bit_set(&values[k], t.bit_of(k)), 1) << k;
  }
  for (T &v : values) t.delete_second_part(&v);
  return words;
}

// Many far second parts alive at once, across more than one of the
// directory's 4096-entry segments; all are dropped, then as many values of
// another type take their place.  The first type's sentinel, 64, swaps to
// 0x40000000, no far word; the second's, 128, swaps to 0x80000000, the
// first far word of all, which a value of the first type may take unless
// the directory keeps it back from every type.
TEST(SparseFarDirectory, ReleasedWordsAreClaimedAgainByAnyType) {
  constexpr int count = 5000;
  sparse1024t512 a[count];
  sparse2048t1024 b[count];
  const auto first_words = hold_all_then_drop(type_1024t512, a);
  const std::size_t heap_after_first = heap_in_use();
  const auto second_words = hold_all_then_drop(type_2048t1024, b);
  const std::size_t heap_after_second = heap_in_use();

  if (far_words_exist) {
    for (uint32_t w : first_words) ASSERT_TRUE(is_far_word(w)) << std::hex << w << ": the stack lies within reach";
    const std::set<uint32_t> first(first_words.begin(), first_words.end());
    const std::set<uint32_t> second(second_words.begin(), second_words.end());
    EXPECT_EQ(first.size(), first_words.size()) << "two live values share a far word";
    EXPECT_EQ(second, first) << "the second round did not take the words the first gave back";
  }
  // The directory kept its size.  The allocator may still count a few freed
  // blocks as in use (glibc's per-thread cache); fresh entries for the
  // second round would take 8 bytes each.
  const long growth = static_cast<long>(heap_after_second) - static_cast<long>(heap_after_first);
  EXPECT_LT(growth, 4096) << "the heap grew by " << growth << " bytes";
}

}  // namespace
