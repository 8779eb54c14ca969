// The rendering front end's two exported functions and the log handler; the
// loading of files and partials and the JSON conversion are in frontend.cpp.
#include "qorvmustache/qorvmustache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/optional.hpp>
#include <boost/xpressive/xpressive_static.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend.hpp"
#include "qorvmustache/engine.hpp"

namespace {

namespace xp = boost::xpressive;
using namespace QORV::detail;

using Engine = Mustache::Mustache<std::string>;

// The output file of RenderMustacheToFile, opened without truncation so that
// a failed render leaves it as it was.
class output_file {
public:
    explicit output_file(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)) {}
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool isOpen() const { return fd_ >= 0; }

    // Overwrites the content with `text` from the start and cuts off what
    // the old content had beyond it; the inode stays the same. Devices and
    // pipes cannot be truncated and are only written. errno tells a failure.
    bool replace(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return false;
        }
        return !S_ISREG(info.st_mode) || ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
    }

    // Closes the file; false (errno set) when the close reports that data
    // did not reach it.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace

namespace QORV {

LogHandler SetLogHandler(LogHandler handler) noexcept {
    return log_handler.exchange(handler);
}

bool RenderMustacheToStream(const std::string& templatePath, std::vector<Json::Value>& contexts, std::ostream& out) {
    struct stat info {};
    if (::stat(templatePath.c_str(), &info) != 0 && ::stat((templatePath + ".mustache").c_str(), &info) != 0) {
        log_error("%s:%d Failed to stat file %s [%m]", 164, log_safe(templatePath).c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        log_error("%s:%d %s is not a regular file", 168, log_safe(templatePath).c_str());
        return false;
    }

    for (const auto& document : contexts) {
        if (json_too_deep(document)) {
            log_error("%s:%d Data for %s nested too deeply", 172, log_safe(templatePath).c_str());
            return false;
        }
    }
    Data root = context_data(contexts);
    // The loader registers the template's partials into root; they hold
    // copies of it and so outlive this one.
    const boost::optional<std::string> text = resolve_partial{&root, std::string(), templatePath}.load();
    if (!text) {
        return false;
    }
    Engine engine(*text);
    if (!engine.errorMessage().empty()) {
        log_error("%s:%d %s is illegal mustache format, %s", 180, log_safe(templatePath).c_str(),
                  log_safe(engine.errorMessage()).c_str());
        return false;
    }

    try {
        const std::string rendered = engine.render(root);
        // A partial whose text does not parse stops the render early.
        if (!engine.errorMessage().empty()) {
            log_error("%s:%d %s is illegal mustache format, %s", 184, log_safe(templatePath).c_str(),
                      log_safe(engine.errorMessage()).c_str());
            return false;
        }
        out << collapse_blank_lines(rendered);
    } catch (const xp::regex_error& error) {
        log_error("%s:%d Failed to replace newline. %s", 188, log_safe(error.what()).c_str());
        const std::string rendered = engine.render(root);
        if (!engine.errorMessage().empty()) {
            log_error("%s:%d %s is illegal mustache format, %s", 184, log_safe(templatePath).c_str(),
                      log_safe(engine.errorMessage()).c_str());
            return false;
        }
        out << rendered;
    }
    return true;
}

bool RenderMustacheToFile(const std::string& templatePath, std::vector<Json::Value>& contexts,
                          const std::string& outputPath) {
    output_file file(outputPath);
    if (!file.isOpen()) {
        log_error("%s:%d Failed to open %s [%m]", 199, log_safe(outputPath).c_str());
        return false;
    }
    std::ostringstream rendered;
    if (!RenderMustacheToStream(templatePath, contexts, rendered)) {
        return false;
    }
    // A string stream that could not grow swallows the failure into badbit:
    // its text is then incomplete and must not replace the file.
    if (!rendered.good() || !file.replace(rendered.str()) || !file.close()) {
        log_error("%s:%d Failed to flush %s [%m]", 209, log_safe(outputPath).c_str());
        return false;
    }
    return true;
}

} // namespace QORV
