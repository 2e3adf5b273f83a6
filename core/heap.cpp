// Telling the calling thread's stack and the loaded objects' static storage
// from heap memory.
//
// The stack test uses the thread's real stack bounds (pthread_getattr_np),
// not a comparison with one local's address, so it gives the same answer
// from any thread and for blocks that malloc took from mmap.  Asking the
// bounds is costly for the main thread (glibc reads /proc/self/maps), so each
// thread keeps the answer: a thread's stack does not move while it runs.
#include "core/heap.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <cstdint>

namespace {

using uaddr = std::uintptr_t;

struct stack_bounds {
  uaddr lo;  // lowest address of the stack
  uaddr hi;  // one past its highest address
};

// Initial-exec keeps the access a plain thread-pointer offset: no call into
// the dynamic loader, and so no dependency beyond libc.
__thread stack_bounds cached_stack __attribute__((tls_model("initial-exec")));

// The calling thread's stack, or {0, 0} when the bounds cannot be had.
stack_bounds thread_stack() {
  stack_bounds b = cached_stack;
  if (b.hi != 0) return b;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {0, 0};
  void *addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size != 0) {
    b.lo = reinterpret_cast<uaddr>(addr);
    b.hi = b.lo + size;
  }
  pthread_attr_destroy(&attr);
  cached_stack = b;
  return b;
}

// True when p lies in a loaded segment (code, data or bss) of the program or
// of one of its shared objects.
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 35)
// The loader's own lookup: lock-free, and a search over the objects sorted
// by address rather than a walk over every segment of every object under
// the loader's lock.  It answers for the whole span an object is mapped in,
// which holds its segments and the reserved gaps between them: no heap block
// lies there either.
bool is_in_static_segment(const void *p) {
  struct dl_find_object found;
  return _dl_find_object(const_cast<void *>(p), &found) == 0;
}
#else
struct segment_query {
  uaddr addr;
  bool found;
};

int search_segments(struct dl_phdr_info *info, size_t, void *data) {
  auto *q = static_cast<segment_query *>(data);
  for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
    const auto &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uaddr lo = info->dlpi_addr + ph.p_vaddr;
    if (q->addr - lo < ph.p_memsz) {
      q->found = true;
      return 1;
    }
  }
  return 0;
}

bool is_in_static_segment(const void *p) {
  segment_query q{reinterpret_cast<uaddr>(p), false};
  dl_iterate_phdr(search_segments, &q);
  return q.found;
}
#endif

}  // namespace

namespace bitslab::heap {

bool is_on_thread_stack(const void *p) {
  if (p == nullptr) return false;
  stack_bounds b = thread_stack();
  uaddr a = reinterpret_cast<uaddr>(p);
  if (b.hi != 0) return a - b.lo < b.hi - b.lo;
  // Without known bounds, fall back to the side of this frame: the stack
  // grows downwards on every target of the library, so the running call
  // chain lies above a local of this frame.
  volatile char here = 0;
  return a >= reinterpret_cast<uaddr>(&here);
}

bool is_heap_block(const void *p) { return p != nullptr && !is_on_thread_stack(p) && !is_in_static_segment(p); }

}  // namespace bitslab::heap
