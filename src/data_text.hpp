// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_DATA_TEXT_HPP
#define QORVMUSTACHE_SRC_DATA_TEXT_HPP

// The rule for the strings of data that the qorvmustache program reads,
// whatever the format: UTF-8 text without raw control characters. Every data
// reader of the program applies it, so that no source lets an escape
// sequence or broken text through to the output.

#include <cstddef>
#include <string>

namespace QORV {
namespace detail {

// Where a string breaks the rule: the byte offset, and the message (null
// when the string keeps it).
struct text_flaw {
    std::size_t position;
    const char* message;
};

// The length of the UTF-8 sequence that starts at `p`, before `end`; 0 when
// none starts there (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a sequence cut short).
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// The first byte from `from` up to `to` of `text`, the raw bytes of one
// string of data, that breaks the rule: a control character below U+0020,
// which must be written escaped, or bytes that are not UTF-8.
inline text_flaw find_text_flaw(const std::string& text, std::size_t from, std::size_t to) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = bytes + to;
    for (const unsigned char* p = bytes + from; p < end;) {
        if (*p < 0x20) {
            return {static_cast<std::size_t>(p - bytes), "Unescaped control character in a string."};
        }
        const std::size_t length = utf8_sequence_length(p, end);
        if (length == 0) {
            return {static_cast<std::size_t>(p - bytes), "Invalid UTF-8 in a string."};
        }
        p += length;
    }
    return {to, nullptr};
}

} // namespace detail
} // namespace QORV

#endif
