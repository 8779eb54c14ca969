// SPDX-License-Identifier: MIT
// A fixture that runs each test in a fresh temporary directory as the working
// directory (templates and partials are found relative to it), and removes
// it afterwards.
#ifndef QORV_TESTS_SUPPORT_TEMPORARY_DIRECTORY_HPP
#define QORV_TESTS_SUPPORT_TEMPORARY_DIRECTORY_HPP

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace qorvtest {

class InTemporaryDirectory : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorvmustache-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        if (saved_.empty()) {
            return;
        }
        std::filesystem::current_path(saved_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The directory, as an absolute path.
    std::string dir_;

private:
    std::filesystem::path saved_;
};

} // namespace qorvtest

#endif
