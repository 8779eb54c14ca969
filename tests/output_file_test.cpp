// SPDX-License-Identifier: MIT
// RenderMustacheToFile in every kind of output situation, and while it is
// killed or raced by other writers: the output always holds exactly one
// complete text, the old one after a failure. Situations that need a mount,
// a file size limit or another user are built in a forked child, which
// reports what it saw through a pipe.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/child_process.hpp"
#include "support/failing_syscall.hpp"
#include "support/log_capture.hpp"
#include "support/temporary_directory.hpp"
#include "qorvmustache/qorvmustache.hpp"

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

// The content of a regular file or of a FIFO's buffer; never blocks.
std::string readContent(const std::string& name) {
    std::string content;
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return content;
}

// Lines of plain text without blank lines, so that the rendered text of a
// template holding it is the text itself.
std::string lines(char fill, std::size_t bytes, std::size_t width = 64) {
    std::string text;
    while (text.size() < bytes) {
        text += std::to_string(text.size()) + std::string(width, fill) + "\n";
    }
    return text;
}

bool renderToFile(const std::string& templ, const std::string& output) {
    std::vector<Json::Value> documents;
    return QORV::RenderMustacheToFile(templ, documents, output);
}

// A private mount namespace for the child, so that its mounts vanish with it.
std::string privateMounts() {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("no mount namespace: ") + std::strerror(errno);
    }
    return std::string();
}

const std::string oldText = lines('o', 1000);
const std::string smallText = lines('n', 2000);
const std::string bigText = lines('N', 200000);

// How the output's file relates to the one that was there before.
enum class Afterwards {
    Replaced, // a new file under the name, with the new text
    InPlace,  // the same file, with the new text
    Kept,     // the same file with the old content, byte for byte
    Appended, // the same file, with the new text after the old content
};

struct Situation {
    const char* name;
    // Builds the situation in the child process; returns why it cannot.
    std::string (*setup)();
    std::string output;
    bool big; // the new text is bigText rather than smallText
    Afterwards afterwards;
    const char* log; // the one expected log line, or nullptr for none
    int mode;        // the output's permissions afterwards, or -1
    // The output's extended attributes afterwards as attributeList() shows
    // them, "=" for those it had before, or nullptr to leave them unchecked.
    const char* attributes = nullptr;
};

void PrintTo(const Situation& situation, std::ostream* out) {
    *out << situation.name;
}

std::string nothing() {
    return std::string();
}

std::string regularFile() {
    writeFile("out", oldText);
    return chmod("out", 0640) == 0 ? std::string() : "chmod failed";
}

std::string symbolicLink() {
    writeFile("file", oldText);
    chmod("file", 0600);
    return symlink("file", "out") == 0 ? std::string() : "symlink failed";
}

std::string danglingLink() {
    fs::create_directory("sub");
    return symlink("sub/file", "out") == 0 ? std::string() : "symlink failed";
}

std::string hardLink() {
    writeFile("out", oldText);
    return link("out", "other") == 0 ? std::string() : "link failed";
}

std::string fifo() {
    return mkfifo("out", 0644) == 0 ? std::string() : "mkfifo failed";
}

std::string fifoWithReader() {
    // Stays open until the child ends; the pipe buffer holds the small text.
    if (mkfifo("out", 0644) != 0 || open("out", O_RDONLY | O_NONBLOCK) < 0) {
        return "no fifo";
    }
    return std::string();
}

std::string devFull() {
    return access("/dev/full", W_OK) == 0 ? std::string() : "no writable /dev/full";
}

std::string fullFileSystem() {
    std::string why = privateMounts();
    fs::create_directory("small");
    if (why.empty() && mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) {
        why = std::string("no tmpfs: ") + std::strerror(errno);
    }
    writeFile("small/out", oldText);
    return why;
}

std::string hardLinkOnFullFileSystem() {
    const std::string why = fullFileSystem();
    return why.empty() && link("small/out", "small/other") != 0 ? "link failed" : why;
}

std::string fileSizeLimit() {
    writeFile("out", oldText);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : "setrlimit failed";
}

