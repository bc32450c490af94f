// Documents and Elements that travel between processes (pickle, copy,
// multiprocessing). A Document pickles as the text it was parsed from, and
// unpickling parses that text again; an Element pickles as its Document and
// node number, so handles pickled together share one re-parsed Document.
#ifndef MORVAXEL_BINDING_PICKLING_H_
#define MORVAXEL_BINDING_PICKLING_H_

#include <pybind11/pybind11.h>

#include "binding/document_handle.h"
#include "binding/element_handle.h"

namespace morvaxel::binding {

// Adds __reduce_ex__, __copy__ and __deepcopy__ to both classes and the
// module functions that unpickling calls.
void def_pickling(pybind11::module_& m, pybind11::class_<PyDocument>& document,
                  ElementClass& element);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_PICKLING_H_
