// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_WARNINGS_HPP
#define QORVMUSTACHE_TOOLS_WARNINGS_HPP

// The warnings of a render and of --check: what renders other than the
// template and the data seem to say. Each goes to standard error once per
// place (diagnostics.hpp); they change the output only under --strict.

#include <json/json.h>

#include <string>

#include "frontend.hpp"
#include "partial_tags.hpp"

namespace qorvtool {

// Why the partial tag `name` loads nothing, with how to fix it; empty when
// it loads a file (`load` is loads).
std::string partialWarning(QORV::detail::partial_load load, const std::string& name);

// The watcher of a render with `data`: it warns at each interpolation whose
// name is not in the data (suggesting a name in scope within two edits), at
// each partial tag that loads nothing, and at each partial tag whose file
// cannot be read. A missing section or inverted-section name is an optional
// block: no warning.
QORV::detail::render_watcher renderWarnings(const QORV::detail::data_names& data);

// Warns at each real number of the data document `document`, parsed from
// `text` (the file `name`), whose rendered text differs from the text
// written there, used or not.
void numberWarnings(const std::string& name, const std::string& text, const Json::Value& document);

} // namespace qorvtool

#endif
