// SPDX-License-Identifier: MIT
#ifndef QORV_FUZZ_SPLIT_INPUT_HPP
#define QORV_FUZZ_SPLIT_INPUT_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fuzz input as texts separated by NUL bytes; at least two, so that the
// template and the data (or the value program) are always there.
inline std::vector<std::string> splitInput(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(static_cast<char>(bytes[i]));
        }
    }
    pieces.resize(std::max<std::size_t>(pieces.size(), 2));
    return pieces;
}

#endif
