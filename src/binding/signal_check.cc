// The signal check: a clock read on every poll, the interpreter only when
// the last visit is 20 ms old, so Ctrl-C lands well within 100 ms and the
// lock is taken at most 50 times a second.
#include "binding/signal_check.h"

#include <pybind11/pybind11.h>

namespace morvaxel::binding {

namespace {
constexpr std::chrono::milliseconds kCheckEvery{20};
}  // namespace

void SignalCheck::check(void* self) {
  auto& me = *static_cast<SignalCheck*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (now < me.next_) return;
  me.next_ = now + kCheckEvery;
  // Ensure works whether or not this thread holds the lock already.
  const PyGILState_STATE state = PyGILState_Ensure();
  if (PyErr_CheckSignals() == 0) {
    PyGILState_Release(state);
    return;
  }
  pybind11::error_already_set raised;  // takes the pending exception
  PyGILState_Release(state);
  throw raised;
}

}  // namespace morvaxel::binding
