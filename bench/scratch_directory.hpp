// SPDX-License-Identifier: MIT
// A new directory that is the working directory while the object lives, for
// the benchmarks and fuzz targets that drive the front end, which finds
// templates and partials relative to the working directory. Header-only and
// without dependencies, so that fuzz/ can use it too.
//
//     const qorvbench::ScratchDirectory dir("/tmp/qorvmustache-bench-XXXXXX");
//     dir.write("page.mustache", text);
//     ... render "page.mustache" ...
//     // the end of `dir` goes back to the old working directory and removes
//     // the directory with all it holds
#ifndef QORVMUSTACHE_BENCH_SCRATCH_DIRECTORY_HPP
#define QORVMUSTACHE_BENCH_SCRATCH_DIRECTORY_HPP

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qorvbench {

class ScratchDirectory {
public:
    // Makes the directory from `pattern`, a path ending in XXXXXX (relative
    // to the working directory when not absolute: the file system under test
    // is then the build's), and enters it. Throws when either fails.
    explicit ScratchDirectory(std::string pattern) {
        if (mkdtemp(&pattern[0]) == nullptr) {
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        }
        path_ = std::filesystem::absolute(pattern).string();
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // The directory, as an absolute path.
    const std::string& path() const { return path_; }

    // Writes `text` as the file `name` (relative to the working directory),
    // replacing what it held. Throws when it cannot.
    static void write(const std::string& name, const std::string& text) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + name);
        }
    }

private:
    std::string path_;
    std::filesystem::path saved_;
};

} // namespace qorvbench

#endif
