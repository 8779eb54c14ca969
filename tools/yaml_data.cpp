// SPDX-License-Identifier: MIT
// The YAML reader of the program: libyaml's event parser, with the values,
// anchors, limits and positions built here in one loop over the events.
#include "yaml_data.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#ifdef QORV_HAVE_LIBYAML
#include <yaml.h>

#include "data_text.hpp"
#endif

namespace qorvtool {

// Turns YAML text into jsoncpp values, one for each document that is not empty. readYaml first
// checks the raw bytes, since turning character marks into byte offsets relies on valid UTF-8, and
// then lets Reader pull events one at a time. Scalars, aliases and opening containers are placed
// in the tree through a stack of open containers; a closing event pops the stack and completes its
// anchor. A handler signals failure by setting problem_, which the loop reports at the byte offset
// of the event. Built without libyaml, the same entry points only refuse.
bool isYamlName(const std::string& path) {
    const auto endsWith = [&path](const std::string& suffix) {
        // The strict comparison of sizes asks for at least one byte before the suffix, so a path
        // that is just ".yml" does not match. Case matters.
        return path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith(".yaml") || endsWith(".yml");
}

#ifndef QORV_HAVE_LIBYAML

bool yamlSupported() {
    return false;
}

// Keeps the signature of the libyaml build, so callers compile either way; it fails at offset 0
// without touching the documents.
bool readYaml(const std::string&, std::size_t, std::vector<Json::Value>&, DataError& error) {
    error = {0, "This program was built without YAML support."};
    return false;
}

#else

namespace {

// The rule for text in data (data_text.hpp) over the whole YAML text: no
// raw control character but the tab and the line breaks that YAML's syntax
// is made of, and UTF-8 only. A double-quoted scalar writes others as
// escapes. (libyaml refuses DEL, C1 controls and non-characters itself.)
bool checkCharacters(const std::string& text, DataError& error) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = bytes + text.size();
    for (const unsigned char* p = bytes; p < end;) {
        const auto offset = static_cast<std::size_t>(p - bytes);
        if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') {
            // The message of the rule, for a comment's byte too.
            error = {offset, QORV::detail::find_text_flaw(text, offset, offset + 1).message};
            return false;
        }
        // A length of 0 marks bytes that form no UTF-8 sequence. Refusing them here lets
        // ByteOffsets take a character's length from its lead byte alone.
        const std::size_t length = QORV::detail::utf8_sequence_length(p, end);
        if (length == 0) {
            error = {offset, QORV::detail::find_text_flaw(text, offset, text.size()).message};
            return false;
        }
        p += length;
    }
    return true;
}

// libyaml counts its marks in characters, after a byte order mark; the
// program reports bytes. The text is valid UTF-8 by then, and marks mostly
// only move forward.
class ByteOffsets {
public:
    // Keeps a reference to the text, which must outlive the object. Character 0 lies at byte 3
    // after a byte order mark, otherwise at byte 0.
    explicit ByteOffsets(const std::string& text)
        : text_(text), start_(text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0), bytes_(start_) {}

    // Moves a cursor on from the last call, so rising marks cost one pass over the text in total.
    // In "é: x" character 1 is at byte 2, because the lead byte 0xC3 stands for two.
    std::size_t at(std::size_t characters) {
        // The cursor cannot step back, so a smaller index starts again from the first character.
        if (characters < characters_) {
            characters_ = 0;
            bytes_ = start_;
        }
        while (characters_ < characters && bytes_ < text_.size()) {
            const auto lead = static_cast<unsigned char>(text_[bytes_]);
            // The cursor stands on a lead byte before and after each step, so continuation bytes
            // are never examined.
            bytes_ += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            ++characters_;
        }
        return std::min(bytes_, text_.size());
    }

private:
    const std::string& text_;
    const std::size_t start_;
    std::size_t characters_ = 0;
    std::size_t bytes_;
};

// Owns the libyaml parser for one text. libyaml keeps the pointer to the bytes instead of copying
// them, so the text must live as long as this object.
class Parser {
public:
    explicit Parser(const std::string& text) {
        if (yaml_parser_initialize(&parser_) == 0) {
            throw std::bad_alloc();
        }
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    // A copy would free libyaml's buffers twice.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() { yaml_parser_delete(&parser_); }

    yaml_parser_t* get() { return &parser_; }

private:
    yaml_parser_t parser_{};
};

// Owns one event and the strings that libyaml allocated for it. The zeroed start makes deletion
// harmless even when no event was filled in.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { yaml_event_delete(&event_); }

