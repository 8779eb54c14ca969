// SPDX-License-Identifier: MIT
// Takes the library's log lines through QORV::SetLogHandler while it lives,
// and puts the handler it replaced back when it ends, however the test ends.
// The handler is a plain function, so the lines are kept in one store shared
// by all captures: use one capture at a time.
//
//     const qorvtest::LogCapture log;
//     EXPECT_FALSE(QORV::RenderMustacheToStream("missing", documents, out));
//     EXPECT_EQ(log.lines(), (std::vector<std::string>{"qorvmustache:164 ..."}));
#ifndef QORV_TESTS_SUPPORT_LOG_CAPTURE_HPP
#define QORV_TESTS_SUPPORT_LOG_CAPTURE_HPP

#include <mutex>
#include <string>
#include <vector>

#include "qorvmustache/qorvmustache.hpp"

namespace qorvtest {

class LogCapture {
public:
    // Installs the handler with an empty store.
    LogCapture() {
        clear();
        previous_ = QORV::SetLogHandler(&LogCapture::handler);
    }
    ~LogCapture() { QORV::SetLogHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts of the lines taken so far, oldest first.
    std::vector<std::string> lines() const {
        const std::lock_guard<std::mutex> lock(store().mutex);
        return store().lines;
    }
    // The priority of each of those lines, in the same order.
    std::vector<int> priorities() const {
        const std::lock_guard<std::mutex> lock(store().mutex);
        return store().priorities;
    }
    // Forgets the lines taken so far.
    void clear() {
        const std::lock_guard<std::mutex> lock(store().mutex);
        store().lines.clear();
        store().priorities.clear();
    }

    // The handler that a capture installs (for tests of SetLogHandler itself).
    static void handler(int priority, const char* line) {
        const std::lock_guard<std::mutex> lock(store().mutex);
        store().lines.emplace_back(line);
        store().priorities.push_back(priority);
    }

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::string> lines;
        std::vector<int> priorities;
    };
    static Store& store() {
        static Store instance;
        return instance;
    }
    QORV::LogHandler previous_ = nullptr;
};

} // namespace qorvtest

#endif
