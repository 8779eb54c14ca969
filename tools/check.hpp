// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_CHECK_HPP
#define QORVMUSTACHE_TOOLS_CHECK_HPP

// qorvmustache --check: the template and the partial files that a render
// would load, parsed without rendering.

#include <json/json.h>

#include <string>
#include <vector>

namespace qorvtool {

// Reports on standard error the first parse error of the template and of
// each partial file that rendering it with `documents` would load, and as
// warnings the partial tags that load nothing and the partial files that
// cannot be read. `withData` (data were given): then also renders once,
// writing nothing, with the render's warnings and error. Returns the exit
// status: failed for an error, or with `strict` for a warning (also one
// about the data, given before).
int check(const std::string& templatePath, std::vector<Json::Value>& documents, bool withData, bool strict);

} // namespace qorvtool

#endif
