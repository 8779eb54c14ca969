// SPDX-License-Identifier: MIT
// The failure that the front end's render reports as a value: what failed,
// the file that holds it, and for a syntax error the position in that file
// as it is on disk.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frontend.hpp"
#include "support/log_capture.hpp"
#include "support/temporary_directory.hpp"

namespace {

using QORV::detail::failure_kind;
using QORV::detail::render_failure;

struct FailureCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files; // written before the render
    bool deepData;                                          // data nested past max_json_depth, else an empty object
    failure_kind what;
    const char* file;
    const char* message;
    std::size_t position;
    const char* text; // the text that position counts in; null: empty
};

const std::size_t none = std::string::npos;

const FailureCase failureCases[] = {
    {"TemplateSyntaxFoundWithSuffix",
     {{"t.mustache", "ab{{#s}}"}},
     false,
     failure_kind::template_syntax,
     "t.mustache",
     "Unclosed section \"s\" at 2",
     2,
     "ab{{#s}}"},
    // The render parses the partial indented by two blanks (its error is at
    // 6 there); the failure places it in the file as it is on disk.
    {"IndentedPartialPlacedOnDisk",
     {{"t", "x\n  {{>p}}\n"}, {"p.mustache", "one\n{{#open}}\n"}},
     false,
     failure_kind::partial_syntax,
     "p.mustache",
     "Unclosed section \"open\" at 4",
     4,
     "one\n{{#open}}\n"},
    // The error is in the partial that a partial loads.
    {"NestedPartial",
     {{"t", "{{>a}}"}, {"a", "[{{>b}}]"}, {"b", "{{/z}}"}},
     false,
     failure_kind::partial_syntax,
     "b",
     "Unopened section \"z\" at 0",
     0,
     "{{/z}}"},
    // A render error is in no file: the template is named, with no position.
    {"RecursionIsRenderError",
     {{"t", "{{>t}}"}},
     false,
     failure_kind::render_error,
     "t",
     "Partials nested too deeply at 0",
     none,
     nullptr},
    {"TemplateMissing", {}, false, failure_kind::template_missing, "t", "No such file or directory", none, nullptr},
    {"TemplateIsDirectory", {{"t/keep", ""}}, false, failure_kind::template_kind, "t", "Is a directory", none, nullptr},
    {"DataTooDeep", {{"t", "x"}}, true, failure_kind::data_too_deep, "t", "", none, nullptr},
};

class RenderFailure : public qorvtest::InTemporaryDirectory, public testing::WithParamInterface<FailureCase> {};
using RenderFailureOutput = qorvtest::InTemporaryDirectory;

TEST_P(RenderFailure, NamesWhatAndWhere) {
    const FailureCase& c = GetParam();
    for (const auto& file : c.files) {
        const std::string name = file.first;
        const auto slash = name.find('/');
        if (slash != std::string::npos) {
            ASSERT_EQ(::mkdir(name.substr(0, slash).c_str(), 0755), 0);
        }
        std::ofstream(name, std::ios::binary) << file.second;
    }
    std::vector<Json::Value> contexts(1, Json::Value(Json::objectValue));
    if (c.deepData) {
        Json::Value deep(Json::arrayValue);
        for (std::size_t i = 0; i < QORV::detail::max_json_depth; ++i) {
            Json::Value outer(Json::arrayValue);
            outer.append(std::move(deep));
            deep = std::move(outer);
        }
        contexts[0] = std::move(deep);
    }
    const qorvtest::LogCapture log; // keeps the log lines out of syslog
    render_failure failure;
    std::string text;
    const bool rendered = QORV::detail::render_text("t", contexts, text, &failure);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(failure.what, c.what);
    EXPECT_EQ(failure.file, c.file);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.position, c.position);
    EXPECT_EQ(failure.text, c.text == nullptr ? "" : c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderFailure, testing::ValuesIn(failureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The output's failure names the output and tells the error, as its log
// line does; nothing is rendered before an output that cannot be opened.
TEST_F(RenderFailureOutput, OpenNamesTheOutput) {
    std::ofstream("t", std::ios::binary) << "{{#s}}";
    std::vector<Json::Value> contexts;
    const qorvtest::LogCapture log; // keeps the log lines out of syslog
    render_failure failure;
    const bool rendered = QORV::detail::render_to_file("t", contexts, "missing/out", &failure);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(failure.what, failure_kind::output_open);
    EXPECT_EQ(failure.file, "missing/out");
    EXPECT_EQ(failure.message, "No such file or directory");
}

} // namespace
