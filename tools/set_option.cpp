// SPDX-License-Identifier: MIT
#include "set_option.hpp"

#include "data_text.hpp"
#include "file_text.hpp"
#include "json_reader.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace qorvtool {

namespace {

// Levels of arrays and objects in `value`, without recursion.
std::size_t depthOf(const Json::Value& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json::Value*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->isArray() || node->isObject()) {
            deepest = std::max(deepest, depth);
            for (const Json::Value& child : *node) {
                pending.emplace_back(&child, depth + 1);
            }
        }
    }
    return deepest;
}

// True when `text` has a '/' outside strings: never JSON, though the strict
// reader skips some comments.
bool hasSlash(const std::string& text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (inString && text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            inString = !inString;
        } else if (!inString && text[i] == '/') {
            return true;
        }
    }
    return false;
}

// The value that `text` spells as JSON into `value`; false when it is not
// JSON. Throws when it nests deeper than `maxDepth`.
bool jsonValue(const std::string& text, std::size_t maxDepth, Json::Value& value) {
    if (hasSlash(text)) {
        return false;
    }
    std::string errors;
    return dataJsonReader(maxDepth)->parse(text.data(), text.data() + text.size(), &value, &errors);
}

// The first place in `argument` from `from` on where text breaks the rule
// for strings of data: anywhere in a plain string, or inside the strings of
// a JSON value (`json`), where an escaped control character stays valid.
QORV::detail::text_flaw textFlaw(const std::string& argument, std::size_t from, bool json) {
    if (!json) {
        return QORV::detail::find_text_flaw(argument, from, argument.size());
    }
    for (std::size_t i = from; i < argument.size(); ++i) {
        if (argument[i] != '"') {
            continue;
        }
        std::size_t end = i + 1;
        while (end < argument.size() && argument[end] != '"') {
            end += argument[end] == '\\' ? 2 : 1;
        }
        end = std::min(end, argument.size());
        const QORV::detail::text_flaw flaw = QORV::detail::find_text_flaw(argument, i + 1, end);
        if (flaw.message != nullptr) {
            return flaw;
        }
        i = end;
    }
    return {argument.size(), nullptr};
}

const char* kindName(Json::ValueType type) {
    switch (type) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return "a number";
    case Json::stringValue: return "a string";
    case Json::booleanValue: return "a boolean";
    case Json::arrayValue: return "an array";
    default: return "a value";
    }
}

} // namespace

bool parseSetting(const std::string& argument, std::size_t maxDepth, Setting& out, std::string& problem) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        problem = "--set takes PATH=VALUE, not '" + argument + "'";
        return false;
    }
    out = Setting{};
    out.path = argument.substr(0, equals);
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(out.path.find('.', start), out.path.size());
        out.names.push_back(out.path.substr(start, dot - start));
        if (out.names.back().empty()) {
            problem = "--set " + argument + ": the path '" + out.path + "' has an empty name";
            return false;
        }
        if (dot == out.path.size()) {
            break;
        }
        start = dot + 1;
    }
    const std::string text = argument.substr(equals + 1);
    bool tooDeep = out.names.size() > maxDepth;
    bool json = false;
    try {
        json = !tooDeep && jsonValue(text, maxDepth, out.value);
        if (!tooDeep && !json) {
            out.value = text;
        }
    } catch (const std::exception&) {
        tooDeep = true;
    }
    if (tooDeep || out.names.size() + depthOf(out.value) > maxDepth) {
        problem =
            "--set " + out.path + ": arrays and objects nested more than " + std::to_string(maxDepth) + " levels deep";
        return false;
    }
    QORV::detail::text_flaw flaw = QORV::detail::find_text_flaw(argument, 0, equals);
    if (flaw.message == nullptr) {
        flaw = textFlaw(argument, equals + 1, json);
    }
    if (flaw.message != nullptr) {
        problem = "--set " + QORV::detail::log_safe(out.path) + ": column " + std::to_string(flaw.position + 1) + ": " +
                  flaw.message;
        return false;
    }
    return true;
}

bool addSetting(std::vector<Json::Value>& documents, const Setting& s, std::string& problem) {
    // The type of the merged value at each prefix of the path (level 0 is
    // the root, which starts as an empty object): merging keeps an object
    // where both sides are objects and otherwise takes the later value.
    std::vector<Json::ValueType> merged(s.names.size(), Json::nullValue);
    merged[0] = Json::objectValue;
    for (const Json::Value& document : documents) {
        const Json::Value* source = &document;
        for (std::size_t level = 0; level < merged.size() && source != nullptr; ++level) {
            if (merged[level] == Json::objectValue && source->isObject()) {
                source = level + 1 < merged.size()
                             ? source->find(s.names[level].data(), s.names[level].data() + s.names[level].size())
                             : nullptr;
                continue;
            }
            // The source replaces the value here, and so also below.
            for (std::size_t below = level; below < merged.size(); ++below) {
                merged[below] = source == nullptr ? Json::nullValue : source->type();
                source = source != nullptr && source->isObject() && below + 1 < merged.size()
                             ? source->find(s.names[below].data(), s.names[below].data() + s.names[below].size())
                             : nullptr;
            }
            break;
        }
    }
    for (std::size_t level = 0; level < merged.size(); ++level) {
        if (merged[level] != Json::objectValue && merged[level] != Json::nullValue) {
            std::string holder = level == 0 ? "the data are" : "the data member ";
            for (std::size_t i = 0; i < level; ++i) {
                holder += (i == 0 ? "" : ".") + s.names[i];
            }
            problem = "--set " + s.path + ": " + holder + (level == 0 ? " " : " is ") + kindName(merged[level]) +
                      ", not an object";
            return false;
        }
    }
    Json::Value document(Json::objectValue);
    Json::Value* at = &document;
    for (std::size_t i = 0; i + 1 < s.names.size(); ++i) {
        at = &((*at)[s.names[i]] = Json::Value(Json::objectValue));
    }
    (*at)[s.names.back()] = s.value;
    documents.push_back(std::move(document));
    return true;
}

} // namespace qorvtool
