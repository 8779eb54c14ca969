// SPDX-License-Identifier: MIT
// The library's single copy of the template values for std::string: the
// header declares the instantiation extern, so programs link it instead of
// making their own. A unit of its own, so that the code of the values does
// not weigh on how the compiler inlines the engine's.
#include <string>

#include "qorvmustache/data.hpp"

namespace Mustache {

template class Data<std::string>;

} // namespace Mustache
