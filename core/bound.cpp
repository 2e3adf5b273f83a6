// The check in force on each thread, and the walk whose images were checked.
#include "core/bound.hpp"

namespace bitslab::bound {

__thread Check *active_check __attribute__((tls_model("initial-exec")));
__thread const CheckedWalk *checked_walk __attribute__((tls_model("initial-exec")));

}  // namespace bitslab::bound