// A directory that takes no new file, holding a file that anyone may
// write. Root ignores permissions, so the child then becomes nobody.
std::string lockedDirectory() {
    fs::create_directory("locked");
    writeFile("locked/out", oldText);
    if (chmod(".", 0755) != 0 || chmod("t", 0644) != 0 || chmod("locked/out", 0666) != 0 ||
        chmod("locked", 0555) != 0) {
        return "chmod failed";
    }
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
        return "cannot become nobody";
    }
    return access("locked", W_OK) == 0 ? "the directory stays writable" : std::string();
}

std::string readOnlyFileSystem() {
    fs::create_directory("ro");
    writeFile("ro/out", oldText);
    std::string why = privateMounts();
    if (why.empty() && (mount("ro", "ro", nullptr, MS_BIND, nullptr) != 0 ||
                        mount(nullptr, "ro", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)) {
        why = std::string("no read-only bind mount: ") + std::strerror(errno);
    }
    return why;
}

// A file mounted over the output name, as containers do with /etc/hosts.
std::string bindMountedFile() {
    writeFile("mounted", oldText);
    writeFile("out", "");
    std::string why = privateMounts();
    if (why.empty() && mount("mounted", "out", nullptr, MS_BIND, nullptr) != 0) {
        why = std::string("no bind mount: ") + std::strerror(errno);
    }
    return why;
}

std::string fileSizeLimitWithDefaultSignal() {
    writeFile("out", oldText);
    const rlimit limit{65536, 65536};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : "setrlimit failed";
}

// A hard-linked file (written in place) longer than both the new text and
// the file size limit: the text still passes the limit.
std::string longHardLinkBeyondFileSizeLimit() {
    writeFile("out", lines('o', 300000));
    const rlimit limit{65536, 65536};
    return link("out", "other") != 0              ? "link failed"
           : setrlimit(RLIMIT_FSIZE, &limit) != 0 ? "setrlimit failed"
                                                  : std::string();
}

// A FIFO whose only reader closes it once the output is open, so that the
// write fails with EPIPE (and raises SIGPIPE) whether it starts before or
// while the full pipe waits for the reader.
std::string fifoReaderGoesAway() {
    struct stat fifo {};
    const int reader = mkfifo("out", 0644) == 0 ? open("out", O_RDONLY | O_NONBLOCK) : -1;
    if (reader < 0 || fstat(reader, &fifo) != 0) {
        return "no fifo";
    }
    std::thread([reader, fifo] {
        for (int round = 0; round < 100000; ++round) {
            for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                struct stat info {};
                const int fd = std::atoi(entry.path().filename().c_str());
                if (fd != reader && stat(entry.path().c_str(), &info) == 0 && info.st_ino == fifo.st_ino &&
                    info.st_dev == fifo.st_dev) {
                    close(reader);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }).detach();
    return std::string();
}

const char userAttribute[] = "user.qorvtest";

// A file of mode 0640 with a user attribute and an ACL that gives the user
// daemon (1) read and write: the mask, rw-, shows as the group bits (0660)
// while the owning group's entry stays r--.
std::string attributesAndAcl() {
    writeFile("out", oldText);
    // The extended attribute's form of an ACL: version 2, then entries of a
    // 16-bit tag, 16-bit permissions and 32-bit id, all little-endian.
    const unsigned char acl[] = {2, 0, 0,    0,    0x01, 0,    6,    0, 0xff, 0xff, 0xff, 0xff, 0x02, 0,    6,
                                 0, 1, 0,    0,    0,    0x04, 0,    4, 0,    0xff, 0xff, 0xff, 0xff, 0x10, 0,
                                 6, 0, 0xff, 0xff, 0xff, 0xff, 0x20, 0, 0,    0,    0xff, 0xff, 0xff, 0xff};
    if (chmod("out", 0640) != 0 || setxattr("out", userAttribute, "kept", 4, 0) != 0 ||
        setxattr("out", "system.posix_acl_access", acl, sizeof acl, 0) != 0) {
        return std::string("no extended attributes or ACL: ") + std::strerror(errno);
    }
    struct stat info {};
    return stat("out", &info) == 0 && (info.st_mode & 0777) == 0660 ? std::string() : "the ACL did not set the mask";
}

std::string attributesThatCannotBeSet() {
    const std::string why = attributesAndAcl();
    return why.empty() ? qorvtest::failSyscall(SYS_fsetxattr, EPERM) : why;
}

// A set-user-ID file of root's with a file capability (CAP_NET_BIND_SERVICE),
// which anyone may write, replaced by nobody: neither the bit nor the
// capability goes to a file that nobody owns.
std::string capabilityOfAnotherOwner() {
    if (geteuid() != 0) {
        return "needs root";
    }
    writeFile("out", oldText);
    const unsigned char capability[20] = {1, 0, 0, 2, 0, 4, 0, 0};
    if (chmod(".", 0777) != 0 || chmod("t", 0644) != 0 || chmod("out", 04777) != 0 ||
        setxattr("out", "security.capability", capability, sizeof capability, 0) != 0) {
        return std::string("no file capability: ") + std::strerror(errno);
    }
    return setgid(65534) == 0 && setuid(65534) == 0 ? std::string() : "cannot become nobody";
}

// "log" with the old text, open as descriptor `fd` for appending (or, with
// `append` false, at its end); `unlinked` removes its name.
std::string logAsDescriptor(int fd, bool append = true, bool unlinked = false) {
    writeFile("log", oldText);
    const int opened = open("log", O_WRONLY | (append ? O_APPEND : 0));
    if (opened < 0 || lseek(opened, 0, SEEK_END) < 0 || dup2(opened, fd) != fd || (unlinked && unlink("log") != 0)) {
        return std::string("no log descriptor: ") + std::strerror(errno);
    }
    return std::string();
}

std::string linkToStandardOutput() {
    const std::string why = logAsDescriptor(1, false);
    return why.empty() && symlink("/dev/stdout", "out") != 0 ? "symlink failed" : why;
}

// Descriptor 20 is a pipe without a reader.
std::string pipeWithoutReader() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], 20) != 20) {
        return "no pipe";
    }
    close(ends[0]);
    close(ends[1]);
    return std::string();
}

