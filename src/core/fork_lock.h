// Locks that a fork never copies while held. fork() copies only the calling
// thread, so a lock another thread held at that moment stays held in the
// child with no one left to release it, and the child's next use of it
// waits forever. A lock given to hold_across_fork is taken before every
// fork and released after it in both processes, so the child always starts
// with it free. Only for locks held briefly and never while allocating or
// waiting for another lock, since the forking thread waits for it.
#ifndef MORVAXEL_CORE_FORK_LOCK_H_
#define MORVAXEL_CORE_FORK_LOCK_H_

#include <pthread.h>

#include <mutex>

namespace morvaxel {

// Registers the fork handlers for `Lock`; call once per lock. Returns
// pthread_atfork's result (0, or ENOMEM when it could not register).
template <std::mutex& Lock>
int hold_across_fork() noexcept {
  return pthread_atfork([] { Lock.lock(); }, [] { Lock.unlock(); },
                        [] { Lock.unlock(); });
}

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_FORK_LOCK_H_
