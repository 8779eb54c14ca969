// SPDX-License-Identifier: MIT
// Parses and renders a template from the input against a value tree, partial
// values and lambdas that the input describes.
//
// The input is split at NUL bytes: the template, then a program that builds
// the value tree, then texts that strings, partials and lambdas take in turn.
// Program bytes: o object, l list, s string, t true, f false, p partial,
// m lambda returning a text, w lambda wrapping its input, i lambda returning
// its input, n lambda returning true; k<c> pops a value into the object below
// as member c ('_' is the empty name), e pops a value into the list below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference_parser.hpp"
#include "split_input.hpp"
#include "support/tree_dump.hpp"
#include "qorvmustache/engine.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;
using Data = Mustache::Data<std::string>;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class Texts {
public:
    explicit Texts(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    std::string next() { return texts_.empty() ? std::string() : texts_[next_++ % texts_.size()]; }

private:
    std::vector<std::string> texts_;
    std::size_t next_ = 0;
};

// Pops the top value into the value below it, as member `name` of an object
// or as the last element of a list.
void fold(std::vector<Data>& stack, const std::string* name) {
    if (stack.size() < 2) {
        return;
    }
    Data top(std::move(stack.back()));
    stack.pop_back();
    if (name != nullptr) {
        stack.back().set(*name, top);
    } else {
        stack.back().pushBack(top);
    }
}

Data build(const std::string& program, Texts& texts) {
    std::vector<Data> stack;
    stack.emplace_back(Data::Object);
    for (std::size_t i = 0; i < program.size() && i < 256; ++i) {
        switch (program[i]) {
        case 'o': stack.emplace_back(Data::Object); break;
        case 'l': stack.emplace_back(Data::List); break;
        case 's': stack.emplace_back(texts.next()); break;
        case 't': stack.emplace_back(Data::True); break;
        case 'f': stack.emplace_back(Data::False); break;
        case 'p': {
            const std::string text = texts.next();
            stack.emplace_back(Data::PartialType([text] { return text; }));
            break;
        }
        case 'm': {
            const std::string text = texts.next();
            stack.emplace_back(Data::LambdaType([text](const std::string&) { return Data(text); }));
            break;
        }
        case 'w':
            stack.emplace_back(Data::LambdaType([](const std::string& in) { return Data("<" + in + ">"); }));
            break;
        case 'i': stack.emplace_back(Data::LambdaType([](const std::string& in) { return Data(in); })); break;
        case 'n': stack.emplace_back(Data::LambdaType([](const std::string&) { return Data(Data::True); })); break;
        case 'k':
            if (i + 1 < program.size()) {
                ++i;
                const std::string name = program[i] == '_' ? std::string() : std::string(1, program[i]);
                fold(stack, &name);
            }
            break;
        case 'e': fold(stack, nullptr); break;
        default: break;
        }
    }
    const std::string rest = "v";
    while (stack.size() > 1) {
        fold(stack, stack[stack.size() - 2].getType() == Data::List ? nullptr : &rest);
    }
    return Data(std::move(stack.front()));
}

// The parser against the direct transcription of its rules: the same message,
// tree and delimiters. Run on the template and on the template repeated to
// more than 8 KiB, where the parser sizes its lists and stores differently.
void checkAgainstReference(const std::string& text) {
    Engine::Context expectedCtx;
    Engine::Component expectedRoot;
    const std::string expectedError = reference::parse(text, expectedCtx, expectedRoot);
    Engine engine;
    Engine::Context ctx;
    engine.parse(text, ctx);
    check(engine.errorMessage() == expectedError);
    check(qorvtest::dumpTree(engine.rootComponent()) == qorvtest::dumpTree(expectedRoot));
    check(ctx.delimiterSet.begin == expectedCtx.delimiterSet.begin);
    check(ctx.delimiterSet.end == expectedCtx.delimiterSet.end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::vector<std::string> pieces = splitInput(bytes, size);
    checkAgainstReference(pieces[0]);
    if (!pieces[0].empty()) {
        std::string repeated;
        while (repeated.size() <= 8192) {
            repeated += pieces[0];
        }
        checkAgainstReference(repeated);
    }
    Texts texts(std::vector<std::string>(pieces.begin() + 2, pieces.end()));
    const Data root = build(pieces[1], texts);

    Engine engine(pieces[0]);
    if (!engine.isValid()) {
        check(engine.render(root).empty());
        return 0;
    }
    // Partials and lambdas here are pure: every render gives the same text,
    // through every form of render, and leaves the value stack as it was.
    const std::string first = engine.render(root);
    check(engine.render(root) == first);
    Engine::Context ctx;
    ctx.push(&root);
    std::string pieced;
    engine.render([&pieced](const std::string& piece) { pieced += piece; }, ctx);
    check(pieced == first);
    check(ctx.items.size() == 1 && ctx.items.front() == &root);
    return 0;
}
