// SPDX-License-Identifier: MIT
// The front end's internals, against the plain forms they stand for.
#include <boost/xpressive/xpressive_static.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend.hpp"

namespace {

// Every text of up to six bytes over line feeds, blanks, a control byte, a
// high byte and a letter: the clean-up gives what replacing every match of
// its expression does, wherever runs start, end or are split.
TEST(BlankLineCleanUp, SameAsReplacingEveryMatch) {
    const std::string alphabet = {'\n', ' ', '\t', '\x01', 'a', '\xa0'};
    std::string text;
    int mismatches = 0;
    // Counts in base alphabet.size() with one more digit at each wrap.
    std::vector<std::size_t> digits;
    while (digits.size() <= 6) {
        text.clear();
        for (const std::size_t d : digits) {
            text += alphabet[d];
        }
        const std::string expected =
            boost::xpressive::regex_replace(text, QORV::detail::blank_lines_expression(), std::string("\n\n"));
        if (QORV::detail::collapse_blank_lines(text) != expected && ++mismatches <= 5) {
            ADD_FAILURE() << "text \"" << testing::PrintToString(text) << "\" should become "
                          << testing::PrintToString(expected);
        }
        std::size_t k = 0;
        while (k < digits.size() && ++digits[k] == alphabet.size()) {
            digits[k++] = 0;
        }
        if (k == digits.size()) {
            digits.push_back(0);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
