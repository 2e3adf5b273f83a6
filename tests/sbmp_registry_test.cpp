// The registry of initialised values, the stack-or-heap test, and the
// diagnostics death_match and sbmp_test_is_on_heap.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "sbmp_fixture.hpp"

using namespace sbmp_test;

namespace {

// ---------------------------------------------------------------------------
// Registry.

TEST(SbmpRegistry, KeyZeroAndNullHeadsChangeNothing) {
  // Removal answers with the key it took out and with 0 for a miss, so 0 cannot serve as a key.
  EXPECT_EQ(sbmp_hash_add(0), nullptr);
  EXPECT_EQ(sbmp_hash_remove(0), 0u);
  for (auto *head : bucket_sbmp) EXPECT_EQ(head, nullptr);
  EXPECT_EQ(sbmp_list_add(nullptr, 5), nullptr);
  EXPECT_EQ(sbmp_list_find(nullptr, 5), nullptr);
  EXPECT_EQ(sbmp_list_remove(nullptr, 5), 0u);
}

TEST(SbmpRegistry, AddTwiceRemoveOnce) {
  int value;
  // The registry stores addresses as integers. The local's address is just a convenient non-zero
  // key and is not dereferenced.
  auto key = reinterpret_cast<uintptr_t>(&value);
  sbmp_list_node *n = sbmp_hash_add(key);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->key, key);
  EXPECT_EQ(sbmp_hash_add(key), n);
  EXPECT_EQ(bucket_sbmp[key % 37], n);
  EXPECT_EQ(sbmp_hash_remove(key), key);
  EXPECT_EQ(sbmp_hash_remove(key), 0u);
  EXPECT_EQ(bucket_sbmp[key % 37], nullptr);
}

TEST(SbmpRegistry, KeysSharingABucket) {
  // 5, 42 and 79 all fall in bucket 5; each order of removal keeps the rest.
  for (int order = 0; order < 3; ++order) {
    // 42 = 37 + 5 and 79 = 2 * 37 + 5, so the keys collide under key % 37.
    uintptr_t keys[] = {5, 42, 79};
    for (uintptr_t k : keys) ASSERT_NE(sbmp_hash_add(k), nullptr);
    sbmp_list_node *head = bucket_sbmp[5];
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->key, 79u);  // new nodes go to the front
    EXPECT_EQ(head->prev, nullptr);
    // Since new nodes go to the front, the list runs 79, 42, 5. Order 0 therefore takes out the
    // tail, order 1 the middle node and order 2 the head.
    uintptr_t gone = keys[order];
    EXPECT_EQ(sbmp_hash_remove(gone), gone);
    for (uintptr_t k : keys) {
      sbmp_list_node *n = sbmp_list_find(&bucket_sbmp[5], k);
      EXPECT_EQ(n != nullptr, k != gone) << k;
    }
    // With the head removed, 42 moves up and its back link must be reset. Two nodes are left in
    // each case, so the bucket can be dereferenced here.
    EXPECT_EQ(bucket_sbmp[5]->prev, nullptr);
    for (sbmp_list_node *n = bucket_sbmp[5]; n->next != nullptr; n = n->next) EXPECT_EQ(n->next->prev, n);
    // Emptying the bucket matters beyond this pass: the registry is global, and the next order
    // expects to build its list from nothing.
    for (uintptr_t k : keys)
      if (k != gone) EXPECT_EQ(sbmp_hash_remove(k), k);
    EXPECT_EQ(bucket_sbmp[5], nullptr);
  }
}

TEST(SbmpRegistry, ListsOfTheirOwn) {
  sbmp_list_node *head = nullptr;
  ASSERT_NE(sbmp_list_add(&head, 1), nullptr);
  ASSERT_NE(sbmp_list_add(&head, 2), nullptr);
  // Taking out the first node must also move the caller's head pointer, which is why the list
  // functions receive its address.
  EXPECT_EQ(sbmp_list_remove(&head, 2), 2u);  // the first node
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->key, 1u);
  EXPECT_EQ(head->prev, nullptr);
  EXPECT_EQ(sbmp_list_remove(&head, 3), 0u);
  EXPECT_EQ(sbmp_list_remove(&head, 1), 1u);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(sbmp_list_remove(&head, 1), 0u);
}

