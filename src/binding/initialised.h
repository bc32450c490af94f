// Python can make an instance of a bound class without running its
// constructor (`Document.__new__(Document)`, or copy and pickle machinery
// doing the same). pybind11 would then hand the instance's methods freshly
// allocated, unconstructed storage as `self`. The casters of Document,
// Element and XPath refuse such an instance with TypeError instead; each
// header that defines one of those classes declares its caster with
// MORVAXEL_REFUSE_UNINITIALISED right after the class, so that every use
// sees it.
#ifndef MORVAXEL_BINDING_INITIALISED_H_
#define MORVAXEL_BINDING_INITIALISED_H_

#include <pybind11/pybind11.h>

namespace morvaxel::binding {

// Throws pybind11::type_error ("uninitialised NAME") when `src` is an
// instance of the bound type `info` whose constructor never ran; does
// nothing for an initialised instance or anything else.
void refuse_uninitialised(pybind11::handle src,
                          const pybind11::detail::type_info* info);

// The standard caster of a bound class, checking first.
template <typename T>
class InitialisedCaster : public pybind11::detail::type_caster_base<T> {
 public:
  bool load(pybind11::handle src, bool convert) {
    refuse_uninitialised(src, this->typeinfo);
    return pybind11::detail::type_caster_base<T>::load(src, convert);
  }
};

}  // namespace morvaxel::binding

#define MORVAXEL_REFUSE_UNINITIALISED(T) \
  template <>                            \
  class pybind11::detail::type_caster<T> \
      : public morvaxel::binding::InitialisedCaster<T> {}

#endif  // MORVAXEL_BINDING_INITIALISED_H_
