// SPDX-License-Identifier: MIT
// YAML data files for the program: a YAML 1.2 stream read as the JSON values
// that the same data written as JSON give, typed by the core schema.
#ifndef QORVMUSTACHE_TOOLS_YAML_DATA_HPP
#define QORVMUSTACHE_TOOLS_YAML_DATA_HPP

#include <json/json.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qorvtool {

// Where a data text breaks a rule: the byte offset of the place in the text,
// and what is wrong there.
struct DataError {
    std::size_t offset = 0;
    std::string message;
};

// True when the program was built with a YAML library.
bool yamlSupported();

// True for the names that are read as YAML: those ending in .yaml or .yml.
bool isYamlName(const std::string& path);

// Values that aliases may add to one file, unless the file has more bytes:
// then as many as it has bytes. An alias that would pass this is an error,
// so an alias bomb costs little memory.
constexpr std::size_t yamlAliasValues = 100000;

// Reads the YAML stream `text` and appends its documents to `documents`, in
// order: a mapping becomes an object, a sequence an array, a plain scalar a
// null, boolean, number or string as the core schema types it, and any other
// scalar a string. Arrays and objects nest at most `maxDepth` deep. False,
// with `error` set at the first problem, for text that is not UTF-8, holds a
// control character, or breaks the YAML grammar, for a duplicate or
// non-scalar key, a merge key, an unknown anchor, a tag outside the core
// schema, a number JSON cannot hold, and aliases past the bound above.
// Iterative: the stack it takes does not grow with the nesting. Throws
// std::bad_alloc.
bool readYaml(const std::string& text, std::size_t maxDepth, std::vector<Json::Value>& documents, DataError& error);

} // namespace qorvtool

#endif
