// Ctrl-C during long native work. The core polls an Interrupt every few
// thousand nodes or about a megabyte (core/interrupt.h); the one made here
// asks the interpreter whether a signal arrived and, when a handler raised
// (KeyboardInterrupt for Ctrl-C), abandons the work with that exception.
// The work may run without the interpreter lock, so each check takes the lock
// for a moment, which is a moment two threads working at once must share; to
// keep that cheap, the interpreter is first asked only once the work has run
// for a few milliseconds (shorter work never takes the lock back midway) and
// at most every few milliseconds after that, and never again once it turns
// out that the work runs off the main thread, where no handler can run.
#ifndef MORVAXEL_BINDING_SIGNAL_CHECK_H_
#define MORVAXEL_BINDING_SIGNAL_CHECK_H_

#include <chrono>

#include "core/interrupt.h"

namespace morvaxel::binding {

// One per native operation, made with the interpreter lock held and living
// as long as the work. The check throws pybind11::error_already_set holding
// the exception a signal handler raised, a C++ exception that passes through
// the native work and any released lock.
class SignalCheck {
 public:
  SignalCheck();
  SignalCheck(const SignalCheck&) = delete;
  SignalCheck& operator=(const SignalCheck&) = delete;

  const Interrupt* interrupt() const { return &interrupt_; }

 private:
  static void check(void* self);

  Interrupt interrupt_;
  std::chrono::steady_clock::time_point next_;
  bool thread_known_ = false;  // whether off_main_thread_ has been found
  bool off_main_thread_ = false;
};

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_SIGNAL_CHECK_H_