// ---------------------------------------------------------------------------
// Stack-or-heap test.

int static_value;

// The field order matches the braces in ask(). The first five hold object_is_not_on_stack results,
// the last one object_is_on_stack.
struct answers {
  int heap, mapped, static_storage, own_local, null_pointer, on_stack_null;
};

// Runs on whichever thread calls it, so local lies in that thread's own stack. That lets one
// function check both the main thread and a second one.
answers ask(void *heap, void *mapped) {
  volatile int local = 0;
  return {object_is_not_on_stack(heap),          object_is_not_on_stack(mapped),
          object_is_not_on_stack(&static_value), object_is_not_on_stack(const_cast<int *>(&local)),
          object_is_not_on_stack(nullptr),       object_is_on_stack(nullptr)};
}

TEST(SbmpStackTest, RealBoundsOfTheCallingThread) {
  void *heap = std::malloc(16);
  void *mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  answers here = ask(heap, mapped);
  EXPECT_EQ(here.heap, 1);
  EXPECT_EQ(here.mapped, 1);
  EXPECT_EQ(here.static_storage, 1);
  EXPECT_EQ(here.own_local, 0);
  // Null counts as being on the stack, and the two predicates stay opposites for it: 0 here, 1 on
  // the next line.
  EXPECT_EQ(here.null_pointer, 0);
  EXPECT_EQ(here.on_stack_null, 1);
  EXPECT_EQ(object_is_on_stack(heap), 0);

  // From a second thread: its own frames are its stack, this thread's
  // locals and every heap block are not.
  volatile int mine = 0;
  answers there{};
  // -1 is neither answer, so a value the thread failed to store shows up as a failure.
  int main_local_seen = -1, deep_frame = -1;
  std::thread t([&] {
    there = ask(heap, mapped);
    main_local_seen = object_is_not_on_stack(const_cast<int *>(&mine));
    volatile char frame[256] = {};
    deep_frame = object_is_on_stack(const_cast<char *>(frame + 255));
  });
  // The lambda writes there, main_local_seen and deep_frame by reference, so they may be read only
  // after the join.
  t.join();
  EXPECT_EQ(there.heap, 1);
  EXPECT_EQ(there.mapped, 1);
  EXPECT_EQ(there.static_storage, 1);
  EXPECT_EQ(there.own_local, 0);
  EXPECT_EQ(main_local_seen, 1);
  EXPECT_EQ(deep_frame, 1);

  volatile int probe = 0;
  EXPECT_EQ(object_is_stack_going_down(reinterpret_cast<uintptr_t>(&probe)), 1);
  munmap(mapped, 4096);
  std::free(heap);
}

TEST(SbmpStackTest, FreeConstReleasesHeapBlocksOnly) {
  sbmp_free_const(std::malloc(32));  // the leak checker sees it go
  sbmp_free_const(nullptr);
  // The stack test answers 1 for static_value, as shown above, so that test alone cannot decide
  // what to free. Passing static storage to free would be undefined behaviour.
  sbmp_free_const(&static_value);
  int local = 3;
  sbmp_free_const(&local);
  EXPECT_EQ(local, 3);
}

TEST(SbmpStackTest, HeapSelfTestPrintsFiveAnswersAndExits) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Text still buffered at the fork would be copied into the child and come out through the pipe
  // ahead of the five answers.
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    sbmp_test_is_on_heap();
    // The function under test must end the process itself. If it returned, status 3 would fail the
    // check for 0 below.
    _exit(3);  // not reached
  }
  // The parent has to drop its own write end, or read would not report end of file after the child
  // exits and the loop below would hang.
  close(fds[1]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "0\n0\n1\n0\n0\n");
}

// ---------------------------------------------------------------------------
// death_match.

std::string death_match_text(const sbmp *o, const bitset *ref) {
  testing::internal::CaptureStdout();
  death_match(o, ref);
  return testing::internal::GetCapturedStdout();
}

