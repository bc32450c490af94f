// The keywords every query method takes, read into the compiler's options:
// `namespaces`, a mapping of prefixes to namespace URIs (or None), and
// `strict`. Reading them is cheap when they are left at their defaults, so
// queries that do not use them pay nothing measurable.
#ifndef MORVAXEL_BINDING_QUERY_OPTIONS_H_
#define MORVAXEL_BINDING_QUERY_OPTIONS_H_

#include <pybind11/pybind11.h>

#include "xpath/compiler.h"

namespace morvaxel::binding {

// The options for `namespaces` (None, or any mapping whose items are str
// prefix and str URI) and `strict`. TypeError for another kind of mapping
// or item; ValueError for an empty prefix or one with a ':', which no name
// test could spell.
xpath::CompileOptions query_options(const pybind11::object& namespaces,
                                    bool strict);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_QUERY_OPTIONS_H_
