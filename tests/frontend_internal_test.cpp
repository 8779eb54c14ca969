// SPDX-License-Identifier: MIT
// The front end's internals, against the plain forms they stand for.
#include <boost/xpressive/xpressive_static.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data_text.hpp"
#include "frontend.hpp"
#include "partial_tags.hpp"
#include "support/temporary_directory.hpp"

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

namespace qd = QORV::detail;
using qorvtest::InTemporaryDirectory;

// The scan trims names in place, each byte read once; its names are those
// that trimming each raw name gives.
TEST(PartialTagScan, TrimsAsTrimDoes) {
    const std::vector<std::string> texts = {
        "{{> a }}",           "{{>}}", "{{>   }}", "{{> {{> b \t}}", "{{>x{{>y}}", "{{>\n\v\f\r a b \n}}{{> c}}",
        "{{>  {{>  {{>   }}",
    };
    for (const std::string& text : texts) {
        std::vector<std::string> expected;
        for (auto pos = text.find("{{>"); pos != std::string::npos; pos = text.find("{{>", pos + 1)) {
            const auto end = text.find("}}", pos + 3);
            expected.push_back(Mustache::trim(text.substr(pos + 3, end - pos - 3)));
        }
        std::vector<std::string> found;
        qd::for_each_partial_tag(text, [&found](std::size_t, std::string name) { found.push_back(std::move(name)); });
        EXPECT_EQ(found, expected) << testing::PrintToString(text);
    }
}

// The opener search finds what std::string::find finds, from every start,
// in every text of up to seven bytes over '{', '>' and a letter.
TEST(PartialTagScan, OpenerSearchIsFind) {
    const std::string alphabet = "{>a";
    std::vector<std::string> texts = {""};
    for (std::size_t begin = 0; begin < texts.size(); ++begin) {
        const std::string text = texts[begin];
        for (std::size_t from = 0; from <= text.size() + 1; ++from) {
            EXPECT_EQ(qd::find_partial_opener(text, from), text.find("{{>", from))
                << testing::PrintToString(text) << " from " << from;
        }
        if (text.size() < 7) {
            for (const char c : alphabet) {
                texts.push_back(text + c);
            }
        }
    }
}