const Situation situations[] = {
    {"RegularFile", regularFile, "out", false, Afterwards::Replaced, nullptr, 0640},
    {"NewFile", nothing, "out", false, Afterwards::Replaced, nullptr, 0644},
    {"SymbolicLink", symbolicLink, "out", false, Afterwards::Replaced, nullptr, 0600},
    {"DanglingLink", danglingLink, "out", false, Afterwards::Replaced, nullptr, 0644},
    {"HardLink", hardLink, "out", false, Afterwards::InPlace, nullptr, -1},
    {"FifoWithoutReader", fifo, "out", false, Afterwards::Kept,
     "qorvmustache:199 Failed to open out [No such device or address]", -1},
    {"FifoWithReader", fifoWithReader, "out", false, Afterwards::InPlace, nullptr, -1},
    {"DevFull", devFull, "/dev/full", false, Afterwards::Kept,
     "qorvmustache:209 Failed to flush /dev/full [No space left on device]", -1},
    {"FullFileSystem", fullFileSystem, "small/out", true, Afterwards::Kept,
     "qorvmustache:209 Failed to flush small/out [No space left on device]", -1},
    {"HardLinkOnFullFileSystem", hardLinkOnFullFileSystem, "small/out", true, Afterwards::Kept,
     "qorvmustache:209 Failed to flush small/out [No space left on device]", -1},
    {"FileSizeLimit", fileSizeLimit, "out", true, Afterwards::Kept,
     "qorvmustache:209 Failed to flush out [File too large]", -1},
    {"HardLinkBeyondFileSizeLimit", [] { return hardLink().empty() ? fileSizeLimit() : "link failed"; }, "out", true,
     Afterwards::Kept, "qorvmustache:209 Failed to flush out [File too large]", -1},
    {"UnwritableDirectoryWritableFile", lockedDirectory, "locked/out", false, Afterwards::InPlace, nullptr, 0666},
    {"UnwritableDirectoryNewName", lockedDirectory, "locked/new", false, Afterwards::Kept,
     "qorvmustache:199 Failed to open locked/new [Permission denied]", -1},
    {"ReadOnlyFileSystem", readOnlyFileSystem, "ro/out", false, Afterwards::Kept,
     "qorvmustache:199 Failed to open ro/out [Read-only file system]", -1},
    {"ReadOnlyFileSystemNewName", readOnlyFileSystem, "ro/new", false, Afterwards::Kept,
     "qorvmustache:199 Failed to open ro/new [Read-only file system]", -1},
    {"BindMountedFile", bindMountedFile, "out", false, Afterwards::InPlace, nullptr, -1},
    // SIGXFSZ is not ignored here: the limit is checked before a byte is written.
    {"FileSizeLimitWithDefaultSignal", fileSizeLimitWithDefaultSignal, "out", true, Afterwards::Kept,
     "qorvmustache:209 Failed to flush out [File too large]", -1},
    {"LongHardLinkBeyondFileSizeLimit", longHardLinkBeyondFileSizeLimit, "out", true, Afterwards::Kept,
     "qorvmustache:209 Failed to flush out [File too large]", -1},
    {"NulInOutputPath", regularFile, std::string("out\0x", 5), false, Afterwards::Kept,
     "qorvmustache:199 Failed to open out#000x [Invalid argument]", -1},
    {"FifoReaderGoesAway", fifoReaderGoesAway, "out", true, Afterwards::Kept,
     "qorvmustache:209 Failed to flush out [Broken pipe]", -1},
    {"PipeWithoutReader", pipeWithoutReader, "/dev/fd/20", false, Afterwards::Kept,
     "qorvmustache:209 Failed to flush /dev/fd/20 [Broken pipe]", -1},
    {"AttributesAndAcl", attributesAndAcl, "out", false, Afterwards::Replaced, nullptr, 0660, "="},
    // Without the ACL the group gets its own entry, r--, not the mask's rw-.
    {"AttributesThatCannotBeSet", attributesThatCannotBeSet, "out", false, Afterwards::Replaced, nullptr, 0640, ""},
    {"CapabilityOfAnotherOwner", capabilityOfAnotherOwner, "out", false, Afterwards::Replaced, nullptr, 0777, ""},
    {"DevStdout", [] { return logAsDescriptor(1); }, "/dev/stdout", false, Afterwards::Appended, nullptr, -1},
    {"LinkToDevStdout", linkToStandardOutput, "out", false, Afterwards::Appended, nullptr, -1},
    {"ProcSelfFd", [] { return logAsDescriptor(20); }, "/proc/self/fd/20", false, Afterwards::Appended, nullptr, -1},
    {"UnlinkedDescriptor", [] { return logAsDescriptor(20, true, true); }, "/dev/fd/20", false, Afterwards::Appended,
     nullptr, -1},
};

