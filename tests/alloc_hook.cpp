// The allocation hook of the *_alloc_test programs; see alloc_hook.hpp.
#include "alloc_hook.hpp"

#include <cstdlib>

#if ALLOC_HOOK_AVAILABLE

// The C library's allocator under glibc's internal names. The definitions below take over malloc,
// calloc and free, so calling those by name here would run the hook again without end.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void __libc_free(void *);

namespace {

// Plain globals: the hook runs before and after main, and allocates nothing.
int fail_countdown;
bool failing_all;
long handed;
long live;
unsigned long long handed_bytes;
std::size_t last;
bool logging;
void *block_log[64];
int logged;
void *next_block;
const unsigned char *own_lo, *own_hi;
bool own_freed;

// A countdown of 2 passes one request, refuses the next as it reaches 0, and then stays off. While
// failing_all is set the countdown does not move.
bool refused() {
  if (failing_all) return true;
  return fail_countdown > 0 && --fail_countdown == 0;
}

void *counted(void *p, std::size_t n) {
  if (p == nullptr) return p;
  ++handed;
  ++live;
  handed_bytes += n;
  last = n;
  if (logging && n == 64 && logged < 64) block_log[logged++] = p;
  return p;
}

}  // namespace

extern "C" void *malloc(std::size_t n) {
  // Served once and ahead of refused(), so a pending countdown is not used up by it.
  if (next_block != nullptr) {
    void *p = next_block;
    next_block = nullptr;
    return p;
  }
  if (refused()) return nullptr;
  return counted(__libc_malloc(n), n);
}

// The compiler may turn malloc and memset into calloc: both count.
extern "C" void *calloc(std::size_t n, std::size_t size) {
  if (refused()) return nullptr;
  return counted(__libc_calloc(n, size), n * size);
}

extern "C" void free(void *p) {
  const auto *b = static_cast<const unsigned char *>(p);
  // Tested before live is lowered, because a block from hand_out was never added to it. With both
  // bounds null the range is empty and every pointer goes on to the C library.
  if (b != nullptr && b >= own_lo && b < own_hi) {
    own_freed = true;
    return;
  }
  if (p != nullptr) --live;
  __libc_free(p);
}

namespace alloc_hook {

void fail_nth(int n) { fail_countdown = n; }
int countdown() { return fail_countdown; }
void fail_all(bool on) { failing_all = on; }
long allocations() { return handed; }
long live_blocks() { return live; }
unsigned long long bytes_handed() { return handed_bytes; }
std::size_t last_size() { return last; }

void log_blocks(bool on) {
  if (on) logged = 0;
  logging = on;
}
std::span<void *const> logged_blocks() { return {block_log, static_cast<std::size_t>(logged)}; }

void hand_out(void *block) { next_block = block; }
void own_blocks(void *lo, void *hi) {
  own_lo = static_cast<const unsigned char *>(lo);
  own_hi = static_cast<const unsigned char *>(hi);
  own_freed = false;
}
bool own_block_freed() { return own_freed; }

// The totals run on across tests, so a test has to compare them before and after; own_freed is
// cleared by own_blocks instead.
void reset() {
  fail_countdown = 0;
  failing_all = false;
  logging = false;
  next_block = nullptr;
  own_lo = own_hi = nullptr;
}

}  // namespace alloc_hook

#endif
