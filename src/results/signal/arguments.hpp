// Checks of argument values that the signal and injury functions share. A
// value they cannot work with is a usage error naming the argument, rather
// than a result of zeros, NaN or the input unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace morvik::signal {

// A sample interval (or another quantity that must be a positive finite
// number): "dt must be a positive number, got 0".
Result<void> require_positive(double value, std::string_view name);

// A number as Python shows it in most cases: fixed notation for ordinary
// magnitudes ("0.0001", "1000"), exponent form for tiny and huge ones,
// "nan" and "inf".
std::string number_text(double value);

// Channels combined sample by sample: "x, y and z must have the same
// length, got 3, 4 and 3".
Result<void> require_same_length(std::size_t nx, std::size_t ny, std::size_t nz);

}  // namespace morvik::signal
