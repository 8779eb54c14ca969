// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_DATA_INPUT_HPP
#define QORVMUSTACHE_TOOLS_DATA_INPUT_HPP

// Reading the program's JSON data arguments.

#include <json/json.h>

#include <string>
#include <vector>

namespace qorvtool {

// Reads and parses every data argument in order into `documents`; "-" is
// standard input. False, after a message on standard error, when one cannot
// be read or is not valid JSON (or nests deeper than the library accepts).
// Warns at each real number whose rendered text differs from its text.
bool readDocuments(const std::vector<std::string>& paths, std::vector<Json::Value>& documents);

} // namespace qorvtool

#endif
