// The engine's value is converted after the lock is taken back, each kind by
// the same routes the other query methods use (PendingHandles, to_str).
#include "binding/expression_value.h"

#include <variant>

#include "binding/element_handle.h"
#include "binding/signal_check.h"
#include "binding/text_codec.h"
#include "binding/without_gil.h"
#include "xpath/compiler.h"
#include "xpath/engine.h"

namespace morvaxel::binding {

namespace py = pybind11;

// Compiles and evaluates in one pass without the lock, then builds the Python value with it held.
// Exceptions from either stage pass to the caller.
ExpressionValue evaluate_expression(const py::object& owner,
                                    const Document& document, NodeId context,
                                    const std::string& text,
                                    const xpath::CompileOptions& options) {
  SignalCheck signals;
  // Declared outside the lambda so that the laid out handles survive until publish; if anything
  // throws before then, its destructor gives them back.
  PendingHandles handles;
  const xpath::XPathValue value = without_gil(document_bytes(document), [&] {
    const xpath::ExprPtr expr = xpath::compile_value_expression(text, options);
    xpath::QueryContext run(document);
    run.set_interrupt(signals.interrupt());
    xpath::XPathValue v = xpath::evaluate_value(run, context, *expr);
    // Only a node set needs handles; the other kinds are converted whole below.
    if (const auto* nodes = std::get_if<xpath::NodeSet>(&v)) {
      handles.lay_out(owner, &document, *nodes, signals.interrupt());
    }
    return v;
  });
  py::object result;
  if (const auto* nodes = std::get_if<xpath::NodeSet>(&value)) {
    // Must get the same owner, document and ids as lay_out did.
    result = handles.publish(owner, &document, *nodes);
  } else if (const auto* string = std::get_if<std::string>(&value)) {
    result = to_str(*string);
  } else if (const auto* number = std::get_if<double>(&value)) {
    result = py::float_(*number);
  } else {
    // Boolean is the one kind left.
    result = py::bool_(std::get<bool>(value));
  }
  return py::reinterpret_steal<ExpressionValue>(result.release());
}

}  // namespace morvaxel::binding
