// Ctrl-C during long native work. The core polls an Interrupt every few
// thousand nodes or about a megabyte (core/interrupt.h); the one made here
// asks the interpreter whether a signal arrived and, when a handler raised
// (KeyboardInterrupt for Ctrl-C), abandons the work with that exception.
// The work may run without the interpreter lock, so each check takes the lock
// for a moment; to keep that cheap while other threads hold the lock, the
// interpreter is asked at most every few milliseconds.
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
  SignalCheck() : interrupt_{&check, this} {}
  SignalCheck(const SignalCheck&) = delete;
  SignalCheck& operator=(const SignalCheck&) = delete;

  const Interrupt* interrupt() const { return &interrupt_; }

 private:
  static void check(void* self);

  Interrupt interrupt_;
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_SIGNAL_CHECK_H_
