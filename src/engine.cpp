// SPDX-License-Identifier: MIT
// The library's single copy of the engine for std::string (the values are in
// data.cpp): the headers declare these instantiations extern, so programs link
// them instead of making their own.
// The stream forms repeat the export attribute: clang does not carry it over
// from the member template's declaration to its explicit instantiations.
#include <sstream>
#include <string>

#include "qorvmustache/engine.hpp"

namespace Mustache {

template class Mustache<std::string>;
template std::string trim<std::string>(const std::string&);
template std::string escape<std::string>(const std::string&);
template QORV_EXPORT std::ostream& Mustache<std::string>::render<std::ostream>(const ::Mustache::Data<std::string>&,
                                                                               std::ostream&);
template QORV_EXPORT std::ostringstream&
Mustache<std::string>::render<std::ostringstream>(const ::Mustache::Data<std::string>&, std::ostringstream&);
template QORV_EXPORT std::stringstream&
Mustache<std::string>::render<std::stringstream>(const ::Mustache::Data<std::string>&, std::stringstream&);

} // namespace Mustache
