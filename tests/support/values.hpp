// SPDX-License-Identifier: MIT
// Template values written as expressions: object({{"name", text("x")}}),
// list({yes, no}), partial("{{v}}"), returns("{{v}}").
#ifndef QORV_TESTS_SUPPORT_VALUES_HPP
#define QORV_TESTS_SUPPORT_VALUES_HPP

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "qorvmustache/data.hpp"

namespace qorvtest {

using Data = Mustache::Data<std::string>;

// An object with `members`; a name given twice keeps its first value, as set() does.
inline Data object(std::initializer_list<std::pair<std::string, Data>> members) {
    Data result(Data::Type::Object);
    for (const auto& member : members) {
        result.set(member.first, member.second);
    }
    return result;
}

inline Data list(std::initializer_list<Data> elements) {
    Data result(Data::Type::List);
    for (const Data& element : elements) {
        result.pushBack(element);
    }
    return result;
}

inline Data text(std::string value) {
    return Data(std::move(value));
}

// A partial whose every call returns `body`.
inline Data partial(std::string body) {
    return Data(Data::PartialType([body] { return body; }));
}

inline Data lambda(std::function<Data(const std::string&)> function) {
    return Data(Data::LambdaType(std::move(function)));
}

// A lambda that returns the text `body` whatever it is given.
inline Data returns(std::string body) {
    return lambda([body](const std::string&) { return Data(body); });
}

const Data yes(Data::Type::True);
const Data no(Data::Type::False);

} // namespace qorvtest

#endif
