// Whether a block may be handed to free().
#pragma once

namespace bitslab::heap {

// True when p lies inside the calling thread's stack, by the stack's real
// bounds.  A null p is not on the stack.
bool is_on_thread_stack(const void *p);

// True when p is neither in the calling thread's stack nor inside the static
// segments of a loaded object, that is when it can only have come from the
// heap.  A null p is not a heap block.
bool is_heap_block(const void *p);

}  // namespace bitslab::heap
