// SPDX-License-Identifier: MIT
// Byte search, trimming and escaping.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_TEXT_INL_HPP
#define QORVMUSTACHE_IMPL_TEXT_INL_HPP

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace Mustache {

namespace detail {

// The printable ASCII bytes other than the blank are white space in no
// locale; names are made of them, so most bytes are answered without the
// call into the C library.
inline bool isSpace(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f) {
        return false;
    }
    return std::isspace(byte) != 0;
}

// Whether the `length` bytes at `a` and `b` are the same. Names are short:
// comparing them here costs less than the call to the library's compare.
template <typename Char> inline bool sameBytes(const Char* a, const Char* b, std::size_t length) {
    if (length == 0) {
        return true;
    }
    if (a[0] != b[0]) {
        return false; // most names that differ, at the first byte
    }
    if (length > 16) {
        return std::char_traits<Char>::compare(a, b, length) == 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Finds one needle in texts, from any offset. Short needles (the delimiters
// nearly always are) look for their first byte with the library's memchr and
// compare the rest where it occurs; long ones (set-delimiter tags allow any
// length) go through Knuth-Morris-Pratt, which never compares a byte of the
// text more than twice, where a naive search degrades to length times length.
// Its table is built once, in time linear in the needle (the standard
// library's Boyer-Moore tables take the square of the length for a needle of
// one repeated byte), when the searcher is made, since the parser searches for
// the same delimiters again at every tag. The needle must outlive the
// searcher.
template <typename StringType> class Searcher {
public:
    using Char = typename StringType::value_type;
    using SizeType = typename StringType::size_type;

    Searcher(const Char* needle, SizeType count) { assign(needle, count); }
    explicit Searcher(const StringType& needle) : Searcher(needle.data(), needle.size()) {}

    // Searches for `count` bytes at `needle` from now on.
    void assign(const Char* needle, SizeType count) {
        needle_ = needle;
        count_ = count;
        border_.reset();
        if (count > shortNeedle) {
            buildTable();
        }
    }

    SizeType size() const { return count_; }

    // The offset of the first match in `haystack` at or after `from`, or npos.
    SizeType find(const StringType& haystack, SizeType from) const {
        using Traits = typename StringType::traits_type;
        const SizeType size = haystack.size();
        if (count_ == 0 || from >= size) {
            return haystack.find(needle_, from, count_);
        }
        if (count_ > size - from) {
            return StringType::npos;
        }
        const Char* data = haystack.data();
        if (!border_) {
            const Char* at = data + from;
            const Char* last = data + (size - count_); // the last place a match can start
            const Char first = needle_[0];
            if (count_ == 2) {
                // The default delimiters, and most others: one byte to
                // compare where the first occurs.
                const Char second = needle_[1];
                while (at <= last) {
                    at = Traits::find(at, static_cast<std::size_t>(last - at) + 1, first);
                    if (at == nullptr) {
                        return StringType::npos;
                    }
                    if (Traits::eq(at[1], second)) {
                        return static_cast<SizeType>(at - data);
                    }
                    ++at;
                }
                return StringType::npos;
            }
            while (at <= last) {
                at = Traits::find(at, static_cast<std::size_t>(last - at) + 1, first);
                if (at == nullptr) {
                    return StringType::npos;
                }
                SizeType k = 1;
                while (k < count_ && Traits::eq(at[k], needle_[k])) {
                    ++k;
                }
                if (k == count_) {
                    return static_cast<SizeType>(at - data);
                }
                ++at;
            }
            return StringType::npos;
        }
        return findLong(haystack, from);
    }

private:
    // border_[i]: the length of the longest proper prefix of needle[0, i]
    // that also ends it.
    [[gnu::noinline]] void buildTable() {
        using Traits = typename StringType::traits_type;
        border_.reset(new SizeType[count_]);
        border_[0] = 0;
        SizeType k = 0;
        for (SizeType i = 1; i < count_; ++i) {
            while (k > 0 && !Traits::eq(needle_[i], needle_[k])) {
                k = border_[k - 1];
            }
            if (Traits::eq(needle_[i], needle_[k])) {
                ++k;
            }
            border_[i] = k;
        }
    }

    // find() for a long needle, through its table; kept out of line (as the
    // table's building is) so that the short search stays small enough for
    // the compiler to inline into the parser.
    [[gnu::noinline]] SizeType findLong(const StringType& haystack, SizeType from) const {
        using Traits = typename StringType::traits_type;
        const SizeType size = haystack.size();
        const Char* data = haystack.data();
        SizeType matched = 0; // bytes of the needle that end at data[i - 1]
        for (SizeType i = from; i < size; ++i) {
            if (matched == 0) {
                // No match in progress: on to the next occurrence of the
                // first byte, where a match must start.
                if (size - i < count_) {
                    return StringType::npos;
                }
                const Char* at = Traits::find(data + i, size - i, needle_[0]);
                if (at == nullptr) {
                    return StringType::npos;
                }
                i = static_cast<SizeType>(at - data);
                matched = 1;
                continue;
            }
            while (matched > 0 && !Traits::eq(data[i], needle_[matched])) {
                matched = border_[matched - 1];
            }
            if (Traits::eq(data[i], needle_[matched])) {
                ++matched;
            }
            if (matched == count_) {
                return i + 1 - count_;
            }
        }
        return StringType::npos;
    }

    static constexpr SizeType shortNeedle = 8;
    const Char* needle_ = nullptr;
    SizeType count_ = 0;
    std::unique_ptr<SizeType[]> border_; // for a long needle only
};

// One search for `needle` in `haystack` from `from`.
template <typename StringType>
typename StringType::size_type find(const StringType& haystack, const typename StringType::value_type* needle,
                                    typename StringType::size_type count, typename StringType::size_type from) {
    return Searcher<StringType>(needle, count).find(haystack, from);
}

template <typename StringType>
typename StringType::size_type find(const StringType& haystack, const StringType& needle,
                                    typename StringType::size_type from) {
    return find(haystack, needle.data(), needle.size(), from);
}

// What escaping makes of each byte value: the byte itself, or for the five
// bytes that it replaces their entity; `bytes` is padded to eight so that a
// writer can copy a whole entry at once.
struct EscapeEntry {
    char bytes[8];
    unsigned char size;
};

struct EscapeTable {
    EscapeEntry entry[256];
};

constexpr void setEscape(EscapeTable& table, char c, const char* text) {
    EscapeEntry& e = table.entry[static_cast<unsigned char>(c)];
    e.size = 0;
    for (; text[e.size] != '\0'; ++e.size) {
        e.bytes[e.size] = text[e.size];
    }
}

constexpr EscapeTable makeEscapeTable() {
    EscapeTable table{};
    for (unsigned b = 0; b < 256; ++b) {
        table.entry[b].bytes[0] = static_cast<char>(b);
        table.entry[b].size = 1;
    }
    setEscape(table, '&', "&amp;");
    setEscape(table, '<', "&lt;");
    setEscape(table, '>', "&gt;");
    setEscape(table, '"', "&quot;");
    setEscape(table, '\'', "&apos;");
    return table;
}

// A constant: the renderer keeps no state of its own.
inline constexpr EscapeTable escapeTable = makeEscapeTable();

// Number of bytes that escaping adds to the `size` bytes at `input`.
template <typename Char> std::size_t escapeGrowth(const Char* input, std::size_t size) {
    static_assert(sizeof(Char) == 1, "escaping works on byte strings");
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i) {
        length += escapeTable.entry[static_cast<unsigned char>(input[i])].size;
    }
    return length - size;
}

// Whether one of the eight bytes at `at` is one that escaping replaces. A
// word has a zero byte exactly when subtracting one from each byte borrows
// into a byte whose top bit was clear; the five bytes are the zero bytes of
// three words made from the text: XORed with '"' in every byte, with the
// lowest bit of every byte set and XORed with '\'' (which '&' and '\'' give),
// and with the second bit set and XORed with '>' (which '<' and '>' give).
template <typename Char> inline bool wordHasEscaped(const Char* at) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = ones * 0x80;
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t ampersandOrApostrophe = (word | ones) ^ (ones * '\'');
    const std::uint64_t angle = (word | (ones * 2)) ^ (ones * '>');
    const std::uint64_t zero = ((quote - ones) & ~quote) | ((ampersandOrApostrophe - ones) & ~ampersandOrApostrophe) |
                               ((angle - ones) & ~angle);
    return (zero & highs) != 0;
}

// The first byte in [from, end) that escaping replaces, or `end`. A text of
// eight bytes or more goes a word at a time, its last word ending at `end`
// (overlapping the one before it); the word with a match is then read byte by
// byte, from the first byte not yet known to be plain.
template <typename Char> const Char* firstEscaped(const Char* from, const Char* end) {
    static_assert(sizeof(Char) == 1, "escaping works on byte strings");
    if (end - from >= 8) {
        while (end - from > 8 && !wordHasEscaped(from)) {
            from += 8;
        }
        if (end - from <= 8 && !wordHasEscaped(end - 8)) {
            return end;
        }
    }
    while (from != end && escapeTable.entry[static_cast<unsigned char>(*from)].size == 1) {
        ++from;
    }
    return from;
}

// Writes the escaped form of [from, end) at `to` and returns where it ends.
// Every byte's entry is copied whole and the write position moves on by its
// length, with no branch on the byte's value; `to` needs room for the result
// plus the padding of one entry.
template <typename Char> Char* copyEscaped(const Char* from, const Char* end, Char* to) {
    for (; from != end; ++from) {
        const EscapeEntry& e = escapeTable.entry[static_cast<unsigned char>(*from)];
        std::memcpy(to, e.bytes, sizeof e.bytes);
        to += e.size;
    }
    return to;
}

// Makes `out` the escaped form of `input`, which grows by `growth` bytes.
template <typename StringType> void assignEscaped(StringType& out, const StringType& input, std::size_t growth) {
    const std::size_t length = input.size() + growth;
    out.resize(length + sizeof(EscapeEntry::bytes) - 1);
    copyEscaped(input.data(), input.data() + input.size(), &out[0]);
    out.resize(length);
}

// Narrows [first, last) of `data` to leave out its leading and trailing white
// space: the one trimming loop of the parser and of trim().
template <typename Char, typename SizeType> inline void trimBounds(const Char* data, SizeType& first, SizeType& last) {
    while (first < last && isSpace(data[first])) {
        ++first;
    }
    while (last > first && isSpace(data[last - 1])) {
        --last;
    }
}

// A new string of the bytes `first` to `last` of `input` without their
// leading and trailing white space.
template <typename StringType>
StringType trimmed(const StringType& input, typename StringType::size_type first, typename StringType::size_type last) {
    trimBounds(input.data(), first, last);
    return StringType(input, first, last - first);
}

// Appends the escaped form of the bytes from `special`, the first that
// escaping replaces, to `end` of `input`, after the plain head before it. The
// escaped bytes are made in a buffer on the stack and appended a buffer at a
// time: growing `out` to the longest result and cutting it back would write
// every byte of that room twice, which for the short values of most
// templates costs more than the escaping itself. A plain head that fits goes
// through the buffer too, so that a short value is one append. Kept out of
// line, so that a value with nothing to replace does not pay for the buffer.
template <typename StringType>
[[gnu::noinline]] void appendEscapedFrom(StringType& out, const StringType& input,
                                         const typename StringType::value_type* special) {
    using Char = typename StringType::value_type;
    constexpr std::size_t room = 256;
    constexpr std::size_t entry = sizeof(EscapeEntry::bytes);
    const Char* from = input.data();
    const Char* const end = from + input.size();
    Char buffer[room];
    Char* to = buffer;
    const auto plain = static_cast<std::size_t>(special - from);
    if (plain <= room / 2) {
        StringType::traits_type::copy(to, from, plain);
        to += plain;
    } else {
        out.append(from, plain);
    }
    // An entity is at most six bytes, and copying an entry writes `entry`.
    for (from = special; from != end;) {
        const std::size_t fit = (room - entry - static_cast<std::size_t>(to - buffer)) / 6;
        if (fit == 0) {
            out.append(buffer, static_cast<std::size_t>(to - buffer));
            to = buffer;
            continue;
        }
        const Char* const stop = from + std::min(fit, static_cast<std::size_t>(end - from));
        to = copyEscaped(from, stop, to);
        from = stop;
    }
    out.append(buffer, static_cast<std::size_t>(to - buffer));
}

// Appends `length` bytes at `text`. The few bytes of a short piece (a line
// feed between tags, a number) go in one by one, inline: the library's append
// and the copy it calls cost more than they do.
template <typename StringType>
inline void appendPiece(StringType& out, const typename StringType::value_type* text,
                        typename StringType::size_type length) {
    if (length <= 3) {
        for (typename StringType::size_type i = 0; i < length; ++i) {
            out.push_back(text[i]);
        }
        return;
    }
    out.append(text, length);
}

template <typename StringType> StringType decimal(std::size_t value) {
    const std::string digits = std::to_string(value);
    return StringType(digits.begin(), digits.end());
}

} // namespace detail

template <typename StringType> StringType trim(const StringType& input) {
    return detail::trimmed(input, 0, input.size());
}

template <typename StringType> StringType escape(const StringType& input) {
    StringType out;
    detail::assignEscaped(out, input, detail::escapeGrowth(input.data(), input.size()));
    return out;
}

} // namespace Mustache

#endif
