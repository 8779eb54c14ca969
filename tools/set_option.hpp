// SPDX-License-Identifier: MIT
// --set PATH=VALUE: a value from the command line, set in the data after the
// data files as a later document would be.
#ifndef QORVMUSTACHE_TOOLS_SET_OPTION_HPP
#define QORVMUSTACHE_TOOLS_SET_OPTION_HPP

#include <json/json.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qorvtool {

// One --set option.
struct Setting {
    std::string path;               // as written
    std::vector<std::string> names; // the path split at its dots
    Json::Value value;
};

// Reads "PATH=VALUE", split at the first '='. PATH is one or more names
// joined by dots; VALUE is the JSON value that it spells when it is one (a
// number, true, false, null, a quoted string, an array or an object) and
// otherwise the string VALUE itself. False, with `problem` for a usage
// error, without '=', with an empty name, or nested more than `maxDepth`
// levels deep with the objects of the path.
bool parseSetting(const std::string& argument, std::size_t maxDepth, Setting& out, std::string& problem);

// Appends to `documents` the document that sets `s` when they are merged in
// order: objects named by the path around the value, so that an object value
// merges member by member. False, with `problem`, when the path runs through
// a value of the merged documents that is neither an object nor null.
bool addSetting(std::vector<Json::Value>& documents, const Setting& s, std::string& problem);

} // namespace qorvtool

#endif
