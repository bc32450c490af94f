// Runs a function on a thread with a small stack, so that tests can show
// that deep queries are refused before they exhaust the stack rather than
// by crashing.
#ifndef MORVAXEL_TESTING_SMALL_STACK_H_
#define MORVAXEL_TESTING_SMALL_STACK_H_

#include <cstddef>
#include <functional>

namespace morvaxel::testing {

// The stack that the deepest accepted query must fit in: 256 KiB, scaled up
// under AddressSanitizer, whose redzones make every frame several times
// larger.
std::size_t small_stack_bytes();

// Calls `fn` on a new thread whose stack is `stack_bytes` long and waits for
// it. An exception thrown by `fn` is rethrown in the caller.
void run_on_small_stack(const std::function<void()>& fn,
                        std::size_t stack_bytes = small_stack_bytes());

// Runs fn on a thread whose stack is `bytes` of painted memory above a guard
// page and returns how many bytes of it the thread touched. An exception
// from fn is rethrown here.
std::size_t run_measuring_stack(const std::function<void()>& fn,
                                std::size_t bytes = small_stack_bytes());

}  // namespace morvaxel::testing

#endif  // MORVAXEL_TESTING_SMALL_STACK_H_
