// SPDX-License-Identifier: MIT
// The cost of writing RenderMustacheToFile's output safely, for a small file
// and a 10 MB one, in a directory made in the working directory (run the
// program from the file system that matters):
//   stream    RenderMustacheToStream into a stream that keeps nothing: the
//             render alone;
//   file      RenderMustacheToFile: the render, a new file written, synced
//             and renamed over the output, the directory synced;
//   sync      the rendered text written as RenderMustacheToFile writes it,
//             with both syncs;
//   no_sync   the same without the syncs;
//   in_place  the text written over the old file and cut to its length,
//             without a sync.
// Times are wall-clock, since a sync waits for the device.
#include <benchmark/benchmark.h>

#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "qorvmustache/qorvmustache.hpp"
#include "scratch_directory.hpp"

namespace {

// A stream buffer that counts what it receives and keeps nothing.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Lines of plain text, so that the template renders to itself.
std::string lines(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += "option" + std::to_string(text.size()) + " = some configured value\n";
    }
    return text;
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            throw std::runtime_error("write failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

// `text` into a new file that is renamed over "out", with or without the
// syncs of the file and of the directory.
void replace(const std::string& text, bool sync) {
    const int fd = ::open(".out.new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw std::runtime_error("cannot create .out.new");
    }
    writeAll(fd, text);
    if ((sync && ::fsync(fd) != 0) || ::close(fd) != 0 || ::rename(".out.new", "out") != 0) {
        throw std::runtime_error("cannot replace out");
    }
    if (sync) {
        const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) {
            throw std::runtime_error("cannot sync the directory");
        }
    }
}

void inPlace(const std::string& text) {
    const int fd = ::open("out", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw std::runtime_error("cannot open out");
    }
    writeAll(fd, text);
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::close(fd) != 0) {
        throw std::runtime_error("cannot write out");
    }
}

enum class Step { stream, file, sync, noSync, inPlace };

void output(benchmark::State& state, Step step) {
    const std::string text = lines(static_cast<std::size_t>(state.range(0)));
    qorvbench::ScratchDirectory::write("t", text);
    std::vector<Json::Value> documents;
    NullBuffer buffer;
    std::ostream null(&buffer);
    for (auto _ : state) {
        bool ok = true;
        switch (step) {
        case Step::stream: ok = QORV::RenderMustacheToStream("t", documents, null); break;
        case Step::file: ok = QORV::RenderMustacheToFile("t", documents, "out"); break;
        case Step::sync: replace(text, true); break;
        case Step::noSync: replace(text, false); break;
        case Step::inPlace: inPlace(text); break;
        }
        if (!ok) {
            state.SkipWithError("the render failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10 * 1000 * 1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(output, stream, Step::stream)->Apply(sizes);
BENCHMARK_CAPTURE(output, file, Step::file)->Apply(sizes);
BENCHMARK_CAPTURE(output, sync, Step::sync)->Apply(sizes);
BENCHMARK_CAPTURE(output, no_sync, Step::noSync)->Apply(sizes);
BENCHMARK_CAPTURE(output, in_place, Step::inPlace)->Apply(sizes);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // In the working directory's file system, whose syncs are the ones measured.
    const qorvbench::ScratchDirectory dir("qorv-output-bench-XXXXXX");
    benchmark::AddCustomContext("directory", dir.path());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