TEST(LogName, CutsLongNamesWithAMark) {
    EXPECT_EQ(qd::log_name(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(qd::log_name(std::string(257, 'a')), std::string(256, 'a') + "...");
    // Not inside a UTF-8 character (\xc3\xa9 at bytes 255 and 256), and
    // control bytes still escaped.
    EXPECT_EQ(qd::log_name("\n" + std::string(254, 'a') + "\xc3\xa9z"), "#012" + std::string(254, 'a') + "...");
}

// The rule for strings of data: the offset of the first byte that breaks it.
TEST(DataText, FindsControlBytesAndInvalidUtf8) {
    const char* const control = "Unescaped control character in a string.";
    const char* const utf8 = "Invalid UTF-8 in a string.";
    const struct {
        std::string text;
        std::size_t position;
        const char* message;
    } rows[] = {
        {"plain \x7f text", 12, nullptr},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", 13, nullptr},
        {"a\x1b", 1, control},
        {"ab\n", 2, control},
        {"\t", 0, control},
        {"a\xff", 1, utf8},
        {"\x80", 0, utf8},
        {"\xc0\xaf", 0, utf8},         // overlong
        {"\xe0\x80\xaf", 0, utf8},     // overlong
        {"\xed\xa0\x80", 0, utf8},     // surrogate
        {"\xf4\x90\x80\x80", 0, utf8}, // past U+10FFFF
        {"x\xe2\x82", 1, utf8},        // cut short
        {"\xe2\x28\xa1", 0, utf8},
    };
    for (const auto& row : rows) {
        const qd::text_flaw flaw = qd::find_text_flaw(row.text, 0, row.text.size());
        EXPECT_EQ(flaw.position, row.position) << testing::PrintToString(row.text);
        EXPECT_EQ(flaw.message == nullptr ? std::string() : flaw.message,
                  row.message == nullptr ? std::string() : row.message)
            << testing::PrintToString(row.text);
    }
}

using FileReading = InTemporaryDirectory;

// Up to the limit a file is read whole; one byte more fails before reading.
TEST_F(FileReading, SizeLimit) {
    for (const off_t size : {static_cast<off_t>(qd::max_file_bytes), static_cast<off_t>(qd::max_file_bytes + 1)}) {
        const int fd = ::open("big", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        std::string text;
        const int error = qd::read_regular_file("big", text);
        if (size == static_cast<off_t>(qd::max_file_bytes)) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(text.size(), qd::max_file_bytes);
        } else {
            EXPECT_EQ(error, EFBIG);
            EXPECT_EQ(std::string(qd::error_text(error)), "File too large");
        }
    }
}

// One render reads each partial file once, failures included; the next
// render reads them again.
TEST_F(FileReading, PartialFilesReadOncePerRender) {
    std::ofstream("p.mustache") << "one";
    Mustache::detail::CacheBudget budget{qd::partial_cache_bytes};
    qd::partial_files files(budget);
    std::string text;
    EXPECT_EQ(files.read("p", text), 0);
    EXPECT_EQ(text, "one");
    EXPECT_EQ(files.read("q", text), ENOENT);
    std::ofstream("p.mustache") << "two";
    std::ofstream("q") << "now";
    bool kept = false;
    EXPECT_EQ(files.read("p", text, nullptr, &kept), 0);
    EXPECT_EQ(text, "one");
    EXPECT_TRUE(kept);
    EXPECT_EQ(files.read("q", text), ENOENT);
    qd::partial_files next(budget);
    EXPECT_EQ(next.read("p", text, nullptr, &kept), 0);
    EXPECT_EQ(text, "two");
    EXPECT_FALSE(kept);
    EXPECT_EQ(next.read("q", text), 0);
    EXPECT_EQ(text, "now");
}

// A file beyond what is left of the budget is read again at its next use.
TEST_F(FileReading, PartialFilesBeyondTheBudgetAreReadAgain) {
    std::ofstream("p") << std::string(100, 'x');
    Mustache::detail::CacheBudget budget{100};
    qd::partial_files files(budget);
    std::string text;
    EXPECT_EQ(files.read("p", text), 0);
    std::ofstream("p") << "new";
    EXPECT_EQ(files.read("p", text), 0);
    EXPECT_EQ(text, "new");
    // The short text fits and is kept.
    std::ofstream("p") << "newer";
    EXPECT_EQ(files.read("p", text), 0);
    EXPECT_EQ(text, "new");
}

// The trees that a render parses for its partials take their bytes from an
// installed budget while the render lasts, and give them back at its end;
// with nothing left the render caches nothing and renders the same.
TEST(CacheBudget, RenderTakesTreesFromTheInstalledBudget) {
    using Engine = Mustache::Mustache<std::string>;
    for (const std::size_t start : {std::size_t{1} << 20, std::size_t{0}}) {
        Mustache::detail::CacheBudget budget{start};
        const Mustache::detail::CacheBudgetScope scope(budget);
        std::size_t during = 0;
        qd::Data data(qd::Data::Object);
        data.set("p", qd::Data(qd::Data::PartialType([] { return std::string("{{#s}}<{{v}}>{{/s}}"); })));
        data.set("v", qd::Data("x"));
        data.set("s", qd::Data(qd::Data::True));
        data.set("probe", qd::Data(qd::Data::LambdaType([&budget, &during](const std::string&) {
                     during = budget.left;
                     return qd::Data(std::string());
                 })));
        Engine engine("{{>p}}{{>p}}{{probe}}");
        EXPECT_EQ(engine.render(data), "<x><x>");
        EXPECT_EQ(budget.left, start);
        if (start == 0) {
            EXPECT_EQ(during, 0u);
        } else {
            EXPECT_LT(during, start);
            EXPECT_GT(during, start - 4096);
        }
    }
}

} // namespace
