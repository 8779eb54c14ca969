// SPDX-License-Identifier: MIT
// Runs a piece of a test in a forked child under a watchdog, so that a call
// that blocks or never ends fails the test instead of hanging the suite, and
// a call that changes the process (its user, its limits, its mounts) leaves
// the test program as it was.
//
//     const qorvtest::ChildOutcome child = qorvtest::runInChild([](int out) {
//         return qorvtest::writeAll(out, "what the parent should see") ? 0 : 1;
//     });
//     ASSERT_EQ(child.exitCode, 0) << child.ending();
//     EXPECT_EQ(child.output, "what the parent should see");
#ifndef QORV_TESTS_SUPPORT_CHILD_PROCESS_HPP
#define QORV_TESTS_SUPPORT_CHILD_PROCESS_HPP

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace qorvtest {

// How a child run by runInChild ended, and what it wrote.
struct ChildOutcome {
    int exitCode = -1;  // its exit status; -1 when it did not exit
    int signal = 0;     // the signal that ended it (SIGALRM: the watchdog); 0 if none did
    std::string output; // everything it wrote to its `out` descriptor

    // How the child ended, for a failure message.
    std::string ending() const {
        if (signal == SIGALRM) {
            return "still running after the watchdog's seconds";
        }
        if (signal != 0) {
            return std::string("ended by signal ") + strsignal(signal);
        }
        return exitCode < 0 ? "not started" : "exit code " + std::to_string(exitCode);
    }
};

// Writes all of `text` to `fd`; false when a write fails.
inline bool writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends `text` to `out` as one field of a child's report: its length, a
// colon, its bytes.
inline void putString(std::string& out, const std::string& text) {
    out += std::to_string(text.size()) + ':' + text;
}

// Reads the field at `pos` of a report into `text` and moves `pos` past it;
// false when the report ends before the field does.
inline bool takeString(const std::string& in, std::size_t& pos, std::string& text) {
    const std::size_t colon = in.find(':', pos);
    if (colon == std::string::npos) {
        return false;
    }
    const std::size_t size = std::stoul(in.substr(pos, colon - pos));
    if (colon + 1 + size > in.size()) {
        return false;
    }
    text = in.substr(colon + 1, size);
    pos = colon + 1 + size;
    return true;
}

// Forks a child that runs `body(out)` with an alarm of `watchdogSeconds` set
// and ends with _exit(what body returns), so that no test state of the child
// runs its destructors; an exception that leaves body ends it with 125. The
// parent reads all that the child writes to `out`, waits for it and returns
// how it ended. A failed pipe or fork fails the test and returns an outcome
// with exitCode -1.
inline ChildOutcome runInChild(const std::function<int(int out)>& body, unsigned watchdogSeconds = 10) {
    ChildOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return outcome;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(watchdogSeconds);
        int code = 125;
        try {
            code = body(fds[1]);
        } catch (...) {
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            outcome.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return outcome;
        }
    }
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

} // namespace qorvtest

#endif
