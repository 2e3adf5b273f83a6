// The stack-or-heap test the sparse bitmaps ask before they free anything.
#include <cstdlib>

#include <bitslab/sbmp.h>

#include "core/heap.hpp"

extern "C" {

// Kept out of line so that `here` lies in a frame of its own, below (or
// above) the caller's.
__attribute__((noinline)) int object_is_stack_going_down(uintptr_t addr) {
  volatile char here = 0;
  return addr > reinterpret_cast<uintptr_t>(&here) ? 1 : 0;
}

int object_is_not_on_stack(const void *p) {
  if (p == nullptr) return 0;
  return bitslab::heap::is_on_thread_stack(p) ? 0 : 1;
}

int object_is_on_stack(const void *p) { return object_is_not_on_stack(p) ? 0 : 1; }

// A value's own storage may lie in static storage or on the stack of another
// thread than the one deleting it; only a heap block goes back to free().
void sbmp_free_const(void *p) {
  if (bitslab::heap::is_heap_block(p)) std::free(p);
}

}  // extern "C"
