// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_DATA_INPUT_HPP
#define QORVMUSTACHE_TOOLS_DATA_INPUT_HPP

// Reading the program's data arguments (JSON, and YAML files), and the
// values of --set.

#include <json/json.h>

#include <cstddef>
#include <string>
#include <vector>

#include "set_option.hpp"

namespace qorvtool {

// Reads and parses every data argument in order into `documents`; "-" is
// standard input, which is JSON; a name ending in .yaml or .yml is a YAML
// stream, each of whose documents is added. False, after a message on
// standard error, when one cannot be read, is not valid JSON or YAML (or
// nests deeper than the library accepts), or is YAML in a program built
// without it.
// Warns at each real number whose rendered text differs from its text.
bool readDocuments(const std::vector<std::string>& paths, std::vector<Json::Value>& documents);

// Deepest nesting of arrays and objects that the program accepts in data on
// this thread: the library's bound where the stack allows it (512).
std::size_t dataDepthLimit();

// Adds the document of each --set after `documents`, in order. False, after
// a message on standard error, for a path through a value that is not an
// object.
bool addSettings(const std::vector<Setting>& settings, std::vector<Json::Value>& documents);

} // namespace qorvtool

#endif