TEST(SbmpDeathMatch, ExactTexts) {
  bitset *ref = bitset_create(2048);
  owned o(2048, 1, 2, 0);
  EXPECT_EQ(death_match_text(o, ref), "PASSED ");
  sbmp_set_bit(o, 10);
  sbmp_clear_bit(o, 10);  // an installed all-zero sub-bitmap matches
  EXPECT_EQ(death_match_text(o, ref), "PASSED ");
  bitset_set_bit(ref, 10);
  bitset_set_bit(ref, 600);
  sbmp_set_bit(o, 10);
  // Slot 1 (bits 512 to 1023) is absent from the object while the reference holds 600, which gives
  // the A line. The C line lists the object's own bits.
  EXPECT_EQ(death_match_text(o, ref), "ERROR (A) 10,600\nERROR (C) 10.\n");
  // Setting 601 installs slot 1 with contents that differ from the reference, so the report
  // changes from A to B.
  sbmp_set_bit(o, 601);
  EXPECT_EQ(death_match_text(o, ref), "ERROR (B) bitset - 10,600\nERROR (C) 10,601.\n");
  sbmp_clear_bit(o, 601);
  sbmp_set_bit(o, 600);
  EXPECT_EQ(death_match_text(o, ref), "PASSED ");

  // Two top entries with two slots each. Bit 600 misses a slot under the existing first entry
  // (A2), while 1100 and 1700 fall under the absent second entry, giving one A1 line per slot.
  owned two(2048, 2, 1, 1);
  sbmp_set_bit(two, 10);
  bitset_set_bit(ref, 1100);
  bitset_set_bit(ref, 1700);
  EXPECT_EQ(death_match_text(two, ref),
            "ERROR (A2) 10,600,1100,1700\n"
            "ERROR (A1) 10,600,1100,1700\n"
            "ERROR (A1) 10,600,1100,1700\n"
            "ERROR (C) 10.\n");

  EXPECT_EQ(death_match_text(o, nullptr), "Either passed bitmaps are NULL\n");
  EXPECT_EQ(death_match_text(nullptr, ref), "Either passed bitmaps are NULL\n");
  o.o->levels = 3;
  EXPECT_EQ(death_match_text(o, ref), "");
  // sbmp_delete aborts on a level count of 3, so the count is put back before o goes out of scope.
  o.o->levels = 1;
  std::free(ref);
}

TEST(SbmpDeathMatch, ShortReferenceAndLongListsStayInBounds) {
  owned o(1 << 16, 1, 7, 0);
  bitset *small = bitset_create(100);  // holds less than the object's index
  EXPECT_EQ(death_match_text(o, small), "PASSED ");
  sbmp_set_bit(o, 5000);
  std::string text = death_match_text(o, small);
  // Bit 5000 lies in slot 9, wholly past the 100 bits of the reference. Those missing bits read as
  // clear, so the reference's list is empty.
  EXPECT_EQ(text, "ERROR (B) bitset - \nERROR (C) 5000.\n");
  std::free(small);

  // A reference whose run list is longer than the text buffer: every line
  // holds whole items only and stays below its size.
  bitset *ref = bitset_create(1 << 16);
  for (int b = 0; b < (1 << 16); b += 2) bitset_set_bit(ref, b);
  // The block of slot 9 stays installed but slot 0 is absent, so the first line of the report is
  // an A line.
  sbmp_clear_bit(o, 5000);
  text = death_match_text(o, ref);
  std::string first = text.substr(0, text.find('\n'));
  EXPECT_EQ(first.rfind("ERROR (A) 0,2,4,", 0), 0u);
  // 10 is the length of the prefix "ERROR (A) ".
  EXPECT_LT(first.size(), 10u + 4096u);
  // In ASCII a digit's code has the parity of the digit ('0' is 48). The listed bits are all even,
  // so 1358 cut down to 13 would be caught here.
  EXPECT_EQ(first.back() % 2, 0);
  std::free(ref);
}

}  // namespace