    yaml_event_t* get() { return &event_; }
    const yaml_event_t& operator*() const { return event_; }

private:
    yaml_event_t event_{};
};

// libyaml expands the "!!" shorthand to this prefix, so tags are compared in their long form and
// shortened by tagName only for messages.
const std::string coreTag = "tag:yaml.org,2002:";

// The tag as written in the usual short form: "!!int" for the core schema's.
std::string tagName(const std::string& tag) {
    return tag.compare(0, coreTag.size(), coreTag) == 0 ? "!!" + tag.substr(coreTag.size()) : tag;
}

// False when nothing follows `from`, so a lone sign is no number.
bool allOf(const std::string& text, std::size_t from, bool (*digit)(char)) {
    return from < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), digit);
}

bool decimalDigit(char c) {
    return c >= '0' && c <= '9';
}
bool octalDigit(char c) {
    return c >= '0' && c <= '7';
}
bool hexDigit(char c) {
    return decimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty text counts as null, so "key:" with nothing after it gives a null member.
bool isNull(const std::string& text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// 1 true, 0 false, -1 not a boolean.
int booleanValue(const std::string& text) {
    if (text == "true" || text == "True" || text == "TRUE") {
        return 1;
    }
    // The conditional applies to the whole || chain, not just to its last comparison.
    return text == "false" || text == "False" || text == "FALSE" ? 0 : -1;
}

std::size_t signLength(const std::string& text) {
    return !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
}

// Leading zeros are accepted and do not mean octal: 0123 is 123.
bool isDecimalInteger(const std::string& text) {
    return allOf(text, signLength(text), decimalDigit);
}

// Takes no sign: "-0x1F" fails here and in isFloat too, so as a plain scalar without a tag it
// stays a string.
bool isOtherBaseInteger(const std::string& text) {
    return text.size() > 2 && text[0] == '0' &&
           ((text[1] == 'o' && allOf(text, 2, octalDigit)) || (text[1] == 'x' && allOf(text, 2, hexDigit)));
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool isFloat(const std::string& text) {
    std::size_t i = signLength(text);
    // Moves i past a run of digits and returns its length, so that 0 tells of a missing part.
    const auto digits = [&text, &i] {
        const std::size_t start = i;
        while (i < text.size() && decimalDigit(text[i])) {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) {
            return false;
        }
    } else {
        if (digits() == 0) {
            return false;
        }
        // Digits after the point are optional once some stood before it: "1." is a float, "." is
        // not.
        if (i < text.size() && text[i] == '.') {
            ++i;
            digits();
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        // A sign may be skipped, but digits must follow: "1e+5" passes, "1e" and "1e+" do not.
        i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1 : 0;
        if (digits() == 0) {
            return false;
        }
    }
    // Anything left over makes the text no number: "1.2.3" stops at its second point.
    return i == text.size();
}

bool isSpecialFloat(const std::string& text) {
    const std::string rest = text.substr(signLength(text));
    // Equal sizes mean that no sign was cut off, so "-.inf" is special but "-.nan" is not.
    return rest == ".inf" || rest == ".Inf" || rest == ".INF" ||
           (rest.size() == text.size() && (text == ".nan" || text == ".NaN" || text == ".NAN"));
}

// A number as JSON's reader gives it: an integer that fits 64 bits, signed
// where it can be; a larger one, and every other number, as a double.
bool numberValue(const std::string& text, bool asDouble, Json::Value& out, std::string& problem) {
    const std::string notANumber = "'" + text + "' is not a number.";
    if (!asDouble && isOtherBaseInteger(text)) {
        std::uint64_t value = 0;
        const unsigned base = text[1] == 'o' ? 8 : 16;
        for (std::size_t i = 2; i < text.size(); ++i) {
            const char c = text[i];
            // Setting bit 0x20 lowers a letter: 'F' becomes 'f', which gives 5 + 10 = 15, so
            // "0x1F" ends as 1 * 16 + 15 = 31.
            const unsigned digit = decimalDigit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
            // Tested before multiplying, since unsigned arithmetic would wrap silently. Unlike a
            // decimal integer, one in these bases does not fall back to a double.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
                problem = "'" + text + "' does not fit in 64 bits.";
                return false;
            }
            value = value * base + digit;
        }
        out = value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? Json::Value(Json::Int64(value))
                                                                               : Json::Value(Json::UInt64(value));
        return true;
    }
    if (!asDouble && isDecimalInteger(text)) {
        const bool negative = text[0] == '-';
        std::uint64_t value = 0;
        bool fits = true;
        for (std::size_t i = signLength(text); i < text.size() && fits; ++i) {
            const auto digit = unsigned(text[i] - '0');
            // Once this is false the product below may wrap, but the loop then ends and the value
            // is not used.
            fits = value <= (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
            value = value * 10 + digit;
        }
        // The magnitude 2^63 is one more than a signed 64-bit integer holds, so for it the minimum
        // is stored directly instead of negating a converted value.
        const std::uint64_t mostNegative = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
        if (fits && negative && value <= mostNegative) {
            out = value == mostNegative ? Json::Value(std::numeric_limits<Json::Int64>::min())
                                        : Json::Value(-Json::Int64(value));
            return true;
        }
        if (fits && !negative) {
            out = value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? Json::Value(Json::Int64(value))
                                                                                   : Json::Value(Json::UInt64(value));
            return true;
        }
    }
    // Integers beyond 64 bits arrive here too, and isFloat accepts bare digits:
    // 18446744073709551616 becomes a double. A hexadecimal or octal text tagged !!float is refused
    // here.
    if (!isFloat(text)) {
        problem = notANumber;
        return false;
    }
    // The program runs in the C locale, so strtod reads '.' as JSON does.
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // ERANGE covers both ends of the range: 1e400 overflows to a huge value and is refused, while
    // 1e-400 underflows towards zero and is kept.
    if (errno == ERANGE && (value > 1.0 || value < -1.0)) {
        problem = notANumber;
        return false;
    }
    out = value;
    return true;
}

// The message for .inf and .nan.
std::string unrepresentable(const std::string& text) {
    return "'" + text + "' is not a number that JSON data can hold; quote it to keep it as text.";
}

// The value of a scalar: typed by the core schema when it is plain and
// carries no tag, by its tag when it carries one of the core schema's, and
// otherwise a string.
bool scalarValue(const yaml_event_t& event, const std::string& text, Json::Value& out, std::string& problem) {
    const auto* tagText = reinterpret_cast<const char*>(event.data.scalar.tag);
    const std::string tag = tagText == nullptr ? std::string() : tagText;
    const bool plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    // A quoted or block scalar without a tag is text whatever it spells, so a quoted 12 stays a
    // string; the tag "!" asks the same for a plain one.
    if ((tag.empty() && !plain) || tag == "!" || tag == coreTag + "str") {
        out = text;
        return true;
    }
    // Sets the message and returns false, so that it can stand as the failing arm of the
    // conditionals below.
    const auto mismatch = [&] {
        problem = "'" + text + "' is not a value of " + tagName(tag) + ".";
        return false;
    };
    if (tag == coreTag + "null") {
        return isNull(text) ? (out = Json::Value(), true) : mismatch();
    }
    if (tag == coreTag + "bool") {
        const int value = booleanValue(text);
        return value >= 0 ? (out = value == 1, true) : mismatch();
    }
    if (tag == coreTag + "int" || tag == coreTag + "float") {
        // Checked before the number shapes, so that .inf and .nan get their own message rather
        // than a mismatch.
        if (isSpecialFloat(text)) {
            problem = unrepresentable(text);
            return false;
        }
        // With !!float the text 3 becomes a real; with !!int it stays an integer.
        const bool asDouble = tag == coreTag + "float";
        if (!isFloat(text) && !isOtherBaseInteger(text)) {
            return mismatch();
        }
        // Narrows !!int further: 1.5 passed the test above but is no integer.
        if (!asDouble && !isDecimalInteger(text) && !isOtherBaseInteger(text)) {
            return mismatch();
        }
        return numberValue(text, asDouble, out, problem);
    }
    if (!tag.empty()) {
        problem = "Tag '" + tagName(tag) + "' is not supported: JSON data have no such type.";
        return false;
    }
    // From here on the scalar is plain and has no tag. The first type whose spelling fits is
    // taken, and what fits none is a string.
    if (isNull(text)) {
        out = Json::Value();
        return true;
    }
    if (const int value = booleanValue(text); value >= 0) {
        // The comparison yields a bool; assigning the int itself would store a number.
        out = value == 1;
        return true;
    }
    if (isSpecialFloat(text)) {
        problem = unrepresentable(text);
        return false;
    }
    if (isDecimalInteger(text) || isOtherBaseInteger(text) || isFloat(text)) {
        return numberValue(text, false, out, problem);
    }
    out = text;
    return true;
}

// What an anchor names, for the aliases that follow it in its document.
struct Anchor {
    // Null for a scalar, whose value is kept in `scalar` instead. Valid only until the document
    // ends, when the anchors are cleared.
    const Json::Value* node = nullptr; // in the document being read
    Json::Value scalar;                // a scalar's value, kept for keys too
    std::string text;                  // a scalar's text, when used as a key
    bool isScalar = false;
    // False while the array or object is still open, which is how alias() refuses a node that
    // would contain itself.
    bool complete = false;
    std::size_t values = 1; // the node and everything in it
    std::size_t height = 0; // levels of arrays and objects
    unsigned long generation = 0;
};

// An open sequence or mapping.
struct Frame {
    // Points into the tree under root_. jsoncpp keeps elements and members in a std::map, so
    // adding siblings does not move them.
    Json::Value* node = nullptr;
    bool mapping = false;
    // True between a key and its value. place() clears it, which makes keys and values alternate.
    bool hasKey = false;
    std::string key;
    // Starts at 1 for the container itself, as height does for its own level: [1, [2, 3]] closes
    // with 5 values and a height of 2.
    std::size_t values = 1;
    std::size_t height = 1;
    std::string anchor;
    unsigned long generation = 0;
};

// Reads one text. The alias budget and the generation count run on across its documents, while
// root_ and the anchors start afresh with each.
class Reader {
public:
    Reader(const std::string& text, std::size_t maxDepth, std::vector<Json::Value>& documents)
        : text_(text), maxDepth_(maxDepth), aliasLimit_(std::max(yamlAliasValues, text.size())), documents_(documents),
          offsets_(text) {}

    // Stops at the first failure, when earlier documents of the text may already have been stored;
    // readYaml therefore passes it a vector of its own.
    bool run(DataError& error) {
        Parser yaml(text_);
        for (;;) {
            // A new event each round frees the strings of the previous one, so handlers must copy
            // what they keep.
            Event current;
            if (yaml_parser_parse(yaml.get(), current.get()) == 0) {
                return parseFailed(*yaml.get(), error);
            }
            const yaml_event_t& e = *current;
            problem_.clear();
            switch (e.type) {
            case YAML_STREAM_END_EVENT: return true;
            case YAML_DOCUMENT_START_EVENT:
                root_ = Json::Value();
                emptyDocument_ = false;
                anchors_.clear();
                break;
            case YAML_DOCUMENT_END_EVENT:
                if (!emptyDocument_) {
                    documents_.push_back(std::move(root_));
                }
                // Node pointers must not outlive the document, whose root may just have been moved
                // away.
                anchors_.clear();
                break;
            case YAML_SCALAR_EVENT: scalar(e); break;
            case YAML_ALIAS_EVENT: alias(e); break;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: open(e); break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: close(); break;
            default: break;
            }
            // Handlers return nothing, so each failing path in them has to set a message or the
            // loop would carry on.
            if (!problem_.empty()) {
                error = {offsets_.at(e.start_mark.index), problem_};
                return false;
            }
        }
    }

private:
    bool parseFailed(const yaml_parser_t& yaml, DataError& error) {
        // Thrown, as when the parser cannot be set up, so that lack of memory is not reported as
        // an error in the data.
        if (yaml.error == YAML_MEMORY_ERROR) {
            throw std::bad_alloc();
        }
        std::string message = yaml.problem == nullptr ? "invalid YAML" : yaml.problem;
        if (yaml.context != nullptr) {
            message += std::string(" ") + yaml.context;
        }
        // A reader error counts bytes itself.
        const std::size_t offset =
            yaml.error == YAML_READER_ERROR ? yaml.problem_offset : offsets_.at(yaml.problem_mark.index);
        error = {std::min(offset, text_.size()), message};
        return false;
    }

    // Where the next value goes: the key of an open mapping takes the text.
    bool wantsKey() const { return !stack_.empty() && stack_.back().mapping && !stack_.back().hasKey; }

    // Needs an open mapping on top, as wantsKey() checks. The key is only held here; the member is
    // created when place() receives its value.
    void setKey(std::string key) {
        Frame& top = stack_.back();
        // Without this test, place() would silently overwrite the earlier member.
        if (top.node->isMember(key)) {
            problem_ = "Duplicate key: '" + key + "'";
            return;
        }
        top.key = std::move(key);
        top.hasKey = true;
    }

    // Stores `value` as the root, the next element or the member under the
    // pending key, counting its values and levels in its parent.
    Json::Value& place(Json::Value&& value, std::size_t values, std::size_t height) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        Frame& top = stack_.back();
        top.values += values;
        // A container is one level taller than its tallest child; a scalar has height 0.
        top.height = std::max(top.height, height + 1);
        if (!top.mapping) {
            return top.node->append(std::move(value));
        }
        top.hasKey = false;
        Json::Value& slot = (*top.node)[top.key];
        slot = std::move(value);
        return slot;
    }

    static std::string anchorOf(const char* name) { return name == nullptr ? std::string() : name; }

    void scalar(const yaml_event_t& e) {
        std::string text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        const std::string name = anchorOf(reinterpret_cast<const char*>(e.data.scalar.anchor));
        Json::Value value;
        if (wantsKey()) {
            if (text == "<<" && e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
                problem_ = "Merge keys (<<) are not part of YAML 1.2: write the members, or quote the key for a "
                           "member named <<.";
                return;
            }
            // A key is its text, so 1, "1" and '1' name one member.
            value = text;
            setKey(text);
        } else {
            // A document with nothing in it (a "---" at the end of a file)
            // adds no null document that would replace the data before it.
            emptyDocument_ = stack_.empty() && text.empty() && name.empty() &&
                             e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && e.data.scalar.tag == nullptr;
            if (!scalarValue(e, text, value, problem_)) {
                return;
            }
            if (value.type() == Json::realValue && e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
                // Where a real is written, as jsoncpp's reader keeps it, so
                // that the program can tell when its text changes.
                value.setOffsetStart(static_cast<ptrdiff_t>(offsets_.at(e.start_mark.index)));
                value.setOffsetLimit(static_cast<ptrdiff_t>(offsets_.at(e.end_mark.index)));
            }
            // Places a copy, because an anchor on this scalar takes the value itself below.
            place(Json::Value(value), 1, 0);
        }
        if (!name.empty() && problem_.empty()) {
            Anchor& a = anchors_[name];
            // Drops whatever an earlier node of the same name left. A scalar is complete at once,
            // so aliases may follow immediately.
            a = Anchor{};
            a.scalar = std::move(value);
            a.text = std::move(text);
            a.isScalar = true;
            a.complete = true;
            a.generation = ++generation_;
        }
    }

    // Puts a full copy of the anchored value at the current place, or takes a scalar's text as the
    // key.
    void alias(const yaml_event_t& e) {
        const std::string name = anchorOf(reinterpret_cast<const char*>(e.data.alias.anchor));
        const auto found = anchors_.find(name);
        if (found == anchors_.end()) {
            problem_ = "Alias '*" + name + "' names no anchor before it in its document.";
            return;
        }
        const Anchor& a = found->second;
        // In &a [*a] the list is still being filled, and a copy would be partial.
        if (!a.complete) {
            problem_ = "Alias '*" + name + "' stands inside the node that it names.";
            return;
        }
        if (wantsKey()) {
            if (!a.isScalar) {
                problem_ = "A key must be a scalar: JSON object member names are strings.";
                return;
            }
            setKey(a.text);
            return;
        }
        // Adds the levels already open to those of the copy: two open containers and a height of 3
        // make 5, refused when maxDepth_ is 4.
        if (stack_.size() + a.height > maxDepth_) {
            problem_ = depthMessage();
            return;
        }
        // Bounds aliases of aliases, whose size multiplies at each step: ten aliases to a list of
        // ten aliases already give over a hundred values. The total spent never exceeds the limit,
        // so the subtraction cannot wrap.
        if (a.values > aliasLimit_ - aliasValues_) {
            problem_ = "Aliases expand to more than " + std::to_string(aliasLimit_) + " values.";
            return;
        }
        aliasValues_ += a.values;
        place(a.isScalar ? Json::Value(a.scalar) : Json::Value(*a.node), a.values, a.height);
    }

    std::string depthMessage() const {
        return "Arrays and objects nested more than " + std::to_string(maxDepth_) + " levels deep.";
    }

    void open(const yaml_event_t& e) {
        const bool mapping = e.type == YAML_MAPPING_START_EVENT;
        const auto* tagText =
            reinterpret_cast<const char*>(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
        const std::string tag = tagText == nullptr ? std::string() : tagText;
        if (wantsKey()) {
            problem_ = "A key must be a scalar: JSON object member names are strings.";
            return;
        }
        if (!tag.empty() && tag != "!" && tag != coreTag + (mapping ? "map" : "seq")) {
            problem_ = "Tag '" + tagName(tag) + "' is not supported on a " + (mapping ? "mapping." : "sequence.");
            return;
        }
        // Tested before the push, so the stack holds at most maxDepth_ containers; scalars inside
        // the deepest one are still accepted.
        if (stack_.size() == maxDepth_) {
            problem_ = depthMessage();
            return;
        }
        // Passes 0 values because the new frame counts the container itself and close() adds that
        // count to the parent; passing 1 would count it twice.
        Json::Value& node = place(Json::Value(mapping ? Json::objectValue : Json::arrayValue), 0, 0);
        Frame opened;
        opened.node = &node;
        opened.mapping = mapping;
        stack_.push_back(std::move(opened));
        const std::string name = anchorOf(
            reinterpret_cast<const char*>(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor));
        if (!name.empty()) {
            Anchor& a = anchors_[name];
            a = Anchor{};
            a.node = &node;
            a.generation = ++generation_;
            // The name and generation let close() find the anchor again and check that it still
            // belongs to this node.
            stack_.back().anchor = name;
            stack_.back().generation = a.generation;
        }
    }

    void close() {
        // libyaml pairs each end event with a start, so the stack is not empty here.
        const Frame done = std::move(stack_.back());
        stack_.pop_back();
        if (!done.anchor.empty()) {
            // In &a [&a 1, *a] the scalar gets a later generation than the list, so closing the
            // list leaves the name with the scalar.
            Anchor& a = anchors_[done.anchor];
            // A later node may have taken the name over.
            if (a.generation == done.generation) {
                a.complete = true;
                a.values = done.values;
                a.height = done.height;
            }
        }
        if (!stack_.empty()) {
            // place() counted the node itself when it opened.
            Frame& top = stack_.back();
            // The child's size and height are final only now, so open() could not pass them on.
            top.values += done.values;
            top.height = std::max(top.height, done.height + 1);
        }
    }

    const std::string& text_;
    const std::size_t maxDepth_;
    const std::size_t aliasLimit_;
    std::vector<Json::Value>& documents_;
    ByteOffsets offsets_;
    Json::Value root_;
    std::vector<Frame> stack_;
    std::map<std::string, Anchor> anchors_;
    unsigned long generation_ = 0;
    // Values copied through aliases so far, in the whole text and not per document.
    std::size_t aliasValues_ = 0;
    bool emptyDocument_ = false;
    // Empty means that the current event succeeded; run() clears it before handling each one.
    std::string problem_;
};

} // namespace

bool yamlSupported() {
    return true;
}

bool readYaml(const std::string& text, std::size_t maxDepth, std::vector<Json::Value>& documents, DataError& error) {
    if (!checkCharacters(text, error)) {
        return false;
    }
    // Documents read before an error are dropped with this vector, so the caller's list grows only
    // when the whole text was read.
    std::vector<Json::Value> read;
    if (!Reader(text, maxDepth, read).run(error)) {
        return false;
    }
    documents.insert(documents.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

#endif

} // namespace qorvtool
