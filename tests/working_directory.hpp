#ifndef QORV_TESTS_WORKING_DIRECTORY_HPP
#define QORV_TESTS_WORKING_DIRECTORY_HPP

// A fixture that runs each test in a fresh temporary directory as the working
// directory (templates and partials are found relative to it), and removes
// it afterwards.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class InTemporaryDirectory : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qorv-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(saved_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string dir_;

private:
    std::filesystem::path saved_;
};

#endif