// The names in the directory of `path`; for /dev/... and /proc/..., the
// working directory, where a log opened as a descriptor is.
std::set<std::string> entries(const std::string& path) {
    const fs::path dir = fs::path(path).parent_path().empty() || fs::path(path).is_absolute()
                             ? fs::path(".")
                             : fs::path(path).parent_path();
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class OutputSituation : public qorvtest::InTemporaryDirectory, public testing::WithParamInterface<Situation> {};

// The extended attributes of `path` that this process may see, sorted, as
// "name=hex value;".
std::string attributeList(const std::string& path) {
    char names[4096];
    const ssize_t size = listxattr(path.c_str(), names, sizeof names);
    std::set<std::string> sorted;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        sorted.insert(names + at);
    }
    std::string list;
    for (const std::string& name : sorted) {
        char value[4096];
        const ssize_t length = getxattr(path.c_str(), name.c_str(), value, sizeof value);
        list += name + "=";
        for (ssize_t i = 0; i < length; ++i) {
            list += "0123456789abcdef"[(value[i] >> 4) & 15];
            list += "0123456789abcdef"[value[i] & 15];
        }
        list += ";";
    }
    return list;
}

// What the child saw of one call.
struct Seen {
    std::string skipped; // why the situation could not be built
    std::string rendered;
    std::string log;
    std::string oldContent;
    std::string newContent;
    std::string file; // "same", "other" or "new" file under the name, or "missing"
    std::string link; // "kept" when the name is a symbolic link afterwards if and only if before
    std::string mode; // of the file under the name afterwards
    std::string left; // names that the call added besides the output
    std::string oldAttributes;
    std::string attributes;
    std::string signals; // how SIGPIPE's mask, pending state and handling differ from the default
};

