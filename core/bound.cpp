// The check in force on each thread.
#include "core/bound.hpp"

namespace bitslab::bound {

namespace {
__thread Check *active_check __attribute__((tls_model("initial-exec")));
}  // namespace

Check *current_check() { return active_check; }
void set_check(Check *k) { active_check = k; }

}  // namespace bitslab::bound
