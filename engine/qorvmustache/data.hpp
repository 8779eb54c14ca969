// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_DATA_HPP
#define QORVMUSTACHE_DATA_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qorvmustache/export.hpp"

namespace Mustache {

template <typename StringType> class Mustache;

/// A template value: an object, a string, a list, true, false, a partial or a
/// lambda.
///
/// A value owns its payload on the heap through exactly one pointer, the one
/// that belongs to its kind. Copying is deep; moving hands the payload over and
/// leaves the source `Invalid`. Member values of an `Object` keep their
/// addresses while further members are added, so a renderer may hold pointers
/// to them while partials are registered into the same object.
template <typename StringType> class Data {
public:
    /// The kind of a value. The numeric values are fixed.
    enum Type : std::uint32_t {
        Object = 0,
        String = 1,
        List = 2,
        True = 3,
        False = 4,
        Partial = 5,
        Lambda = 6,
        Invalid = 7, ///< the state a value is left in after a move
    };

    using ObjectType = std::unordered_map<StringType, Data>;
    using ListType = std::vector<Data>;
    using PartialType = std::function<StringType()>;
    using LambdaType = std::function<Data(const StringType&)>;

    /// A value of kind `type`: an empty map, string or list for `Object`,
    /// `String` and `List`; an empty function for `Partial` and `Lambda`
    /// (calling it throws std::bad_function_call); no payload otherwise.
    QORV_EXPORT Data(Type type);
    /// A `String` holding a copy of `string`.
    QORV_EXPORT Data(const StringType& string);
    /// A `String` that takes the text of `string` over (it is left valid but
    /// unspecified, as a moved-from string is).
    QORV_EXPORT Data(StringType&& string);
    /// A `String` holding a copy of the null-terminated `string`.
    QORV_EXPORT Data(const typename StringType::value_type* string);
    /// Refused at compile time: 0 and nullptr would be taken for a null
    /// C string, whose use is undefined. Data("") makes an empty `String`.
    Data(std::nullptr_t) = delete;
    Data(int) = delete;
    /// A `Partial` holding a copy of `partial`.
    QORV_EXPORT Data(const PartialType& partial);
    /// A `Lambda` holding a copy of `lambda`.
    QORV_EXPORT Data(const LambdaType& lambda);
    /// A deep copy; `other` is unchanged.
    QORV_EXPORT Data(const Data& other);
    /// Takes the payload of `other` over and leaves it `Invalid`.
    QORV_EXPORT Data(Data&& other) noexcept;
    /// Deep copy assignment (strong guarantee).
    QORV_EXPORT Data& operator=(const Data& other);
    /// Takes the payload of `other` over and leaves it `Invalid`.
    QORV_EXPORT Data& operator=(Data&& other) noexcept;
    QORV_EXPORT ~Data();

    /// The kind of the value.
    QORV_EXPORT Type getType() const { return type_; }

    /// The member `name` of an `Object`, or null when it has none or this is
    /// not an `Object`. Never adds a member.
    QORV_EXPORT const Data* get(const StringType& name) const;

    /// The text of a `String`. Precondition: getType() == String.
    QORV_EXPORT const StringType& getString() const { return *string_; }
    /// The elements of a `List`. Precondition: getType() == List.
    QORV_EXPORT const ListType& getList() const { return *list_; }
    /// The function of a `Partial`. Precondition: getType() == Partial.
    QORV_EXPORT const PartialType& getPartial() const { return *partial_; }
    /// The function of a `Lambda`. Precondition: getType() == Lambda.
    QORV_EXPORT const LambdaType& getLambda() const { return *lambda_; }

    /// Adds a copy of `value` as member `name` of an `Object` unless a member
    /// of that name exists already (then nothing changes). Does nothing on a
    /// value of another kind.
    QORV_EXPORT void set(const StringType& name, const Data& value);
    /// As above, but moves `value` in (it is left `Invalid`) when the member
    /// is added; when a member of that name exists, `value` is unchanged.
    QORV_EXPORT void set(const StringType& name, Data&& value);
    /// As above, and moves `name` in as well when the member is added; when
    /// a member of that name exists, `name` and `value` are unchanged.
    QORV_EXPORT void set(StringType&& name, Data&& value);
    /// Makes room for `count` members of an `Object` or elements of a `List`,
    /// so that adding that many allocates no further room for them; does
    /// nothing on a value of another kind. What the value holds is unchanged.
    QORV_EXPORT void reserve(std::size_t count);
    /// Appends a copy of `value` to a `List`; does nothing on other kinds.
    QORV_EXPORT void pushBack(const Data& value);
    /// Appends `value` to a `List`, moving it in (it is left `Invalid`); does
    /// nothing, and leaves `value` unchanged, on other kinds.
    QORV_EXPORT void pushBack(Data&& value);

private:
    // The renderer looks names up in place, without building strings.
    friend class Mustache<StringType>;

    // Declared in this order so that destruction frees lambda, partial, list,
    // string and object, in that order.
    Type type_;
    std::unique_ptr<ObjectType> object_;
    std::unique_ptr<StringType> string_;
    std::unique_ptr<ListType> list_;
    std::unique_ptr<PartialType> partial_;
    std::unique_ptr<LambdaType> lambda_;

public:
    /// The names of the members of an `Object`, sorted bytewise; empty for a
    /// value of another kind. For callers that suggest a name in scope.
    QORV_EXPORT QORV_COLD std::vector<StringType> memberNames() const;
};

namespace detail {

// Objects reserved for at most this many members hold them without a bucket
// array (see Data::reserve).
inline constexpr std::size_t bucketFreeMembers = 8;

// Puts the usual load factor back on a table that Data::reserve let hold its
// members without a bucket array, before it takes more than it was reserved
// for: a table that keeps growing hashes into buckets again.
template <typename Table> void beforeAddingMember(Table& table) {
    if (table.size() >= bucketFreeMembers && table.max_load_factor() > 1.0f) {
        table.max_load_factor(1.0f);
    }
}

} // namespace detail

template <typename StringType> Data<StringType>::Data(Type type) : type_(type) {
    switch (type) {
    case Object: object_.reset(new ObjectType()); break;
    case String: string_.reset(new StringType()); break;
    case List: list_.reset(new ListType()); break;
    case Partial: partial_.reset(new PartialType()); break;
    case Lambda: lambda_.reset(new LambdaType()); break;
    default: break;
    }
}

template <typename StringType>
Data<StringType>::Data(const StringType& string) : type_(String), string_(new StringType(string)) {}

template <typename StringType>
Data<StringType>::Data(StringType&& string) : type_(String), string_(new StringType(std::move(string))) {}

template <typename StringType>
Data<StringType>::Data(const typename StringType::value_type* string)
    : type_(String), string_(new StringType(string)) {}

template <typename StringType>
Data<StringType>::Data(const PartialType& partial) : type_(Partial), partial_(new PartialType(partial)) {}

template <typename StringType>
Data<StringType>::Data(const LambdaType& lambda) : type_(Lambda), lambda_(new LambdaType(lambda)) {}

template <typename StringType> Data<StringType>::Data(const Data& other) : type_(other.type_) {
    if (other.object_) {
        object_.reset(new ObjectType(*other.object_));
    } else if (other.string_) {
        string_.reset(new StringType(*other.string_));
    } else if (other.list_) {
        list_.reset(new ListType(*other.list_));
    } else if (other.partial_) {
        partial_.reset(new PartialType(*other.partial_));
    } else if (other.lambda_) {
        lambda_.reset(new LambdaType(*other.lambda_));
    }
}

template <typename StringType>
Data<StringType>::Data(Data&& other) noexcept
    : type_(other.type_), object_(std::move(other.object_)), string_(std::move(other.string_)),
      list_(std::move(other.list_)), partial_(std::move(other.partial_)), lambda_(std::move(other.lambda_)) {
    other.type_ = Invalid;
}

template <typename StringType> Data<StringType>& Data<StringType>::operator=(const Data& other) {
    if (this != &other) {
        Data copy(other);
        *this = std::move(copy);
    }
    return *this;
}

template <typename StringType> Data<StringType>& Data<StringType>::operator=(Data&& other) noexcept {
    if (this != &other) {
        // Take the payload out first: other may live inside this value's tree.
        Data taken(std::move(other));
        lambda_.reset();
        partial_.reset();
        list_.reset();
        string_.reset();
        object_.reset();
        type_ = taken.type_;
        object_ = std::move(taken.object_);
        string_ = std::move(taken.string_);
        list_ = std::move(taken.list_);
        partial_ = std::move(taken.partial_);
        lambda_ = std::move(taken.lambda_);
        taken.type_ = Invalid;
    }
    return *this;
}

template <typename StringType> Data<StringType>::~Data() = default;

// Inline so that the renderer's lookups inside the library need no call.
template <typename StringType> inline const Data<StringType>* Data<StringType>::get(const StringType& name) const {
    if (!object_) {
        return nullptr;
    }
    // A few members are compared directly: cheaper than hashing the name,
    // with the same answer since keys are unique.
    if (object_->size() <= 4) {
        for (const auto& member : *object_) {
            if (member.first == name) {
                return &member.second;
            }
        }
        return nullptr;
    }
    auto it = object_->find(name);
    return it == object_->end() ? nullptr : &it->second;
}

template <typename StringType> void Data<StringType>::set(const StringType& name, const Data& value) {
    if (type_ != Object) {
        return;
    }
    detail::beforeAddingMember(*object_);
    // try_emplace builds nothing when the name is present: the member stays.
    object_->try_emplace(name, value);
}

template <typename StringType> void Data<StringType>::set(const StringType& name, Data&& value) {
    if (type_ != Object) {
        return;
    }
    detail::beforeAddingMember(*object_);
    // try_emplace moves nothing when the name is present: value stays.
    object_->try_emplace(name, std::move(value));
}

template <typename StringType> void Data<StringType>::set(StringType&& name, Data&& value) {
    if (type_ != Object) {
        return;
    }
    detail::beforeAddingMember(*object_);
    // try_emplace moves neither when the name is present.
    object_->try_emplace(std::move(name), std::move(value));
}

template <typename StringType> void Data<StringType>::reserve(std::size_t count) {
    if (type_ == Object) {
        // A table without members holds them in its one built-in bucket
        // until they pass its load factor: for a few members, a factor that
        // high spares the bucket array, its allocation and its rehash. The
        // renderer compares so few names directly and never reads the
        // buckets; set() puts the usual factor back before the table grows
        // past them.
        if (count <= detail::bucketFreeMembers && object_->empty() && object_->bucket_count() == 1) {
            object_->max_load_factor(static_cast<float>(detail::bucketFreeMembers + 4));
        } else {
            object_->max_load_factor(1.0f);
            object_->reserve(count);
        }
    } else if (type_ == List) {
        list_->reserve(count);
    }
}

template <typename StringType> void Data<StringType>::pushBack(const Data& value) {
    if (type_ == List) {
        list_->push_back(value);
    }
}

template <typename StringType> void Data<StringType>::pushBack(Data&& value) {
    if (type_ == List) {
        list_->push_back(std::move(value));
    }
}

extern template class Data<std::string>;

} // namespace Mustache

#endif
