// SPDX-License-Identifier: MIT
// Constructs a template value from the argument that the build selects: the
// string literal by default, 0 with QORV_FROM_ZERO, nullptr with
// QORV_FROM_NULLPTR. Only the first may compile.
#include <string>

#include "qorvmustache/data.hpp"

#if defined(QORV_FROM_ZERO)
#define QORV_ARGUMENT 0
#elif defined(QORV_FROM_NULLPTR)
#define QORV_ARGUMENT nullptr
#else
#define QORV_ARGUMENT "x"
#endif

int main() {
    const Mustache::Data<std::string> value(QORV_ARGUMENT);
    return value.getType() == Mustache::Data<std::string>::String ? 0 : 1;
}