// The fields of a Seen in the order of the child's message.
std::vector<std::string*> fields(Seen& seen) {
    return {&seen.skipped, &seen.rendered, &seen.log,  &seen.oldContent,    &seen.newContent, &seen.file,
            &seen.link,    &seen.mode,     &seen.left, &seen.oldAttributes, &seen.attributes, &seen.signals};
}

// In the child: builds the situation, renders and writes what it saw.
int observe(const Situation& situation, int out) {
    writeFile("t", situation.big ? bigText : smallText);
    umask(022);
    Seen seen;
    seen.skipped = situation.setup();
    const std::string output = situation.output;
    struct stat before {};
    const bool existed = stat(output.c_str(), &before) == 0;
    // Devices are not read: /dev/full reads without end.
    const bool readable = !existed || S_ISREG(before.st_mode) || S_ISFIFO(before.st_mode);
    struct stat link {};
    const bool wasLink = lstat(output.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    seen.oldContent = readable ? readContent(output) : std::string();
    seen.oldAttributes = attributeList(output);
    const std::set<std::string> namesBefore = entries(output);

    std::vector<std::string> log;
    if (seen.skipped.empty()) {
        const qorvtest::LogCapture capture;
        seen.rendered = renderToFile("t", output) ? "true" : "false";
        log = capture.lines();
    }
    sigset_t mask;
    sigset_t pending;
    struct sigaction action {};
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    sigaction(SIGPIPE, nullptr, &action);
    seen.signals = std::string(sigismember(&mask, SIGPIPE) == 1 ? "blocked " : "") +
                   (sigismember(&pending, SIGPIPE) == 1 ? "pending " : "") +
                   (action.sa_handler != SIG_DFL ? "handled" : "");

    struct stat after {};
    const bool exists = stat(output.c_str(), &after) == 0;
    const bool isLink = lstat(output.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    for (const std::string& name : entries(output)) {
        if (namesBefore.count(name) == 0 && name != fs::path(output).filename().string()) {
            seen.left += name + " ";
        }
    }
    for (const std::string& line : log) {
        seen.log += line + "\n";
    }
    seen.newContent = readable ? readContent(output) : std::string();
    seen.attributes = attributeList(output);
    seen.file = !exists ? "missing" : !existed ? "new" : before.st_ino == after.st_ino ? "same" : "other";
    seen.link = wasLink == isLink ? "kept" : "changed";
    seen.mode = std::to_string(after.st_mode & 07777);
    // Lets a non-root owner's temporary directory be removed again.
    chmod("locked", 0755);

    std::string message;
    for (const std::string* field : fields(seen)) {
        message += std::to_string(field->size()) + ":" + *field;
    }
    return qorvtest::writeAll(out, message) ? 0 : 1;
}

// The fields of observe()'s message, each written as "length:bytes".
Seen parseSeen(const std::string& message) {
    Seen seen;
    std::size_t pos = 0;
    for (std::string* field : fields(seen)) {
        const std::size_t colon = message.find(':', pos);
        if (colon == std::string::npos) {
            ADD_FAILURE() << "a short message from the child";
            break;
        }
        const std::size_t size = std::stoul(message.substr(pos, colon - pos));
        *field = message.substr(colon + 1, size);
        pos = colon + 1 + size;
    }
    return seen;
}

TEST_P(OutputSituation, OutputHoldsOneCompleteText) {
    const Situation& situation = GetParam();
    const qorvtest::ChildOutcome child = qorvtest::runInChild([&](int out) { return observe(situation, out); });
    ASSERT_EQ(child.exitCode, 0) << child.ending();
    const Seen seen = parseSeen(child.output);
    if (!seen.skipped.empty()) {
        GTEST_SKIP() << seen.skipped;
    }
    const bool fails = situation.afterwards == Afterwards::Kept;
    EXPECT_EQ(seen.rendered, fails ? "false" : "true");
    EXPECT_EQ(seen.log, situation.log ? std::string(situation.log) + "\n" : std::string());
    if (fails) {
        EXPECT_TRUE(seen.newContent == seen.oldContent) << "the old content was changed";
    } else if (situation.afterwards == Afterwards::Appended) {
        EXPECT_TRUE(seen.newContent == seen.oldContent + smallText) << seen.newContent.size() << " bytes";
    } else {
        const std::string& text = situation.big ? bigText : smallText;
        EXPECT_TRUE(seen.newContent == text) << seen.newContent.size() << " bytes instead of " << text.size();
    }
    switch (situation.afterwards) {
    case Afterwards::Replaced: EXPECT_TRUE(seen.file == "other" || seen.file == "new") << seen.file; break;
    case Afterwards::InPlace:
    case Afterwards::Appended: EXPECT_EQ(seen.file, "same"); break;
    case Afterwards::Kept: EXPECT_TRUE(seen.file == "same" || seen.file == "missing") << seen.file; break;
    }
    EXPECT_EQ(seen.link, "kept") << "a symbolic link was replaced";
    if (situation.mode >= 0) {
        EXPECT_EQ(seen.mode, std::to_string(situation.mode));
    }
    EXPECT_EQ(seen.left, "") << "left behind";
    if (situation.attributes != nullptr) {
        EXPECT_EQ(seen.attributes,
                  std::string(situation.attributes) == "=" ? seen.oldAttributes : std::string(situation.attributes));
    }
    EXPECT_EQ(seen.signals, "");
}

INSTANTIATE_TEST_SUITE_P(Output, OutputSituation, testing::ValuesIn(situations),
                         [](const testing::TestParamInfo<Situation>& info) { return std::string(info.param.name); });

class OutputFile : public qorvtest::InTemporaryDirectory {};

// A failed render touches nothing under the output name, and an output that
// is also the template ("-o X X") gets what rendering it gives.
TEST_F(OutputFile, NothingIsCreatedBeforeTheRender) {
    writeFile("bad.mustache", "{{#open}}");
    EXPECT_FALSE(renderToFile("bad", "out"));
    EXPECT_FALSE(fs::exists("out"));
    fs::create_symlink("target", "link");
    EXPECT_FALSE(renderToFile("bad", "link"));
    EXPECT_FALSE(fs::exists("target"));

    // Only X.mustache exists: X must not be created first and found as the
    // (empty) template.
    writeFile("X.mustache", "from the template file\n");
    EXPECT_TRUE(renderToFile("X", "X"));
    EXPECT_EQ(readContent("X"), "from the template file\n");
    // Now X exists and is the template; it is replaced by its own render.
    writeFile("X", "{{! comment }}rendered\n");
    EXPECT_TRUE(renderToFile("X", "X"));
    EXPECT_EQ(readContent("X"), "rendered\n");
}

// Run as root, renders into D/x, in a directory of nobody's, while nobody
// swaps D/x between a set-user-ID file of their own and a symbolic link to a
// file of root's: the file that a rename replaces must be the one whose
// owner and mode the new file took, so the victim keeps root and 0600.
TEST_F(OutputFile, SwappedNameHandsNoFileToAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to render as root and swap as nobody";
    }
    writeFile("t", smallText);
    writeFile("victim", oldText);
    ASSERT_EQ(chmod("victim", 0600), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    ASSERT_TRUE(fs::create_directory("D"));
    ASSERT_EQ(chown("D", 65534, 65534), 0);
    const std::string victim = dir_ + "/victim";
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        alarm(60);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(1);
        }
        for (;;) {
            const int fd = open("D/.own", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                fchmod(fd, 04777);
                close(fd);
            }
            rename("D/.own", "D/x");
            symlink(victim.c_str(), "D/.link");
            rename("D/.link", "D/x");
        }
    }
    int rounds = 0;
    int succeeded = 0;
    struct stat info {};
    {
        // Renders that lose a swap log a line each.
        const qorvtest::LogCapture log;
        for (; rounds < 300; ++rounds) {
            succeeded += renderToFile("t", "D/x") ? 1 : 0;
            if (stat("victim", &info) != 0 || info.st_uid != 0 || (info.st_mode & 07777) != 0600) {
                break;
            }
        }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(info.st_uid, 0u) << "after " << rounds << " rounds";
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "after " << rounds << " rounds";
    EXPECT_GT(succeeded, 0) << "no render went through";
}

// What a writer has changed so far: the output's file and the directory
// (where a new file beside the output appears first).
std::string changes(const std::string& output) {
    struct stat file {};
    struct stat dir {};
    stat(output.c_str(), &file);
    stat(".", &dir);
    std::ostringstream state;
    state << file.st_ino << ' ' << file.st_size << ' ' << file.st_mtim.tv_sec << '.' << file.st_mtim.tv_nsec << ' '
          << dir.st_mtim.tv_sec << '.' << dir.st_mtim.tv_nsec;
    return state.str();
}

// Killed while it rewrites a large file with one of two texts, a writer
// leaves one of them, whole. Each kill waits for the writer's first change
// on disk and then for a random time, so that the kills land while it
// writes, syncs and renames rather than while it renders.
TEST_F(OutputFile, KillLeavesOneCompleteText) {
    const std::string a = lines('a', 600000, 1000);
    const std::string b = lines('b', 400000, 1000);
    writeFile("a", a);
    writeFile("b", b);
    ASSERT_TRUE(renderToFile("b", "out"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(renderToFile("a", "out"));
    const auto call = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> exponent(0, std::log(static_cast<double>(call.count()) + 1));
    int torn = 0;
    int kills = 0;
    for (; kills < 30; ++kills) {
        // The writer starts with the text that the file does not hold.
        bool writeB = readContent("out") == a;
        const std::string before = changes("out");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;; writeB = !writeB) {
                renderToFile(writeB ? "b" : "a", "out");
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (changes("out") == before && std::chrono::steady_clock::now() < deadline) {
        }
        // Spread evenly over the orders of magnitude from a microsecond to a
        // whole call: writing and syncing take a small part of a call.
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(std::exp(exponent(rng)))));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string now = readContent("out");
        torn += now == a || now == b ? 0 : 1;
    }
    EXPECT_EQ(torn, 0) << "torn files after " << kills << " kills, a call taking " << call.count() << " us";
}

// Writer processes rewrite one file with texts of different lengths while
// this one reads it: every read sees one whole text, and nothing is left
// behind.
TEST_F(OutputFile, ConcurrentWritersAndReaderSeeWholeTexts) {
    const std::vector<std::string> texts = {lines('x', 300000), lines('y', 200000), lines('z', 100000)};
    std::vector<pid_t> writers;
    for (std::size_t w = 0; w < texts.size(); ++w) {
        writeFile("t" + std::to_string(w), texts[w]);
    }
    ASSERT_TRUE(renderToFile("t0", "out"));
    for (std::size_t w = 0; w < texts.size(); ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < 15; ++i) {
                failed += renderToFile("t" + std::to_string(w), "out") ? 0 : 1;
            }
            _exit(failed == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
    int reads = 0;
    int torn = 0;
    std::size_t running = writers.size();
    while (running > 0) {
        const std::string now = readContent("out");
        ++reads;
        torn += std::find(texts.begin(), texts.end(), now) == texts.end() ? 1 : 0;
        for (pid_t& pid : writers) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's call failed";
                pid = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(entries("out"), (std::set<std::string>{"out", "t0", "t1", "t2"}));
}

// A stream that is not good before or after the insertion fails the call
// with one line, and a stream that was already bad receives nothing.
TEST_F(OutputFile, StreamThatDoesNotTakeTheTextFails) {
    writeFile("t", bigText);
    std::vector<Json::Value> documents;
    const std::string line = "qorvmustache:192 Failed to write t to the output stream";

    const qorvtest::LogCapture log;
    std::ofstream unopened;
    EXPECT_FALSE(QORV::RenderMustacheToStream("t", documents, unopened));
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(QORV::RenderMustacheToStream("t", documents, bad));
    EXPECT_EQ(bad.str(), "");
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(QORV::RenderMustacheToStream("t", documents, failed));
    EXPECT_EQ(failed.str(), "");
    std::vector<std::string> expected(3, line);
    if (access("/dev/full", W_OK) == 0) {
        // Larger than the stream's buffer, so the insertion itself writes.
        std::ofstream full("/dev/full");
        EXPECT_FALSE(QORV::RenderMustacheToStream("t", documents, full));
        expected.push_back(line);
    }
    std::ostringstream good;
    EXPECT_TRUE(QORV::RenderMustacheToStream("t", documents, good));
    EXPECT_EQ(good.str(), bigText);
    EXPECT_EQ(log.lines(), expected);
}

} // namespace
