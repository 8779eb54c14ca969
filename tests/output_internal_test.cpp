// SPDX-License-Identifier: MIT
// The atomic writer's steps (src/output_file.hpp) one by one, as callers that
// stage several outputs before committing them use them, and the failures
// that fall between two steps: a name that changes after the probe, and a
// directory sync that fails after the rename.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "output_file.hpp"
#include "support/child_process.hpp"
#include "support/failing_syscall.hpp"
#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using QORV::detail::output_file;
using QORV::detail::output_status;

void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

std::string readFile(const std::string& name) {
    std::ostringstream content;
    content << std::ifstream(name, std::ios::binary).rdbuf();
    return content.str();
}

std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class OutputSteps : public qorvtest::InTemporaryDirectory {};

// Staged outputs change nothing visible until each is committed; an output
// dropped after staging leaves its old content and no staged file; two
// outputs in one directory need one directory sync.
TEST_F(OutputSteps, StagedOutputsCommitTogetherOrNotAtAll) {
    writeFile("a", "old a");
    writeFile("c", "old c");
    output_file a;
    output_file b;
    ASSERT_TRUE(a.probe("a"));
    ASSERT_TRUE(b.probe("b"));
    {
        output_file c;
        ASSERT_TRUE(c.probe("c"));
        ASSERT_EQ(c.stage("new c"), output_status::done);
    }
    EXPECT_EQ(readFile("c"), "old c");
    EXPECT_EQ(entries(), (std::set<std::string>{"a", "c"}));

    ASSERT_EQ(a.stage("new a"), output_status::done);
    ASSERT_EQ(b.stage("new b"), output_status::done);
    EXPECT_EQ(readFile("a"), "old a");
    EXPECT_FALSE(fs::exists("b"));
    EXPECT_EQ(entries().size(), 4u) << "two staged files beside a and c";

    EXPECT_TRUE(a.same_directory(b));
    EXPECT_EQ(a.commit(false), output_status::done);
    EXPECT_EQ(b.commit(false), output_status::done);
    EXPECT_EQ(a.sync_directory(), output_status::done);
    EXPECT_EQ(readFile("a"), "new a");
    EXPECT_EQ(readFile("b"), "new b");
    EXPECT_EQ(entries(), (std::set<std::string>{"a", "b", "c"}));
}

// A name that holds another regular file at the commit (a concurrent
// writer's) is replaced with that file's mode; one that became a symbolic
// link is left alone with EAGAIN, and the staged file goes.
TEST_F(OutputSteps, NameChangedAfterTheProbe) {
    writeFile("out", "old");
    ASSERT_EQ(chmod("out", 0600), 0);
    {
        output_file file;
        ASSERT_TRUE(file.probe("out"));
        ASSERT_EQ(file.stage("new"), output_status::done);
        writeFile("other", "other writer");
        ASSERT_EQ(chmod("other", 0604), 0);
        ASSERT_EQ(rename("other", "out"), 0);
        EXPECT_EQ(file.commit(), output_status::done);
    }
    struct stat info {};
    ASSERT_EQ(stat("out", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(readFile("out"), "new");

    writeFile("target", "target");
    {
        output_file file;
        ASSERT_TRUE(file.probe("out"));
        ASSERT_EQ(file.stage("newer"), output_status::done);
        ASSERT_EQ(symlink("target", "link"), 0);
        ASSERT_EQ(rename("link", "out"), 0);
        errno = 0;
        EXPECT_EQ(file.commit(), output_status::write_failed);
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(fs::read_symlink("out"), "target");
    EXPECT_EQ(readFile("target"), "target");
    EXPECT_EQ(entries(), (std::set<std::string>{"out", "target"}));
}

// A new name that another user's writable file takes before the commit, in a
// sticky directory where the rename over that file is refused (EPERM): the
// file is written in place with the staged text, not emptied.
TEST_F(OutputSteps, NewNameTakenByAFileThatMayNotBeReplaced) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ASSERT_EQ(chmod(".", 0755), 0);
    ASSERT_EQ(mkdir("sticky", 0700), 0);
    ASSERT_EQ(chmod("sticky", 01777), 0);
    const qorvtest::ChildOutcome child = qorvtest::runInChild([](int) {
        output_file file;
        if (seteuid(65534) != 0 || !file.probe("sticky/out") || file.stage("new") != output_status::done) {
            return 2;
        }
        if (seteuid(0) != 0) {
            return 3;
        }
        writeFile("sticky/out", "another user's");
        if (chown("sticky/out", 1, 1) != 0 || chmod("sticky/out", 0666) != 0 || seteuid(65534) != 0) {
            return 4;
        }
        return file.commit() == output_status::done ? 0 : 5;
    });
    ASSERT_EQ(child.exitCode, 0) << child.ending();
    EXPECT_EQ(readFile("sticky/out"), "new");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("sticky")) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"out"}));
}

// After the rename, a directory sync that fails (EIO here) is reported as
// unsynced, a success: the output already holds the new text.
TEST_F(OutputSteps, DirectorySyncFailsAfterTheRename) {
    writeFile("out", "old");
    const qorvtest::ChildOutcome child = qorvtest::runInChild([](int out) {
        output_file file;
        if (!file.probe("out") || file.stage("new") != output_status::done) {
            return 2;
        }
        const std::string why = qorvtest::failSyscall(SYS_fsync, EIO);
        if (!why.empty()) {
            return qorvtest::writeAll(out, why) ? 3 : 1;
        }
        const output_status status = file.commit();
        return status == output_status::unsynced && errno == EIO ? 0 : 4;
    });
    if (child.exitCode == 3) {
        GTEST_SKIP() << child.output;
    }
    ASSERT_EQ(child.exitCode, 0) << child.ending();
    EXPECT_EQ(readFile("out"), "new");
    EXPECT_EQ(entries(), (std::set<std::string>{"out"}));
}

} // namespace
