// The signal check: a clock read on every poll, the interpreter only when
// the last visit (or the start of the work) is 20 ms old, so Ctrl-C lands
// well within 100 ms and the lock is taken at most 50 times a second.
//
// CPython runs signal handlers in the main thread only; in any other thread
// PyErr_CheckSignals returns at once. The first visit therefore also asks
// whether this is the main thread, and elsewhere the work stops asking, so a
// worker thread's long parse does not wait for the lock (up to a whole switch
// interval when another thread is running Python code) for nothing.
#include "binding/signal_check.h"

#include <pybind11/pybind11.h>

namespace morvaxel::binding {
namespace {

constexpr std::chrono::milliseconds kCheckEvery{20};

// Whether this is the thread that runs signal handlers. Called with the lock
// held. Asking runs Python code, where a handler may run and raise; that
// exception passes on as error_already_set, as PyErr_CheckSignals's would.
bool on_main_thread() {
  const pybind11::object main =
      pybind11::module_::import("threading").attr("main_thread")();
  return main.attr("ident").cast<unsigned long>() ==
         PyThread_get_thread_ident();
}

}  // namespace

SignalCheck::SignalCheck()
    : interrupt_{&check, this},
      next_(std::chrono::steady_clock::now() + kCheckEvery) {}

void SignalCheck::check(void* self) {
  auto& me = *static_cast<SignalCheck*>(self);
  if (me.off_main_thread_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < me.next_) return;
  me.next_ = now + kCheckEvery;
  // Ensure works whether or not this thread holds the lock already.
  const PyGILState_STATE state = PyGILState_Ensure();
  try {
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
    if (!me.thread_known_) {
      me.off_main_thread_ = !on_main_thread();
      me.thread_known_ = true;
    }
  } catch (...) {
    PyGILState_Release(state);
    throw;
  }
  PyGILState_Release(state);
}

}  // namespace morvaxel::binding
