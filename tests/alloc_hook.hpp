// The allocation hook of the programs that show what the library does when
// memory runs out.  Each test program that includes this header is linked
// with alloc_hook.cpp, which replaces malloc, calloc and free (passing on to the
// C library's own) so that a test can make a chosen allocation fail, count
// what is handed out and given back, and hand out a block of its own.
//
// The sanitizers bring allocators of their own that cannot be replaced:
// there the hook is not built, ALLOC_HOOK_AVAILABLE is 0 and the programs
// only report themselves skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <span>

#if defined(__SANITIZE_ADDRESS__)
#define ALLOC_HOOK_AVAILABLE 0
#else
#define ALLOC_HOOK_AVAILABLE 1
#endif

namespace alloc_hook {

// The nth allocation, malloc or calloc, from now fails; 0: none.
void fail_nth(int n);
// How many allocations are still to come before the failing one, counting
// it; 0 when none is to fail.
int countdown();
// While on, every allocation fails.
void fail_all(bool on);

// Allocations handed out so far, and those of them not yet freed; the
// bytes asked for by those handed out.
long allocations();
long live_blocks();
unsigned long long bytes_handed();
// The size of the last allocation handed out.
std::size_t last_size();

// While on, the 64-byte blocks handed out are logged in their order (the
// first 64 of them); turning it on starts a new log.
void log_blocks(bool on);
std::span<void *const> logged_blocks();

// The next malloc returns this block, neither counted nor checked for failure.
void hand_out(void *block);
// Blocks from lo up to hi are the test's own: free gives them back to no
// one and notes that it saw one.
void own_blocks(void *lo, void *hi);
bool own_block_freed();

// Ends every failure, log and hand-out, as each test finishes.
void reset();

// Runs f while no allocation succeeds, and returns what it returns.
template <class F>
decltype(auto) without_memory(F f) {
  struct Restore {
    ~Restore() { fail_all(false); }
  } restore;
  fail_all(true);
  return f();
}

// A fixture whose tests leave the hook as they found it.
class Test : public ::testing::Test {
 protected:
  void TearDown() override { reset(); }
};

}  // namespace alloc_hook
