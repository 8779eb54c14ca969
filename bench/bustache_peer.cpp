// SPDX-License-Identifier: MIT
// The data model for bustache: a value is one of the kinds of our Data
// (object, string, list, true/false, lambda), and bustache reaches the
// alternative held through its impl_compatible trait.
#include "bustache_peer.hpp"

#include <bustache/format.hpp>
#include <bustache/model.hpp>
#include <bustache/render/string.hpp>

#include <functional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qorvbench {
namespace {

// Converts a JSON value once into a tree of variants that bustache can walk, and renders a
// template against it. The constructor copies the texts, converts the data and only then parses,
// because the parsed formats refer to the copied texts. render reuses those formats, while
// parseAndRender builds new ones from the same copies and shares only the converted data. When a
// counter is given, the root object gains a "count" lambda whose state carries over from one
// render to the next.
struct PeerValue;
using PeerObject = std::unordered_map<std::string, PeerValue>;
using PeerList = std::vector<PeerValue>;
using PeerLambda = std::function<std::string(const bustache::ast::view*)>;

struct PeerValue {
    std::variant<PeerObject, std::string, PeerList, bool, PeerLambda> value;
};

} // namespace
} // namespace qorvbench

template <> struct bustache::impl_compatible<qorvbench::PeerValue> {
    static value_ptr get_value_ptr(const qorvbench::PeerValue& self) {
        // Hands on the address of the alternative inside self, so it is good only while self lives
        // and keeps that alternative.
        return std::visit([](const auto& held) { return value_ptr(&held); }, self.value);
    }
};

namespace qorvbench {
namespace {

PeerValue toPeer(const Json::Value& value) {
    switch (value.type()) {
    case Json::objectValue: {
        PeerObject object;
        for (auto it = value.begin(); it != value.end(); ++it) {
            object.emplace(it.key().asString(), toPeer(*it));
        }
        return PeerValue{std::move(object)};
    }
    case Json::arrayValue: {
        PeerList list;
        for (const Json::Value& element : value) {
            list.push_back(toPeer(element));
        }
        return PeerValue{std::move(list)};
    }
    case Json::booleanValue: return PeerValue{value.asBool()};
    case Json::nullValue: return PeerValue{false};
    // Strings and numbers both end here as text: a JSON 0 becomes the string "0", not false.
    default: return PeerValue{value.asString()};
    }
}

using Formats = std::unordered_map<std::string, bustache::format>;

// The formats refer to the strings in `texts`, so that map must outlive the result.
Formats parsePartials(const std::map<std::string, std::string>& texts) {
    Formats formats;
    for (const auto& entry : texts) {
        formats.emplace(entry.first, bustache::format(entry.second));
    }
    return formats;
}

std::string renderWith(const bustache::format& format, const PeerValue& data, const Formats& partials) {
    std::string out;
    bustache::render_string(out, format, data, bustache::map_context<Formats>(partials), bustache::escape_html);
    return out;
}

} // namespace

// The constructor fills this by position, so the order of the fields matters. The formats start
// empty and are parsed once the texts have their final address here.
struct BustachePeer::Impl {
    std::string text;
    std::map<std::string, std::string> partialTexts;
    PeerValue data;
    bustache::format format;
    Formats partials;
};

BustachePeer::BustachePeer(const std::string& text, const Json::Value& data,
                           const std::map<std::string, std::string>& partials, std::shared_ptr<int> counter)
    : impl_(new Impl{text, partials, toPeer(data), {}, {}}) {
    // A format refers to its source text: parse the copies kept here.
    impl_->format = bustache::format(impl_->text);
    impl_->partials = parsePartials(impl_->partialTexts);
    if (counter) {
        auto* object = std::get_if<PeerObject>(&impl_->data.value);
        // A root that is not an object gets no lambda, and emplace leaves a "count" already in the
        // data as it is.
        if (object != nullptr) {
            object->emplace("count", PeerValue{PeerLambda([counter](const bustache::ast::view*) {
                                return std::to_string(++*counter);
                            })});
        }
    }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
BustachePeer::~BustachePeer() = default;

std::string BustachePeer::render() const {
    return renderWith(impl_->format, impl_->data, impl_->partials);
}

std::string BustachePeer::parseAndRender() const {
    const bustache::format format(impl_->text);
    return renderWith(format, impl_->data, parsePartials(impl_->partialTexts));
}

void BustachePeer::parse(const std::string& text) {
    const bustache::format format(text);
    (void)format;
}

} // namespace qorvbench
