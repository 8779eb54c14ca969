// SPDX-License-Identifier: MIT
#include "json_reader.hpp"

namespace qorvtool {

std::unique_ptr<Json::CharReader> dataJsonReader(std::size_t maxDepth) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["strictRoot"] = false;
    // The reader counts the value inside the deepest accepted array as a
    // level of its own.
    builder["stackLimit"] = static_cast<Json::UInt>(maxDepth + 1);
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

} // namespace qorvtool
