// `evaluate`: the value of an expression as a Python object. A number is a
// float, a string a str, a boolean a bool and a node-set a list of new
// Element handles, made as query results are. The expression is compiled and
// evaluated without the interpreter lock when the document is large.
#ifndef MORVAXEL_BINDING_EXPRESSION_VALUE_H_
#define MORVAXEL_BINDING_EXPRESSION_VALUE_H_

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <string>

#include "binding/element_handle.h"
#include "core/document.h"
#include "xpath/compiler.h"

namespace morvaxel::binding {

// What evaluate returns, typed for the signature help() shows.
using ExpressionValue =
    pybind11::typing::Union<pybind11::float_, pybind11::str, pybind11::bool_,
                            pybind11::typing::List<PyElement>>;

// The value of expression `text` with node `context` of `document` (owned by
// Python object `owner`) as the context node, compiled with `options`
// (prefixed names, strict reading). ValueError when the expression nests too
// deeply or `options` refuses it; UnicodeDecodeError for a string that is not
// UTF-8.
ExpressionValue evaluate_expression(const pybind11::object& owner,
                                    const Document& document, NodeId context,
                                    const std::string& text,
                                    const xpath::CompileOptions& options);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_EXPRESSION_VALUE_H_
