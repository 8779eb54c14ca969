// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_JSON_READER_HPP
#define QORVMUSTACHE_TOOLS_JSON_READER_HPP

// The JSON reader of the program's data, for data files and --set values.

#include <json/json.h>

#include <cstddef>
#include <memory>

namespace qorvtool {

// jsoncpp's strict reader, taking any JSON value as a document (the library
// merges a non-object by replacing what came before), for arrays and objects
// nested at most `maxDepth` deep; it throws past that.
std::unique_ptr<Json::CharReader> dataJsonReader(std::size_t maxDepth);

} // namespace qorvtool

#endif
